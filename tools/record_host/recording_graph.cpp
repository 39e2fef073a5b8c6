/*
 * Assembles a DirectShow graph that encodes video and optional audio, multiplexes them and writes
 * the result, then drives it while printing progress. Build has to succeed before Run: it creates
 * the filters, opens the source, applies settings starting with the Video Encoder, and connects
 * pins from the source downstream. The optional scaler and noise reduction stages slot in by
 * replacing a local "current output pin" that finally feeds the encoder. Run loops over waits,
 * graph events and the interrupt until one of them ends the recording. The COM pointers kept as
 * members each own a reference that the destructor drops, so Build's error paths can return with
 * the graph half built.
 */
#include "tools/record_host/recording_graph.h"

#include <amvideo.h>
#include <dvdmedia.h>
#include <uuids.h>

#include <cstdio>
#include <cwchar>

#include "include/com/guids.h"
#include "tools/record_host/filter_settings.h"
#include "tools/record_host/host_checks.h"
#include "tools/record_host/live_sources.h"

namespace {

// Clears the pointer after releasing it, so a repeated call or one on a pointer that was never
// filled does nothing; the destructor and the error paths depend on that.
template <typename T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Converts from the ANSI code page, the one narrow command line arguments arrive in. Passing -1
// makes both calls count the terminator: "a.avi" needs 6 characters and pop_back leaves 5. A
// failed conversion yields an empty string.
std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(length > 0 ? length : 0, L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], length);
  if (!wide.empty()) wide.pop_back();
  return wide;
}

// IEnumMediaTypes::Next hands out a type whose structure and format block are both task memory, so
// the block and the pUnk reference have to go before the structure that points at them.
void FreeType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  if (type->cbFormat) CoTaskMemFree(type->pbFormat);
  if (type->pUnk) type->pUnk->Release();
  CoTaskMemFree(type);
}

// The video stream's picture height, 0 when its format block does not say.
int32_t PictureHeight(IPin* pin) {
  IEnumMediaTypes* types = nullptr;
  if (FAILED(pin->EnumMediaTypes(&types))) return 0;
  AM_MEDIA_TYPE* type = nullptr;
  int32_t height = 0;
  // Looks at the pin's first offered type alone. The test is for S_OK rather than SUCCEEDED
  // because Next reports an exhausted list with S_FALSE, a success code.
  if (types->Next(1, &type, nullptr) == S_OK) {
    // The block's size is checked along with its type, so that a short format block is not read
    // past its end.
    if (type->formattype == FORMAT_VideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER))
      height = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader.biHeight;
    else if (type->formattype == FORMAT_VideoInfo2 && type->cbFormat >= sizeof(VIDEOINFOHEADER2))
      height = reinterpret_cast<VIDEOINFOHEADER2*>(type->pbFormat)->bmiHeader.biHeight;
    FreeType(type);
  }
  types->Release();
  // A negative biHeight marks a top-down bitmap: -576 is still a picture 576 lines high.
  return height < 0 ? -height : height;
}

// The video stream's picture size and period (0 when its format block does not say).
void PictureFormat(IPin* pin, int32_t* width, int32_t* height, REFERENCE_TIME* period) {
  *width = *height = 0;
  *period = 0;
  // The outputs are already zero here, so a failed enumeration, an empty list or an unknown format
  // block all leave "not known" for the caller to test.
  IEnumMediaTypes* types = nullptr;
  if (FAILED(pin->EnumMediaTypes(&types))) return;
  AM_MEDIA_TYPE* type = nullptr;
  // As in PictureHeight, the first offered type decides. The period is in 100 ns units, so 25
  // pictures per second gives 400000.
  if (types->Next(1, &type, nullptr) == S_OK) {
    const BITMAPINFOHEADER* bitmap = nullptr;
    if (type->formattype == FORMAT_VideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
      bitmap = &reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
      *period = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->AvgTimePerFrame;
    } else if (type->formattype == FORMAT_VideoInfo2 && type->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
      bitmap = &reinterpret_cast<VIDEOINFOHEADER2*>(type->pbFormat)->bmiHeader;
      *period = reinterpret_cast<VIDEOINFOHEADER2*>(type->pbFormat)->AvgTimePerFrame;
    }
    if (bitmap) {
      *width = bitmap->biWidth;
      *height = bitmap->biHeight < 0 ? -bitmap->biHeight : bitmap->biHeight;
    }
    FreeType(type);
  }
  types->Release();
}

