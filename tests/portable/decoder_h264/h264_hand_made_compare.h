// Our decode of a hand-made 96 x 96 stream against ffmpeg's: the same picture count, every
// picture byte for byte; a failure names the picture, the plane and the first differing line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

void ExpectHandMadeEqualsFfmpeg(const std::string& name, const std::vector<uint8_t>& stream, size_t frames);
