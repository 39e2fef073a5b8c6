// Wrapping the VC-1 coder's output for ffmpeg: Simple and Main profile pictures in an RCV file
// (SMPTE 421M Annex L, ffmpeg's vc1test demuxer), Advanced profile pictures in an elementary
// stream behind the codec private data's sequence header and entry point.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/portable/encoder_core/recording_sink.h"

// One RCV file: the 4-byte STRUCT_C, the display size, then each picture of the sink with its
// size and time stamp.
std::vector<uint8_t> MakeRcvFile(const uint8_t* structC, int32_t width, int32_t height, int32_t frameRate,
                                 const std::vector<uint8_t>& stream, const std::vector<RecordingSink::Picture>& pictures);

struct YuvPicture;
// Decodes an RCV file with ffmpeg, every message of level warning and above in *errors (a
// concealed picture is reported as corrupt at that level). The vc1test demuxer
// reports the end of the file as an input/output error, which -xerror would turn into an exit
// before the last pictures are written; that one line is taken out of *errors, any other error
// (the decoder reports damaged macroblocks and overread bits at that level) stays.
std::vector<YuvPicture> DecodeRcvFile(const std::string& path, int32_t width, int32_t height, std::string* errors);