// REFERENCE_TIME counts in units of 100 ns.
const REFERENCE_TIME kUnitsPerSecond = 10000000;
const DWORD kProgressPeriodMs = 1000;
// How long an interrupted recording may take to code and write what it holds.
const DWORD kEndingTimeoutMs = 20000;

}  // namespace

// Walks the filter's pins until one matches; a null name accepts the first pin of the direction. A
// null filter or a failed enumeration gives the same null as no match, so callers need a single
// test. The caller must release the result.
IPin* FindFilterPin(IBaseFilter* filter, PIN_DIRECTION direction, const wchar_t* name) {
  IEnumPins* pins = nullptr;
  if (!filter || FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* found = nullptr;
  IPin* pin = nullptr;
  while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_INFO info = {};
    if (SUCCEEDED(pin->QueryPinInfo(&info))) {
      // QueryPinInfo adds a reference to the owning filter; kept, it would stop the filter from
      // being destroyed.
      if (info.pFilter) info.pFilter->Release();
      if (info.dir == direction && (!name || std::wcscmp(info.achName, name) == 0)) {
        found = pin;
        // Skips the Release below, which passes the enumerator's reference on to the caller; the
        // loop condition then ends the walk.
        continue;
      }
    }
    pin->Release();
  }
  pins->Release();
  return found;
}

// A pin that cannot enumerate its types gives GUID_NULL too, which matches neither video nor audio
// in OpenAviInput.
GUID FirstMajorType(IPin* pin) {
  GUID major = GUID_NULL;
  IEnumMediaTypes* types = nullptr;
  if (FAILED(pin->EnumMediaTypes(&types))) return major;
  AM_MEDIA_TYPE* type = nullptr;
  if (types->Next(1, &type, nullptr) == S_OK) {
    major = type->majortype;
    FreeType(type);
  }
  types->Release();
  return major;
}

// The hexadecimal code comes first, so there is something to show even when the system has no text
// for it.
std::string DescribeResult(HRESULT hr) {
  char text[512];
  int n = std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  char message[400] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(hr), 0, message, sizeof message, nullptr);
  // System texts usually end in a full stop and a line break: "Access is denied.\r\n" loses three
  // characters, so that it reads well inside the parentheses of the callers' messages.
  while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r' || message[length - 1] == '.'))
    message[--length] = '\0';
  // The code takes 10 characters, the separator 2 and the message at most 399, so the 512 byte
  // buffer holds them all.
  if (length > 0) std::snprintf(text + n, sizeof text - n, ": %s", message);
  return text;
}

