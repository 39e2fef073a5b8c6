/*
 * Builds the inputs and the expected results for decoder graph tests. Fixture bytes are read into
 * memory and cut into scripted samples at random, pack or PES packet borders, and a push source
 * plays these through the decoder into a recording sink. The same elementary stream can also be
 * run straight through the parser, which gives reference pictures without a graph. The cutters
 * stamp a time on the first sample only. Graph objects need COM, so a global test environment
 * holds it open around the whole run.
 */
#include "tests/windows/video_decoder/video_decoder_test_support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "include/com/guids.h"

namespace {

// GoogleTest takes ownership of the registered object and calls SetUp before the first test and
// TearDown after the last. SUCCEEDED also accepts S_FALSE, which CoInitialize returns when the
// thread already has COM and which still needs its CoUninitialize.
struct ComEnvironment : ::testing::Environment {
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};
::testing::Environment* const kComEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace

// With the variable unset the result is "./video_decoder", relative to the working directory.
std::string DecoderFixtureDir() {
  const char* dir = std::getenv("VYX_FIXTURE_DIR");
  return std::string(dir ? dir : ".") + "/video_decoder";
}

// A file that can't be opened gives an empty vector, not an error.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes SequenceHeaderOf(const Bytes& s) {
  size_t begin = 0;
  for (; begin + 4 <= s.size(); ++begin)
    if (s[begin] == 0 && s[begin + 1] == 0 && s[begin + 2] == 1 && s[begin + 3] == 0xB3) break;
  // When no sequence header was found, begin + 4 is already past the last possible start code, so
  // this loop is skipped and the result is empty. A header with no GOP or picture after it gives
  // an empty result too.
  for (size_t i = begin + 4; i + 4 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] == 0xB8 || s[i + 3] == 0x00)) {
      return Bytes(s.begin() + begin, s.begin() + i);
    }
  }
  return {};
}

CMediaType MakeMpeg2InputType(const InputTypeSpec& spec) {
  CMediaType t;
  t.InitMediaType();
  t.majortype = spec.major;
  t.subtype = kTestMpeg2VideoSubtype;
  t.formattype = kTestFormatMpeg2Video;
  t.bTemporalCompression = TRUE;
  const size_t size = offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + spec.sequenceHeader.size();
  // The block is never smaller than the structure, so the field writes below stay inside it.
  // SetFormat still gets only `size`, which without a sequence header stops just before
  // dwSequenceHeader.
  Bytes block(size < sizeof(MPEG2VIDEOINFO) ? sizeof(MPEG2VIDEOINFO) : size, 0);
  MPEG2VIDEOINFO* v = reinterpret_cast<MPEG2VIDEOINFO*>(block.data());
  v->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  v->hdr.bmiHeader.biWidth = spec.width;
  v->hdr.bmiHeader.biHeight = spec.height;
  v->hdr.rcTarget = RECT{0, 0, spec.width, spec.height};
  v->hdr.rcSource = v->hdr.rcTarget;
  v->hdr.AvgTimePerFrame = spec.period;
  v->hdr.dwPictAspectRatioX = spec.aspectX;
  v->hdr.dwPictAspectRatioY = spec.aspectY;
  v->cbSequenceHeader = static_cast<DWORD>(spec.sequenceHeader.size());
  if (!spec.sequenceHeader.empty()) {
    std::memcpy(reinterpret_cast<BYTE*>(v->dwSequenceHeader), spec.sequenceHeader.data(),
                spec.sequenceHeader.size());
  }
  t.SetFormat(block.data(), static_cast<ULONG>(size));
  return t;
}

