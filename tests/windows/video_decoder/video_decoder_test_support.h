// What the Video Decoder graph tests share: the input types (MPEG2VIDEOINFO with or without its
// sequence header, MPEG-2 PES and pack types), streams cut into scripted samples, the engine's
// own pictures of a stream as the reference, and a graph of push source, decoder and sink.
#pragma once
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "baseclasses/mediatype.h"
#include "decoder/video_decoder_filter.h"
#include "tests/doubles/push_source.h"
#include "tests/doubles/recording_sink.h"
#include "tests/windows/graph_test_support.h"

using Bytes = std::vector<uint8_t>;

inline const GUID kTestMediaTypeMpeg2Pack = {0x36523B13, 0x8EE5, 0x11D1, {0x8C, 0xA3, 0x00, 0x60, 0xB0, 0x57, 0x66, 0x4A}};
inline const GUID kTestMediaTypeMpeg2Pes = {0xE06D8020, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline const GUID kTestFormatMpeg2Video = {0xE06D80E3, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
inline const GUID kTestMpeg2VideoSubtype = {0xE06D8026, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

std::string DecoderFixtureDir();
Bytes ReadBytes(const std::string& path);
// The first sequence header of a stream with its extensions, up to the next GOP or picture.
Bytes SequenceHeaderOf(const Bytes& stream);

struct InputTypeSpec {
  GUID major = MEDIATYPE_Video;
  LONG width = 720, height = 576;  // 0 width: taken from the sequence header
  Bytes sequenceHeader;            // empty: none in the block
  REFERENCE_TIME period = 0;
  DWORD aspectX = 4, aspectY = 3;
};
CMediaType MakeMpeg2InputType(const InputTypeSpec& spec);

// The stream in pieces of 1..maxPiece bytes; the first has the time 0.
std::vector<ScriptedSample> RandomPieces(const Bytes& stream, uint32_t seed, size_t maxPiece);
// 2048-byte packs, `packsPerSample` to a sample.
std::vector<ScriptedSample> Packs(const Bytes& programStream, size_t packsPerSample);
// The PES packets of a program stream, 1 to 3 to a sample.
std::vector<ScriptedSample> PesPackets(const Bytes& programStream, uint32_t seed);

struct EnginePicture {
  Bytes bytes;
  int64_t start;
  PictureOutputInfo info;
};
// The engine's pictures of an elementary stream in the given layout at the coded size.
// codecKind as CreateStreamParser takes it (3 MPEG-4 part 2, 4 H.264); extradata, when not
// empty, goes to the parser as a media type's headers would.
// postFilterMask: the MPEG-4 output post-filter's edges, as the filter chose them.
std::vector<EnginePicture> EnginePictures(const Bytes& stream, int32_t layout, int32_t keepFieldFlags,
                                          int32_t codecKind = 1, const Bytes& extradata = {},
                                          int32_t postFilterMask = 0);

// A platform graph with a push source, the decoder (made directly) and a recording sink.
struct DecoderGraph {
  DecoderGraph(const CMediaType& input, std::vector<ScriptedSample> script,
               std::vector<CMediaType> sinkTypes);
  ~DecoderGraph();
  HRESULT ConnectAll();

  PlatformGraph platform;
  PushSourceFilter* source = nullptr;
  VideoDecoderFilter* decoder = nullptr;
  RecordingSinkFilter* sink = nullptr;
};

CMediaType SubtypeOnly(const char* fourcc);