// Opens the input through one File Source and one AVI Splitter and returns the splitter's first
// video and first audio output pins (audio null, with S_OK, when the file has none).
HRESULT OpenAviInput(IGraphBuilder* graph, const std::wstring& path, IPin** video, IPin** audio,
                     std::string* error) {
  *video = *audio = nullptr;
  // The graph keeps its own references to both filters, so the local ones can be dropped on the
  // way out without taking the filters out of the graph.
  IBaseFilter* source = nullptr;
  HRESULT hr = graph->AddSourceFilter(path.c_str(), L"File Source", &source);
  if (FAILED(hr)) {
    *error = "the input file cannot be opened (" + DescribeResult(hr) + ")";
    return hr;
  }
  IBaseFilter* splitter = nullptr;
  hr = CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        reinterpret_cast<void**>(&splitter));
  if (SUCCEEDED(hr)) hr = graph->AddFilter(splitter, L"AVI Splitter");
  if (FAILED(hr)) {
    // May still be null here, when creation rather than AddFilter was what failed.
    SafeRelease(splitter);
    SafeRelease(source);
    *error = "the platform's AVI Splitter cannot be created (" + DescribeResult(hr) + ")";
    return hr;
  }
  IPin* out = FindFilterPin(source, PINDIR_OUTPUT);
  IPin* in = FindFilterPin(splitter, PINDIR_INPUT);
  // ConnectDirect puts no other filter in between, so a file that the splitter itself refuses
  // fails here instead of being routed through some other parser.
  hr = out && in ? graph->ConnectDirect(out, in, nullptr) : E_UNEXPECTED;
  SafeRelease(out);
  SafeRelease(in);
  SafeRelease(source);
  if (FAILED(hr)) {
    SafeRelease(splitter);
    *error = "the input is not an AVI file the AVI Splitter reads (" + DescribeResult(hr) + ")";
    return hr;
  }
  // The pins are enumerated after the connection because the AVI Splitter creates its output pins
  // from the streams it finds in the file.
  IEnumPins* pins = nullptr;
  hr = splitter->EnumPins(&pins);
  IPin* pin = nullptr;
  while (SUCCEEDED(hr) && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction = PINDIR_INPUT;
    pin->QueryDirection(&direction);
    // Input pins are given GUID_NULL, so they match neither slot below and are released.
    const GUID major = direction == PINDIR_OUTPUT ? FirstMajorType(pin) : GUID_NULL;
    IPin** wanted = major == MEDIATYPE_Video ? video : major == MEDIATYPE_Audio ? audio : nullptr;
    // The first pin of each kind moves into the caller's slot with its reference; a second audio
    // stream finds the slot taken and is released.
    if (wanted && !*wanted) {
      *wanted = pin;
    } else {
      pin->Release();
    }
  }
  SafeRelease(pins);
  SafeRelease(splitter);
  if (!*video) {
    // Leaves both outputs null on this failure, so the caller has nothing to release.
    SafeRelease(*audio);
    *error = "the input AVI has no video stream";
    return VFW_E_NOT_FOUND;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------

RecordingGraph::~RecordingGraph() {
  // Streaming has to end before the filters are let go. The graph manager is released last, after
  // the pins, filters and interfaces obtained from it. Members that Build never reached are null
  // and are skipped.
  if (m_control) m_control->Stop();
  SafeRelease(m_videoSource);
  SafeRelease(m_audioSource);
  SafeRelease(m_liveSource);
  SafeRelease(m_noiseReduction);
  SafeRelease(m_scaler);
  SafeRelease(m_videoEncoder);
  SafeRelease(m_audioEncoder);
  SafeRelease(m_multiplexer);
  SafeRelease(m_writer);
  SafeRelease(m_events);
  SafeRelease(m_control);
  SafeRelease(m_graph);
}

// On success both the graph and *filter hold a reference; when the graph refuses the filter,
// *filter is cleared again, so a non-null member means a filter that joined the graph.
HRESULT RecordingGraph::CreateFilter(REFCLSID clsid, const wchar_t* name, IBaseFilter** filter) {
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(filter));
  if (FAILED(hr)) return hr;
  hr = m_graph->AddFilter(*filter, name);
  if (FAILED(hr)) SafeRelease(*filter);
  return hr;
}

