// The disc forms are accepted by the authoring tools that build discs from them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "filters/multiplexer/engine/mux_engine.h"
#include "tests/portable/mux_engine/mux_test_support.h"
#include "tests/portable/mux_engine/peer_tools.h"

namespace {

// The shell's own lookup exits with 0 only when it can resolve the name, and its output is thrown
// away.
bool ToolPresent(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The file name is fixed because the command lines of both tests name disc.mpg. An empty result
// means the write failed.
std::string WriteStream(const std::string& dir, const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/disc.mpg";
  return WriteFileBytes(path, bytes) ? path : std::string();
}

TEST(DiscAuthoring, VcdimagerAcceptsVideoCdAndSvcd) {
  if (!PeerToolsAvailable() || !ToolPresent("vcdimager")) GTEST_SKIP() << "vcdimager not installed";
  struct Case {
    uint32_t mode;
    PeerStream video;
    const char* type;
  };
  // Each disc type gets its own video form, while both share the 44.1 kHz audio.
  for (const Case& c : {Case{kMuxModeVideoCd, PeerStream::kMpeg1Video, "vcd2"},
                        Case{kMuxModeSvcd, PeerStream::kSvcdVideo, "svcd"}}) {
    const std::vector<uint8_t> ps = MultiplexFiles(c.mode, PeerStreamPath(c.video),
                                                   PeerStreamPath(PeerStream::kCdAudio),
                                                   kMuxAudioMpeg, 44100);
    ASSERT_FALSE(ps.empty());
    const std::string dir = MakeTempDirectory("vcd");
    const std::string path = WriteStream(dir, ps);
    std::string log;
    // The tool runs inside the temporary directory so that the cue sheet and the image land there
    // and go with it; stderr is joined in so that the log holds its messages.
    const int rc = RunCommand("cd \"" + dir + "\" && vcdimager -t " + c.type +
                              " -c disc.cue -b disc.bin disc.mpg 2>&1", &log);
    EXPECT_EQ(rc, 0) << c.type << "\n" << log;
    // The log is searched too, so a run that prints an error and still exits with 0 fails the
    // test.
    EXPECT_EQ(log.find("error"), std::string::npos) << log;
    // EXPECT does not leave the test, so the directory is removed after a failed check as well.
    RunCommand("rm -rf \"" + dir + "\"");
  }
}

TEST(DiscAuthoring, DvdauthorAcceptsTheDvdForm) {
  if (!PeerToolsAvailable() || !ToolPresent("dvdauthor")) GTEST_SKIP() << "dvdauthor not installed";
  struct Case {
    PeerStream audio;
    uint32_t kind;
  };
  // The same video with each of three audio kinds at 48 kHz.
  for (const Case& c : {Case{PeerStream::kMp2Audio, kMuxAudioMpeg}, Case{PeerStream::kAc3Audio, kMuxAudioAc3},
                        Case{PeerStream::kLpcmAudio, kMuxAudioLpcm}}) {
    const std::vector<uint8_t> ps = MultiplexFiles(kMuxModeDvd, PeerStreamPath(PeerStream::kMpeg2Video),
                                                   PeerStreamPath(c.audio), c.kind, 48000, 1);
    ASSERT_FALSE(ps.empty());
    const std::string dir = MakeTempDirectory("dvd");
    WriteStream(dir, ps);
    std::string log;
    // The first call builds the title set and the second, with -T, the table of contents over it,
    // so the order matters. The variable is set twice because such a prefix holds for one command
    // only.
    const int rc = RunCommand("cd \"" + dir + "\" && VIDEO_FORMAT=PAL dvdauthor -o dvd -t disc.mpg 2>&1 && "
                              "VIDEO_FORMAT=PAL dvdauthor -o dvd -T 2>&1", &log);
    EXPECT_EQ(rc, 0) << log;
    EXPECT_EQ(log.find("ERR"), std::string::npos) << log;
    RunCommand("rm -rf \"" + dir + "\"");
  }
}

}  // namespace
