#pragma once
#include <string>

// Readers other than ffmpeg, for the containers: GStreamer's demuxers (through gst-launch-1.0)
// and mkvmerge's identification. Tests skip a reader that is not installed.
bool HaveGstLaunch();
bool HaveMkvmerge();
// Demuxes the file with the GStreamer element demuxer ("qtdemux", "avidemux") into fake sinks,
// one per track present, to the end: empty when that went cleanly, else what gst-launch said.
std::string GstDemuxProblems(const std::string& path, const std::string& demuxer, bool video,
                             bool audio);
// mkvmerge --identify without the file name: "container: ...", then one line per track.
std::string MkvmergeIdentify(const std::string& path);