// A null pin name takes the first pin of the needed direction. Unlike ConnectDirect, the graph's
// Connect may insert intermediate filters when the two pins do not agree on a type. `what` names
// both ends, as in "Video Encoder to the Multiplexer", to complete the message.
HRESULT RecordingGraph::Connect(IBaseFilter* from, const wchar_t* fromPin, IBaseFilter* to, const wchar_t* toPin,
                                const char* what, std::string* error) {
  IPin* out = FindFilterPin(from, PINDIR_OUTPUT, fromPin);
  IPin* in = FindFilterPin(to, PINDIR_INPUT, toPin);
  HRESULT hr = out && in ? m_graph->Connect(out, in) : VFW_E_NOT_FOUND;
  SafeRelease(out);
  SafeRelease(in);
  if (FAILED(hr)) *error = std::string("the ") + what + " cannot be connected (" + DescribeResult(hr) + ")";
  return hr;
}

// Fills m_videoSource and m_audioSource, each with a reference of its own, but joins nothing to
// the encoders; Build does that once the settings are applied. m_audioSource may stay null for an
// input file, and m_liveSource is set for the built-in source alone, which Run later uses to tell
// the two apart.
HRESULT RecordingGraph::ConnectSource(std::string* error, int32_t* sourceHeight) {
  if (m_options.input.empty()) {
    LiveSourceFormat format;
    format.width = m_options.preset->width;
    format.height = m_options.preset->height;
    format.audioRate = m_options.preset->audioRate;
    format.durationSeconds = m_options.durationSeconds;
    LiveSourceFilter* live = new LiveSourceFilter(format);
    // This is the reference m_liveSource owns, taken before AddFilter so that the object does not
    // depend on the references the graph takes and drops.
    live->NonDelegatingAddRef();
    m_liveSource = live;
    HRESULT hr = m_graph->AddFilter(m_liveSource, L"Colour bars and tone");
    if (FAILED(hr)) {
      *error = "the built-in source cannot join the graph (" + DescribeResult(hr) + ")";
      return hr;
    }
    m_videoSource = live->VideoPin();
    // The pins are referenced explicitly so that the destructor can release them just as it does
    // those OpenAviInput returns.
    m_videoSource->AddRef();
    m_audioSource = live->AudioPin();
    m_audioSource->AddRef();
    *sourceHeight = format.height;
    return S_OK;
  }
  HRESULT hr = OpenAviInput(m_graph, Widen(m_options.input), &m_videoSource, &m_audioSource, error);
  if (SUCCEEDED(hr)) *sourceHeight = PictureHeight(m_videoSource);
  return hr;
}

