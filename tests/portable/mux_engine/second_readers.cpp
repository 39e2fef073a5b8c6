/*
 * Runs GStreamer and mkvmerge as shell commands and boils their output down to text a test can
 * compare or print. The two availability checks are meant to be asked first, since the other
 * functions run their tool without looking for it.
 */
#include "tests/portable/mux_engine/second_readers.h"

#include "tests/portable/mux_engine/peer_tools.h"

bool HaveGstLaunch() {
  // The static keeps the answer for the whole process, so the tools are started once only.
  // Inspecting the elements also proves that their plugins are installed.
  static const bool have = RunCommand("gst-inspect-1.0 qtdemux > /dev/null 2>&1") == 0 &&
                           RunCommand("gst-inspect-1.0 avidemux > /dev/null 2>&1") == 0;
  return have;
}

bool HaveMkvmerge() {
  static const bool have = RunCommand("mkvmerge --version > /dev/null 2>&1") == 0;
  return have;
}

std::string GstDemuxProblems(const std::string& path, const std::string& demuxer, bool video,
                             bool audio) {
  std::string pipeline = "filesrc location=\"" + path + "\" ! " + demuxer + " name=d";
  // With sync=false the sink does not wait for the time stamps, so the file runs through faster
  // than real time.
  if (video) pipeline += " d.video_0 ! queue ! fakesink sync=false";
  if (audio) pipeline += " d.audio_0 ! queue ! fakesink sync=false";
  std::string out;
  // A track the demuxer does not offer would leave the pipeline waiting: the timeout ends it.
  const int rc = RunCommand("timeout 60 gst-launch-1.0 " + pipeline + " 2>&1", &out);
  std::string problems;
  for (const auto& f : SplitLines(out, '\n')) {
    const std::string& line = f[0];
    if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos)
      problems += line + "\n";
  }
  // A run cut off by the timeout shows up here and below, as timeout then exits with 124.
  if (out.find("Got EOS from element") == std::string::npos) problems += "no end of stream\n";
  if (rc != 0) problems += "exit status " + std::to_string(rc) + "\n";
  return problems;
}

std::string MkvmergeIdentify(const std::string& path) {
  std::string out;
  RunCommand("mkvmerge --identify \"" + path + "\" 2>&1", &out);
  const std::string prefix = "File '" + path + "': ";
  // Output that does not begin with the file name, such as an error message, is kept.
  if (out.rfind(prefix, 0) == 0) out.erase(0, prefix.size());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
