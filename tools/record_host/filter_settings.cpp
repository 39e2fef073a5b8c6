/*
 * Hands the host's choices to the filters of a recording graph, each through the settings
 * interface that filter exposes. A function queries the interface, sends its values, releases it
 * and returns the HRESULT, with a readable reason in the error string on failure. The Video
 * Encoder has to be set first: the audio and multiplexer functions read its current settings back
 * and ask it which values suit them. Where a filter's record holds more than the host decides, it
 * is read, changed in part and written back.
 */
#include "tools/record_host/filter_settings.h"

#include <cstdio>

#include "include/com/audio_encoder_interfaces.h"
#include "include/com/file_writer_interfaces.h"
#include "include/com/mux_interfaces.h"
#include "include/com/noise_reduction_interfaces.h"
#include "include/com/video_encoder_interfaces.h"
#include "include/com/video_scaler_interfaces.h"

namespace {

// On success the caller owns the reference in out and must release it. On failure the error text
// is already written, so callers just return the code.
template <typename Interface>
HRESULT Query(IBaseFilter* filter, REFIID iid, Interface** out, const char* what, std::string* error) {
  HRESULT hr = filter->QueryInterface(iid, reinterpret_cast<void**>(out));
  if (FAILED(hr)) *error = std::string("the ") + what + " has no settings interface";
  return hr;
}

// Returns the code it was given, so a caller can report and return in one statement. E_INVALIDARG,
// for example, ends the text with (0x80070057).
HRESULT Fail(HRESULT hr, const std::string& what, std::string* error) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  *error = what + " (" + code + ")";
  return hr;
}

}  // namespace

// Starts from the encoder's own defaults for the preset and changes only the bit rate, and that
// only when bitRate is above zero. sourcePeriod is in units of 100 ns, with zero or less meaning
// unknown. pictureSize may be null.
HRESULT ApplyVideoEncoderSettings(IBaseFilter* encoder, const RecordPreset& preset, int64_t bitRate,
                                  int32_t sourceHeight, std::string* error, REFERENCE_TIME sourcePeriod,
                                  PresetPictureSize* pictureSize) {
  IVideoEncoderSettings* settings = nullptr;
  HRESULT hr = Query(encoder, IID_IVideoEncoderSettings, &settings, "Video Encoder", error);
  if (FAILED(hr)) return hr;
  VideoEncoderSettings current, wanted;
  PresetPictureSize size;
  // Only the quality is used from the current settings; it is carried into the defaults asked for
  // below.
  hr = settings->GetSettings(&current);
  if (SUCCEEDED(hr)) {
    // 25 and 50 pictures a second (or, when the rate is unknown, 576 and 288 lines) are the
    // 625-line system; a source that says neither is taken as one too, as the built-in source is.
    const bool rate625 = (sourcePeriod > 396000 && sourcePeriod < 404000) || (sourcePeriod > 198000 && sourcePeriod < 202000);
    // A known period decides alone: 400000 gives true, 333667 gives false even with 576 lines.
    // Without one the height decides: 576 % 288 is 0, so true, while 480 leaves 192, so false.
    const bool lines576 = sourcePeriod > 0 ? rate625 : sourceHeight <= 0 || sourceHeight % 288 == 0;
    const uint32_t sourceFlags = lines576 ? kSourceLines576 : 0;
    hr = settings->GetFormatDefaults(preset.videoFormatCode, current.quality, &wanted, &size, sourceFlags);
  }
  // Catches a failure of either call above, as the second runs only if the first succeeded.
  if (FAILED(hr)) {
    settings->Release();
    return Fail(hr, std::string("the Video Encoder has no defaults for the ") + preset.name + " preset", error);
  }
  // Filled before the bit rate is checked, so the caller may have a size even when the function
  // fails further down.
  if (pictureSize) *pictureSize = size;
  if (bitRate > 0) {
    int32_t minimum = 0, maximum = 0;
    // The limits apply only when the encoder gives a range. The comparison uses the 64-bit value,
    // ahead of the narrowing cast below.
    if (SUCCEEDED(settings->GetBitrateRange(preset.videoFormatCode, &minimum, &maximum, nullptr)) &&
        (bitRate < minimum || bitRate > maximum)) {
      settings->Release();
      *error = "the " + std::string(preset.name) + " preset takes video bit rates from " +
               std::to_string(minimum) + " to " + std::to_string(maximum) + " bit/s, not " +
               std::to_string(bitRate);
      return E_INVALIDARG;
    }
    wanted.averageBitRate = static_cast<int32_t>(bitRate);
    // The peak may not lie below the average. With a default peak of 8000000, a request for
    // 6000000 leaves it alone and one for 9000000 raises it to 9000000.
    if (wanted.peakBitRate < wanted.averageBitRate) wanted.peakBitRate = wanted.averageBitRate;
  }
  hr = settings->SetSettings(&wanted);
  settings->Release();
  return FAILED(hr) ? Fail(hr, "the Video Encoder refused its settings", error) : S_OK;
}