// The order matters: filters are created first, so a missing one is reported as kRecordUnavailable
// before paths are examined; the settings then precede the connections, which are made from the
// source towards the writer.
int RecordingGraph::Build(std::string* error) {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&m_graph));
  if (SUCCEEDED(hr)) hr = m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control));
  if (SUCCEEDED(hr)) hr = m_graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_events));
  if (FAILED(hr)) {
    *error = "the platform's filter graph manager cannot be created (" + DescribeResult(hr) + ")";
    return kRecordFailed;
  }

  // A row pairs the class with the member to fill and two names: a wide one for the graph and a
  // narrow one for the error message.
  struct Wanted {
    REFCLSID clsid;
    const wchar_t* name;
    const char* what;
    IBaseFilter** filter;
  };
  const Wanted wanted[] = {
      {CLSID_VyxVideoEncoder, L"Video Encoder", "Video Encoder", &m_videoEncoder},
      {CLSID_VyxAudioEncoder, L"Audio Encoder", "Audio Encoder", &m_audioEncoder},
      {CLSID_VyxMultiplexer, L"Multiplexer", "Multiplexer", &m_multiplexer},
      {CLSID_VyxFileWriter, L"File Writer", "File Writer", &m_writer},
  };
  for (const Wanted& w : wanted) {
    hr = CreateFilter(w.clsid, w.name, w.filter);
    if (FAILED(hr)) {
      *error = std::string("recording is not available: the ") + w.what + " cannot be created (" +
               DescribeResult(hr) + ")";
      return kRecordUnavailable;
    }
  }

  if (m_options.denoise) {
    hr = CreateFilter(CLSID_VyxNoiseReduction, L"Noise Reduction", &m_noiseReduction);
    if (FAILED(hr)) {
      *error = "noise reduction is not available: the Noise Reduction filter cannot be created (" +
               DescribeResult(hr) + ")";
      return kRecordUnavailable;
    }
  }

  if (!CheckOutputFolder(Widen(m_options.output), error)) return kRecordFailed;
  if (!m_options.input.empty() && !CheckInputVideo(Widen(m_options.input), error)) return kRecordFailed;
  int32_t sourceHeight = 0;
  if (FAILED(ConnectSource(error, &sourceHeight))) return kRecordFailed;
  const RecordPreset& preset = *m_options.preset;
  int32_t sourceWidth = 0, sourcePictureHeight = 0;
  REFERENCE_TIME sourcePeriod = 0;
  // For the built-in source the sizes stay 0, which keeps the scaler out below and passes a period
  // of 0 to the Video Encoder's settings.
  if (!m_options.input.empty()) PictureFormat(m_videoSource, &sourceWidth, &sourcePictureHeight, &sourcePeriod);
  PresetPictureSize pictureSize;
  // The audio and multiplexer settings follow from the Video Encoder's, so it is set up first.
  if (FAILED(ApplyVideoEncoderSettings(m_videoEncoder, preset, m_options.bitRate, sourceHeight, error, sourcePeriod,
                                       &pictureSize)) ||
      FAILED(ApplyAudioEncoderSettings(m_audioEncoder, m_videoEncoder, error)) ||
      FAILED(ApplyMultiplexerSettings(m_multiplexer, m_videoEncoder, m_options.containerPage, error)) ||
      FAILED(m_options.timeShift ? ApplyTimeShiftWriterSettings(m_writer, Widen(m_options.output), m_options.ringSize,
                                                                m_options.segmentSize, error)
                                 : ApplyFileWriterSettings(m_writer, Widen(m_options.output), m_options.segmentSize,
                                                           error)))
    return kRecordFailed;

  // The output pin that currently ends the video chain. It holds its own reference, apart from
  // m_videoSource's, so each stage can release it and put its own output pin in its place.
  IPin* encoderSource = m_videoSource;
  encoderSource->AddRef();
  // An input of another size than the format's picture is scaled to it.
  if (sourceWidth > 0 && pictureSize.width > 0 && pictureSize.height > 0 &&
      (sourceWidth != pictureSize.width || sourcePictureHeight != pictureSize.height)) {
    hr = CreateFilter(CLSID_VyxVideoScaler, L"Video Scaler", &m_scaler);
    if (FAILED(hr)) {
      SafeRelease(encoderSource);
      *error = "scaling is not available: the Video Scaler cannot be created (" + DescribeResult(hr) + ")";
      return kRecordUnavailable;
    }
    if (FAILED(ApplyVideoScalerSettings(m_scaler, pictureSize.width, pictureSize.height, error))) {
      SafeRelease(encoderSource);
      return kRecordFailed;
    }
    std::printf("record: scaling %dx%d to %dx%d\n", static_cast<int>(sourceWidth), static_cast<int>(sourcePictureHeight),
                static_cast<int>(pictureSize.width), static_cast<int>(pictureSize.height));
    IPin* scalerIn = FindFilterPin(m_scaler, PINDIR_INPUT, L"Input");
    hr = scalerIn ? m_graph->Connect(encoderSource, scalerIn) : VFW_E_NOT_FOUND;
    SafeRelease(scalerIn);
    // Released whether or not the connection succeeded, because the variable is about to take the
    // scaler's output or Build is about to return.
    SafeRelease(encoderSource);
    if (FAILED(hr)) {
      *error = "the video source cannot be connected to the Video Scaler (" + DescribeResult(hr) + ")";
      return kRecordFailed;
    }
    encoderSource = FindFilterPin(m_scaler, PINDIR_OUTPUT, L"Output");
    if (!encoderSource) {
      *error = "the Video Scaler has no output pin";
      return kRecordFailed;
    }
  }
  // Sits after the scaler, so noise is reduced at the size that will be encoded.
  if (m_noiseReduction) {
    int32_t width = 0, height = 0;
    REFERENCE_TIME period = 0;
    // Reads from the end of the chain, so a scaler's output size is used when there is one. The
    // period becomes a rate below: 400000 gives 25000 and 333667 gives 29970, that is 29.97
    // pictures per second.
    PictureFormat(encoderSource, &width, &height, &period);
    // Pictures per 1000 seconds; a source that does not say is taken as 25 per second.
    const uint32_t rate = period > 0 ? static_cast<uint32_t>(10000000000LL / period) : 25000;
    std::string chosen;
    if (FAILED(ApplyNoiseReductionSettings(m_noiseReduction, m_options.denoiseAuto, m_options.denoiseKind,
                                           m_options.denoiseStrength, width, height, rate, &chosen, error))) {
      SafeRelease(encoderSource);
      return kRecordFailed;
    }
    std::printf("record: %s\n", chosen.c_str());
    IPin* denoiseIn = FindFilterPin(m_noiseReduction, PINDIR_INPUT, L"Input");
    hr = denoiseIn ? m_graph->Connect(encoderSource, denoiseIn) : VFW_E_NOT_FOUND;
    SafeRelease(denoiseIn);
    SafeRelease(encoderSource);
    if (FAILED(hr)) {
      *error = std::string(m_scaler ? "the Video Scaler" : "the video source") +
               " cannot be connected to the Noise Reduction filter (" + DescribeResult(hr) + ")";
      return kRecordFailed;
    }
    encoderSource = FindFilterPin(m_noiseReduction, PINDIR_OUTPUT, L"Output");
    if (!encoderSource) {
      *error = "the Noise Reduction filter has no output pin";
      return kRecordFailed;
    }
  }
  // Whichever stage came last now feeds the encoder; the message below picks its name in the
  // reverse order of the chain.
  IPin* videoIn = FindFilterPin(m_videoEncoder, PINDIR_INPUT, L"Video In");
  hr = videoIn ? m_graph->Connect(encoderSource, videoIn) : VFW_E_NOT_FOUND;
  SafeRelease(videoIn);
  SafeRelease(encoderSource);
  if (FAILED(hr)) {
    *error = std::string(m_noiseReduction ? "the Noise Reduction filter"
                         : m_scaler       ? "the Video Scaler"
                                          : "the video source") +
             " cannot be connected to the Video Encoder (" + DescribeResult(hr) + ")";
    return kRecordFailed;
  }
  if (m_audioSource) {
    IPin* audioIn = FindFilterPin(m_audioEncoder, PINDIR_INPUT);
    hr = audioIn ? m_graph->Connect(m_audioSource, audioIn) : VFW_E_NOT_FOUND;
    SafeRelease(audioIn);
    if (FAILED(hr)) {
      *error = "the audio source cannot be connected to the Audio Encoder (" + DescribeResult(hr) + ")";
      return kRecordFailed;
    }
  } else {
    // A silent input records video alone.
    m_graph->RemoveFilter(m_audioEncoder);
    // Clearing the member also makes the audio connection to the Multiplexer below be skipped.
    SafeRelease(m_audioEncoder);
  }
  if (FAILED(Connect(m_videoEncoder, L"Video Out", m_multiplexer, L"Video In",
                     "Video Encoder to the Multiplexer", error)))
    return kRecordFailed;
  if (m_audioEncoder && FAILED(Connect(m_audioEncoder, nullptr, m_multiplexer, L"Audio In",
                                       "Audio Encoder to the Multiplexer", error)))
    return kRecordFailed;
  // Comes last, when the Multiplexer's inputs are already connected.
  if (FAILED(Connect(m_multiplexer, L"Output", m_writer, nullptr, "Multiplexer to the File Writer", error)))
    return kRecordFailed;
  return kRecordOk;
}