// The same seed repeats the same cuts, so a failing split can be reproduced. maxPiece must be at
// least 1 because it is the divisor.
std::vector<ScriptedSample> RandomPieces(const Bytes& stream, uint32_t seed, size_t maxPiece) {
  std::mt19937 random(seed);
  std::vector<ScriptedSample> out;
  for (size_t done = 0; done < stream.size();) {
    const size_t piece = std::min<size_t>(stream.size() - done, 1 + random() % maxPiece);
    ScriptedSample s;
    s.data.assign(stream.begin() + done, stream.begin() + done + piece);
    if (done == 0) s.hasStart = s.hasStop = true, s.start = 0, s.stop = 1;
    done += piece;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<ScriptedSample> Packs(const Bytes& ps, size_t packsPerSample) {
  std::vector<ScriptedSample> out;
  // packsPerSample must be at least 1, or the loop would not advance. With 1, a stream of 5000
  // bytes gives samples of 2048, 2048 and 904 bytes.
  const size_t chunk = 2048 * packsPerSample;
  for (size_t done = 0; done < ps.size(); done += chunk) {
    ScriptedSample s;
    s.data.assign(ps.begin() + done, ps.begin() + std::min(ps.size(), done + chunk));
    if (done == 0) s.hasStart = s.hasStop = true, s.start = 0, s.stop = 1;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<ScriptedSample> PesPackets(const Bytes& ps, uint32_t seed) {
  // The video packets of each pack, as a splitter hands them out.
  std::vector<Bytes> packets;
  for (size_t i = 0; i + 6 <= ps.size();) {
    if (ps[i] == 0 && ps[i + 1] == 0 && ps[i + 2] == 1 && ps[i + 3] >= 0xBB) {
      // The length field counts the bytes after itself, hence the 6 for start code and field.
      // Bytes 07 EC mean 2028, so the packet spans 2034 bytes. Packets other than 0xE0 are stepped
      // over whole, so their payload isn't searched for start codes.
      const size_t length = 6 + (ps[i + 4] << 8 | ps[i + 5]);
      if (ps[i + 3] == 0xE0) packets.emplace_back(ps.begin() + i, ps.begin() + std::min(ps.size(), i + length));
      i += length;
    } else if (ps[i] == 0 && ps[i + 1] == 0 && ps[i + 2] == 1 && ps[i + 3] == 0xBA) {
      // A pack header has no length field; the low three bits of its byte 13 count the stuffing.
      // 0xF8 there gives 14 bytes, 0xFA gives 16.
      i += 14 + (ps[i + 13] & 7);
    } else {
      ++i;
    }
  }
  std::mt19937 random(seed);
  std::vector<ScriptedSample> out;
  for (size_t p = 0; p < packets.size();) {
    ScriptedSample s;
    const size_t n = 1 + random() % 3;
    for (size_t k = 0; k < n && p < packets.size(); ++k, ++p) {
      s.data.insert(s.data.end(), packets[p].begin(), packets[p].end());
    }
    if (out.empty()) s.hasStart = s.hasStop = true, s.start = 0, s.stop = 1;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<EnginePicture> EnginePictures(const Bytes& stream, int32_t layout, int32_t keepFieldFlags,
                                          int32_t codecKind, const Bytes& extradata,
                                          int32_t postFilterMask) {
  std::vector<EnginePicture> out;
  StreamParser* parser = nullptr;
  if (!CreateStreamParser(&parser, codecKind)) return out;
  StreamParserConfig config{};
  config.keepFieldFlags = keepFieldFlags;
  config.errorTolerance = 80;
  config.postFilterMask = postFilterMask;
  parser->Init(&config);
  if (!extradata.empty()) parser->SetFormatExtradata(extradata.data(), static_cast<int32_t>(extradata.size()));
  // Steps the parser until it asks for more data. Each other result is answered with one
  // DecodePicture call before the next Step, even when no picture is kept.
  auto drain = [&] {
    for (;;) {
      int64_t time = 0;
      const StepResult r = parser->Step(&time);
      if (r == kStepNeedData) return;
      int32_t w = 0, h = 0;
      parser->GetAlignedSize(&w, &h);
      EnginePicture picture{};
      if (r == kStepReady || r == kStepOutputOnly) {
        const size_t pixels = static_cast<size_t>(w) * h;
        // At 720x576 this is 829440 bytes for YUY2 and 622080 for the other layouts, which are
        // taken as 12 bits per pixel.
        const size_t size = layout == kLayoutYuy2 ? pixels * 2 : pixels * 3 / 2;
        // The output kernels store whole aligned rows, as into an allocator's buffers.
        std::vector<uint8_t> buffer(size + 16);
        // Moves up to the next 16-byte boundary: an address ending in hex 5 moves by 11, an
        // aligned one by 0. The 16 spare bytes cover the largest shift.
        uint8_t* aligned = buffer.data() + (16 - reinterpret_cast<uintptr_t>(buffer.data()) % 16) % 16;
        if (parser->DecodePicture(aligned, layout, w, 0, &picture.info) == 0) {
          picture.bytes.assign(aligned, aligned + size);
          picture.start = time;
          out.push_back(std::move(picture));
        }
      } else if (r == kStepFirstField) {
        parser->DecodePicture(kNoOutputDestination, layout, w, 0, nullptr);
      } else {
        parser->DecodePicture(nullptr, layout, 0, 0, nullptr);
      }
    }
  };
  for (size_t done = 0; done < stream.size(); done += 65536) {
    const size_t piece = std::min<size_t>(65536, stream.size() - done);
    parser->Feed(stream.data() + done, static_cast<int32_t>(piece), done == 0, 0);
    drain();
  }
  // Ending the stream can release pictures the parser still held, so a second drain follows.
  parser->EndOfStream();
  drain();
  delete parser;
  return out;
}

DecoderGraph::DecoderGraph(const CMediaType& input, std::vector<ScriptedSample> script,
                           std::vector<CMediaType> sinkTypes) {
  // The references taken here keep the raw pointers valid for the tests, whatever the graph does
  // with its own. The destructor gives them back.
  source = new PushSourceFilter({input}, std::move(script));
  source->AddRef();
  HRESULT hr = S_OK;
  decoder = new VideoDecoderFilter(nullptr, &hr);
  decoder->AddRef();
  sink = new RecordingSinkFilter(std::move(sinkTypes));
  sink->AddRef();
  platform.graph->AddFilter(source, L"Source");
  platform.graph->AddFilter(decoder, L"Video Decoder");
  platform.graph->AddFilter(sink, L"Sink");
}

// Links source to decoder, then decoder to sink, and stops at the first failure, so the sink stays
// unconnected if the decoder refuses the input type.
HRESULT DecoderGraph::ConnectAll() {
  HRESULT hr = platform.graph->ConnectDirect(source->GetPin(0), decoder->GetPin(0), nullptr);
  if (FAILED(hr)) return hr;
  return platform.graph->ConnectDirect(decoder->GetPin(1), sink->GetPin(0), nullptr);
}

DecoderGraph::~DecoderGraph() {
  // The graph is stopped before its filters are taken out. `platform` is a member, so it outlives
  // this body and the releases below.
  platform.control->Stop();
  platform.graph->RemoveFilter(source);
  platform.graph->RemoveFilter(decoder);
  platform.graph->RemoveFilter(sink);
  source->Release();
  decoder->Release();
  sink->Release();
}

CMediaType SubtypeOnly(const char* fourcc) {
  CMediaType t;
  t.InitMediaType();
  t.majortype = MEDIATYPE_Video;
  // Reads exactly four characters, so `fourcc` must have at least that many; the added zero ends
  // the string.
  const char code[5] = {fourcc[0], fourcc[1], fourcc[2], fourcc[3], 0};
  t.subtype = FourccSubtype(code);
  t.formattype = GUID_NULL;
  return t;
}