namespace {

// The Video Encoder's settings as the host left them, which the audio and multiplexer
// suggestions depend on (format, and for some formats the bit rate).
HRESULT ReadVideoSettings(IBaseFilter* videoEncoder, IVideoEncoderSettings** settings, VideoEncoderSettings* current,
                          std::string* error) {
  // On success the interface stays open for the caller, who asks it for suggestions and then
  // releases it.
  HRESULT hr = Query(videoEncoder, IID_IVideoEncoderSettings, settings, "Video Encoder", error);
  if (FAILED(hr)) return hr;
  hr = (*settings)->GetSettings(current);
  // Released and cleared here, so a caller that sees a failure has nothing to give back.
  if (FAILED(hr)) {
    (*settings)->Release();
    *settings = nullptr;
    return Fail(hr, "the Video Encoder does not give its settings", error);
  }
  return S_OK;
}

}  // namespace

// Takes no audio choices from the host: target, sample rate and bit rate all follow from the video
// settings in force, so a later change to those calls for running this again.
HRESULT ApplyAudioEncoderSettings(IBaseFilter* audioEncoder, IBaseFilter* videoEncoder, std::string* error) {
  IVideoEncoderSettings* video = nullptr;
  VideoEncoderSettings current;
  HRESULT hr = ReadVideoSettings(videoEncoder, &video, &current, error);
  if (FAILED(hr)) return hr;
  AudioDefaults defaults;
  hr = video->GetAudioDefaults(&current, &defaults);
  video->Release();
  if (FAILED(hr)) return Fail(hr, "the Video Encoder suggests no audio settings", error);
  // The suggested target is the Audio Encoder's own format index, which it maps to its codec;
  // a disc format's rate then makes it convert whatever rate the source has.
  IAudioEncoderPageSettings* settings = nullptr;
  hr = Query(audioEncoder, IID_IAudioEncoderPageSettings, &settings, "Audio Encoder", error);
  if (FAILED(hr)) return hr;
  // Fields not assigned below go to the encoder as zero.
  AudioEncoderPageSettings page = {};
  page.formatIndex = static_cast<uint32_t>(defaults.target);
  page.sampleRate = static_cast<uint32_t>(defaults.sampleRate);
  page.bitRate = static_cast<uint32_t>(defaults.bitRate);
  hr = settings->SetPageSettings(&page);
  settings->Release();
  return FAILED(hr) ? Fail(hr, "the Audio Encoder refused its settings", error) : S_OK;
}

// A containerPage of zero or more is the host's own choice; a negative one takes the encoder's
// suggestion. The suggestion is asked for in both cases, so an encoder that gives none makes the
// call fail either way.
HRESULT ApplyMultiplexerSettings(IBaseFilter* multiplexer, IBaseFilter* videoEncoder, int32_t containerPage,
                                 std::string* error) {
  IVideoEncoderSettings* video = nullptr;
  VideoEncoderSettings current;
  HRESULT hr = ReadVideoSettings(videoEncoder, &video, &current, error);
  if (FAILED(hr)) return hr;
  MuxDefaults defaults;
  hr = video->GetMuxDefaults(&current, &defaults);
  video->Release();
  if (FAILED(hr)) return Fail(hr, "the Video Encoder suggests no Multiplexer mode", error);
  IMultiplexerSettings* settings = nullptr;
  hr = Query(multiplexer, IID_IMultiplexerSettings, &settings, "Multiplexer", error);
  if (FAILED(hr)) return hr;
  MultiplexerSettings record = {};
  // The present record is read first, so that writing it back changes the first word and keeps the
  // others.
  hr = settings->GetSettings(&record);
  if (SUCCEEDED(hr)) {
    // Page 0 counts as a choice: 0 is written as 0, while -1 writes defaults.mode.
    record.words[0] = static_cast<uint32_t>(containerPage >= 0 ? containerPage : defaults.mode);
    hr = settings->SetSettings(&record);
  }
  settings->Release();
  return FAILED(hr) ? Fail(hr, "the Multiplexer refused its settings", error) : S_OK;
}