// Asks the encoder for its picture count and the Multiplexer for its position; a filter without
// the interface leaves its figure at 0. With 500 pictures and 20 s of media after 5 s, it shows
// 100 fps and 4x.
void RecordingGraph::PrintProgress(DWORD startTick, bool final) {
  long pictures = 0;
  IAMDroppedFrames* dropped = nullptr;
  if (SUCCEEDED(m_videoEncoder->QueryInterface(IID_IAMDroppedFrames, reinterpret_cast<void**>(&dropped)))) {
    dropped->GetNumNotDropped(&pictures);
    dropped->Release();
  }
  LONGLONG mediaTime = 0;
  IMediaSeeking* seeking = nullptr;
  if (SUCCEEDED(m_multiplexer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)))) {
    seeking->GetCurrentPosition(&mediaTime);
    seeking->Release();
  }
  // The unsigned subtraction stays right when the tick count wraps around, which it does after
  // about 49.7 days.
  const double wall = (GetTickCount() - startTick) / 1000.0;
  const double media = static_cast<double>(mediaTime) / kUnitsPerSecond;
  const double fps = wall > 0 ? pictures / wall : 0.0;
  const double speed = wall > 0 ? media / wall : 0.0;
  if (final) {
    std::printf("record: %s: %ld pictures, %.2f s of media in %.2f s (%.1f fps, %.2fx real time)\n",
                m_options.output.c_str(), pictures, media, wall, fps, speed);
  } else {
    // Ends in a carriage return, so the next progress line overwrites this one.
    std::printf("  %6ld pictures  %7.2f s media  %6.1f fps  %5.2fx\r", pictures, media, fps, speed);
  }
  // Without a newline the text could stay in the buffer, hence the explicit flush.
  std::fflush(stdout);
}

