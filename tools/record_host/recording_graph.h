// The recording graph in the platform's filter graph manager: source [-> Noise Reduction] ->
// Video Encoder ->
// Multiplexer "Video In", source -> Audio Encoder -> Multiplexer "Audio In", Multiplexer
// "Output" -> File Writer; run to its end with progress on the console.
#pragma once
#include <windows.h>
#include <dshow.h>

#include <string>

#include "tools/record_host/options.h"

// Exit codes of the host.
enum RecordExit {
  kRecordOk = 0,
  kRecordFailed = 1,      // the graph could not be built or failed while running
  kRecordBadUsage = 2,
  kRecordUnavailable = 3, // a filter of the recording graph cannot be created
  kRecordInterrupted = 130, // stopped by Ctrl-C or Ctrl-Break; the file holds what was coded
};

// The first pin of a direction, or the pin of that name; referenced, null when there is none.
IPin* FindFilterPin(IBaseFilter* filter, PIN_DIRECTION direction, const wchar_t* name = nullptr);
// The major type of the pin's first offered media type (GUID_NULL when it offers none).
GUID FirstMajorType(IPin* pin);
// The input AVI through the platform's File Source and AVI Splitter: its first video and first
// audio stream pins (referenced; audio null when the file has none).
HRESULT OpenAviInput(IGraphBuilder* graph, const std::wstring& path, IPin** video, IPin** audio,
                     std::string* error);
// "0x80004005" and, where the system has one, its text.
std::string DescribeResult(HRESULT hr);

class RecordingGraph {
 public:
  explicit RecordingGraph(const RecordOptions& options) : m_options(options) {}
  ~RecordingGraph();
  RecordingGraph(const RecordingGraph&) = delete;
  RecordingGraph& operator=(const RecordingGraph&) = delete;

  // Creates, sets up and connects every filter; a RecordExit with the message in `error`.
  int Build(std::string* error);
  // Runs to EC_COMPLETE, an error or the `interrupt` event (may be null), stops, prints the
  // summary (also after an interrupt).
  int Run(std::string* error, HANDLE interrupt);

 private:
  HRESULT CreateFilter(REFCLSID clsid, const wchar_t* name, IBaseFilter** filter);
  HRESULT Connect(IBaseFilter* from, const wchar_t* fromPin, IBaseFilter* to, const wchar_t* toPin,
                  const char* what, std::string* error);
  HRESULT ConnectSource(std::string* error, int32_t* sourceHeight);
  void PrintProgress(DWORD startTick, bool final);
  bool TakeEvents(int* result, std::string* error);

  void StopEveryFilter();

  RecordOptions m_options;
  IGraphBuilder* m_graph = nullptr;
  IMediaControl* m_control = nullptr;
  IMediaEvent* m_events = nullptr;
  IBaseFilter* m_videoEncoder = nullptr;
  IBaseFilter* m_audioEncoder = nullptr;
  IBaseFilter* m_multiplexer = nullptr;
  IBaseFilter* m_writer = nullptr;
  IBaseFilter* m_liveSource = nullptr;
  IBaseFilter* m_noiseReduction = nullptr;  // with --denoise, between the source and the Video Encoder
  IBaseFilter* m_scaler = nullptr;  // an input AVI of another size than the preset's, first after the source
  IPin* m_videoSource = nullptr;
  IPin* m_audioSource = nullptr;
};