namespace {

// Shared by the segmented and time-shift variants, which differ only in the mode and sizes they
// pass.
HRESULT ApplyWriterMode(IBaseFilter* writer, const std::wstring& fileName, DWORD mode, uint64_t ringSize,
                        uint64_t partSize, std::string* error) {
  IFileWriterSettings* settings = nullptr;
  HRESULT hr = Query(writer, IID_IFileWriterSettings, &settings, "File Writer", error);
  if (FAILED(hr)) return hr;
  FileWriterSettings record = {};
  // Read before writing, so fields other than these three keep their values.
  hr = settings->GetSettings(&record);
  if (SUCCEEDED(hr)) {
    record.Mode = mode;
    record.RingSize = ringSize;
    record.PartSize = partSize;
    hr = settings->SetSettings(&record);
  }
  settings->Release();
  if (FAILED(hr)) return Fail(hr, "the File Writer refused its settings", error);
  IFileSinkFilter* sink = nullptr;
  // Reached only once the mode was accepted, so a writer that refuses its settings is never given
  // the file name.
  hr = writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink));
  if (FAILED(hr)) return Fail(hr, "the File Writer takes no file name", error);
  hr = sink->SetFileName(fileName.c_str(), nullptr);
  sink->Release();
  return FAILED(hr) ? Fail(hr, "the File Writer cannot write the output file", error) : S_OK;
}

}  // namespace

HRESULT ApplyFileWriterSettings(IBaseFilter* writer, const std::wstring& fileName, uint64_t segmentSize,
                                std::string* error) {
  // The segment size travels in the part size field; the ring size is unused in this mode and
  // passed as 0.
  return ApplyWriterMode(writer, fileName, kFileWriterSegmented, 0, segmentSize, error);
}

HRESULT ApplyTimeShiftWriterSettings(IBaseFilter* writer, const std::wstring& fileName, uint64_t ringSize,
                                     uint64_t partSize, std::string* error) {
  // A ring size of 0 means no limit by a ring, so the growing mode is chosen; any other size
  // selects the ring.
  const DWORD mode = ringSize == 0 ? kFileWriterTimeShiftGrowing : kFileWriterTimeShiftRing;
  return ApplyWriterMode(writer, fileName, mode, ringSize, partSize, error);
}

// With automatic set, the filter's recommendation for the given size and rate replaces kind and
// strength, which are then ignored. The summary is written only on success.
HRESULT ApplyNoiseReductionSettings(IBaseFilter* filter, bool automatic, uint32_t kind, uint32_t strength,
                                    int32_t width, int32_t height, uint32_t rate, std::string* summary,
                                    std::string* error) {
  INoiseReductionSettings* settings = nullptr;
  HRESULT hr = Query(filter, IID_INoiseReductionSettings, &settings, "Noise Reduction filter", error);
  if (FAILED(hr)) return hr;
  NoiseReductionSettings wanted = {0, 1, 1, {{kind, strength}, {0, 0}, {0, 0}, {0, 0}}};
  if (automatic) {
    INoiseReductionAutoConfig* config = nullptr;
    hr = Query(filter, IID_INoiseReductionAutoConfig, &config, "Noise Reduction filter", error);
    if (SUCCEEDED(hr)) {
      // The request holds a pointer to this array, which therefore has to live until
      // GetRecommended returns.
      const int32_t size[2] = {width, height};
      const NoiseRecommendationRequest request = {0, 1, size, 0, 0, 0, rate};
      NoiseReductionConfig recommended = {kNoiseConfigSize, 0, {}};
      hr = config->GetRecommended(&request, &recommended);
      // Level 0 (no stage) leaves the stage mask 0: the pictures pass unfiltered.
      wanted.stageCount = recommended.stageMask ? 1 : 0;
      wanted.pairs[0] = {recommended.blocks[0].kind, recommended.blocks[0].strength};
      config->Release();
      // Checked after the copy above. The record began as zeros, so the copy reads defined values,
      // and they are dropped here on failure.
      if (FAILED(hr)) {
        settings->Release();
        return Fail(hr, "the Noise Reduction filter recommends no settings", error);
      }
    } else {
      // Query has already written the reason; only the first interface is left to release.
      settings->Release();
      return hr;
    }
  }
  hr = settings->Set(&wanted);
  settings->Release();
  if (FAILED(hr)) return Fail(hr, "the Noise Reduction filter refuses its settings", error);
  char text[64];
  // The longest text, with two ten-digit numbers, is 51 characters and fits the buffer.
  std::snprintf(text, sizeof text, "noise reduction kind %u strength %u", unsigned(wanted.pairs[0].kind),
                unsigned(wanted.pairs[0].strength));
  *summary = wanted.stageCount ? text : "noise reduction: no stage for this machine and source";
  return S_OK;
}

// Sizes are not checked here; the filter decides, and a refusal names the size, such as 720x576,
// beside the code.
HRESULT ApplyVideoScalerSettings(IBaseFilter* scaler, int32_t width, int32_t height, std::string* error) {
  IVideoScalerSettings* settings = nullptr;
  HRESULT hr = Query(scaler, IID_IVideoScalerSettings, &settings, "Video Scaler", error);
  if (FAILED(hr)) return hr;
  const ScalerSize size = {width, height};
  hr = settings->SetSize(&size);
  settings->Release();
  return FAILED(hr) ? Fail(hr, "the Video Scaler refused the size " + std::to_string(width) + "x" +
                                   std::to_string(height), error)
                    : S_OK;
}