// Takes every queued event; true once the graph has come to its end, with the outcome in
// `result` and `error`.
bool RecordingGraph::TakeEvents(int* result, std::string* error) {
  long code = 0;
  LONG_PTR param1 = 0, param2 = 0;
  // The zero timeout keeps this from blocking; Run does the waiting. Codes other than the three
  // below are dropped and the loop moves on to the next event.
  while (m_events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
    // Frees what the parameters may refer to. The error code in param1 is a plain number, so the
    // local copy can still be read afterwards.
    m_events->FreeEventParams(code, param1, param2);
    if (code == EC_COMPLETE) {
      *result = kRecordOk;
      return true;
    }
    if (code == EC_ERRORABORT) {
      *error = "the recording failed: the graph reported an error (" +
               DescribeResult(static_cast<HRESULT>(param1)) + ")";
      *result = kRecordFailed;
      return true;
    }
    if (code == EC_USERABORT) {
      *error = "the recording was aborted";
      *result = kRecordFailed;
      return true;
    }
  }
  return false;
}

void RecordingGraph::StopEveryFilter() {
  // The graph manager may leave the filters it paused before the one that refused paused; a
  // paused filter keeps its pins connected, and the graph could not be released.
  IEnumFilters* filters = nullptr;
  if (FAILED(m_graph->EnumFilters(&filters))) return;
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    filter->Stop();
    FILTER_STATE state;
    // Stop may complete asynchronously; GetState waits up to 10 seconds for the filter to settle
    // before the next one is handled.
    filter->GetState(10000, &state);
    filter->Release();
  }
  filters->Release();
}

