// The user data that carries a picture's caption pairs in MPEG-1 and MPEG-2 pictures: the
// "GA94" cc_data form of plain MPEG-2 and the DVD preset, and the short form of MPEG-1, the
// VideoCD and SVCD presets and the MPEG-2 variant. The bytes follow the picture header (and
// coding extension) after byte alignment.
#pragma once
#include <cstdint>

#include "filters/video_encoder/portable/caption_ring.h"

// The most pairs one picture's block carries (the picture record has room for four).
constexpr int32_t kUserDataMaxPairs = 4;
// Start code, GA94 header, four pairs and the marker byte.
constexpr int32_t kCaptionUserDataMaxBytes = 4 + 4 + 3 + 3 * kUserDataMaxPairs + 1;

// Whether a stream of this format and sub-mode uses the "GA94" form.
bool UsesAtscCaptionForm(int32_t encoderFormat, int32_t subMode);

// Writes user_data_start_code and the payload; returns the byte count, 0 when there is no
// pair (a picture without captions has no user data block).
int32_t BuildCaptionUserData(int32_t encoderFormat, int32_t subMode, const CaptionPair* pairs, int32_t count,
                             uint8_t out[kCaptionUserDataMaxBytes]);
