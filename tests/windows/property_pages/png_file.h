// A minimal PNG writer for the pages' screenshots: 8-bit RGB, stored (uncompressed) deflate
// blocks, so a person can open what a test saw.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// rgb holds height rows of width pixels, three bytes each, top row first.
bool WritePngFile(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);