int RecordingGraph::Run(std::string* error, HANDLE interrupt) {
  // A zero timeout merely polls the event, to catch an interrupt that arrived while Build was
  // working.
  if (interrupt && WaitForSingleObject(interrupt, 0) == WAIT_OBJECT_0) {
    *error = "interrupted before the recording started";
    return kRecordInterrupted;
  }
  HRESULT hr = m_control->Run();
  // S_FALSE, meaning that some filters are still changing state, counts as success here.
  if (FAILED(hr)) {
    *error = "the recording graph cannot run (" + DescribeResult(hr) + ")";
    m_control->Stop();
    StopEveryFilter();
    return kRecordFailed;
  }
  const DWORD start = GetTickCount();
  DWORD lastPrint = start;
  OAEVENT queued = 0;
  HANDLE waits[2];
  DWORD waitCount = 0;
  if (interrupt) waits[waitCount++] = interrupt;
  // The handle belongs to the graph manager, so it is not closed here. When it cannot be had, the
  // loop falls back to polling the queue.
  if (SUCCEEDED(m_events->GetEventHandle(&queued)) && queued)
    waits[waitCount++] = reinterpret_cast<HANDLE>(queued);
  int result = kRecordOk;
  bool ending = false;
  DWORD endingSince = 0;
  for (;;) {
    // The wait lasts until the next progress line is due: 300 ms after the last one leaves 700 ms,
    // and an overdue line gives 0.
    const DWORD sincePrint = GetTickCount() - lastPrint;
    DWORD timeout = sincePrint >= kProgressPeriodMs ? 0 : kProgressPeriodMs - sincePrint;
    // Without the graph's event handle the queue is looked at every quarter second.
    if (!queued && timeout > 250) timeout = 250;
    // The return value is ignored, because the interrupt and the queue are both tested below. This
    // needs an interrupt event that stays signalled after a wait; one that reset itself would be
    // consumed here and missed by the test.
    if (waitCount) WaitForMultipleObjects(waitCount, waits, FALSE, timeout);
    else Sleep(timeout);
    // An interrupt ends the built-in source's streams, so the encoders code the pictures they
    // still hold (B pictures wait for their next reference) and the writers close the file
    // on end of stream; the graph is stopped when that completes. A file source's graph is
    // stopped as it stands. A second interrupt ends the process (see ConsoleInterrupt).
    if (!ending && interrupt && WaitForSingleObject(interrupt, 0) == WAIT_OBJECT_0) {
      *error = "interrupted: the recording was stopped and its file closed";
      if (!m_liveSource) {
        result = kRecordInterrupted;
        break;
      }
      // The cast holds because ConnectSource stores nothing but a LiveSourceFilter in
      // m_liveSource.
      static_cast<LiveSourceFilter*>(m_liveSource)->EndStreams();
      ending = true;
      endingSince = GetTickCount();
      // Rebuilds the wait list without the interrupt: still signalled, it would end each wait at
      // once and turn the loop into a busy one.
      waitCount = 0;
      if (queued) waits[waitCount++] = reinterpret_cast<HANDLE>(queued);
    }
    if (TakeEvents(&result, error)) {
      // A normal completion after EndStreams still counts as interrupted, with the message set
      // above; a graph error in the meantime keeps kRecordFailed and its own message.
      if (ending && result == kRecordOk) result = kRecordInterrupted;
      break;
    }
    // Gives up after 20 seconds without a completion event, so that a stalled filter cannot hold
    // the host; the graph is then stopped as it stands.
    if (ending && GetTickCount() - endingSince >= kEndingTimeoutMs) {
      result = kRecordInterrupted;
      break;
    }
    if (GetTickCount() - lastPrint >= kProgressPeriodMs) {
      lastPrint = GetTickCount();
      PrintProgress(start, false);
    }
  }
  // Moves off the progress line, which ended in a carriage return.
  std::printf("\n");
  hr = m_control->Stop();
  // An earlier failure keeps its message, since it came before the failed stop.
  if (FAILED(hr) && result != kRecordFailed) {
    *error = "the recording graph cannot stop (" + DescribeResult(hr) + ")";
    result = kRecordFailed;
  }
  if (result != kRecordFailed) PrintProgress(start, true);
  return result;
}
