// The moov box of Mp4Writer, built in memory from the sample tables once both tracks ended.
#include <algorithm>
#include <cmath>

#include "filters/multiplexer/engine/mp4/mp4_descriptors.h"
#include "filters/multiplexer/engine/mp4/mp4_writer.h"
#include "filters/multiplexer/engine/stream_headers.h"

namespace {

constexpr uint32_t kMovieTimescale = 90000;
constexpr uint16_t kLanguageUndetermined = 0x55C4;  // "und", packed ISO 639-2/T
// Largest value a 32-bit field holds. Each header compares its own duration with it and turns to
// version 1 above it.
constexpr uint64_t k32 = 0xFFFFFFFFull;

void WriteUnityMatrix(Mp4BoxBuffer& out) {
  const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t v : m) out.U32(v);
}

// Version 1 carries 64-bit times and durations; version 0 the low 32 bits of the times.
void WriteTimes(Mp4BoxBuffer& out, bool v1, uint64_t created) {
  // v1 has to be the value that chose the version in BeginFull, since a reader takes the field
  // widths from the version.
  if (v1) {
    out.U64(created);
    out.U64(created);
  } else {
    out.U32(static_cast<uint32_t>(created));
    out.U32(static_cast<uint32_t>(created));
  }
}

void WriteDuration(Mp4BoxBuffer& out, bool v1, uint64_t duration) {
  if (v1) out.U64(duration);
  else out.U32(static_cast<uint32_t>(duration));
}

void WriteHandler(Mp4BoxBuffer& out, const char* type, const char* name) {
  const size_t box = out.BeginFull("hdlr", 0, 0);
  out.U32(0);
  out.Tag(type);
  out.Zeros(12);
  for (const char* c = name; *c; ++c) out.U8(static_cast<uint8_t>(*c));
  out.U8(0);
  out.End(box);
}

void WriteDataInformation(Mp4BoxBuffer& out) {
  const size_t dinf = out.Begin("dinf");
  const size_t dref = out.BeginFull("dref", 0, 0);
  out.U32(1);
  const size_t url = out.BeginFull("url ", 0, 1);  // the media data is in this file
  out.End(url);
  out.End(dref);
  out.End(dinf);
}

}  // namespace

// In units of 1/rateNum_ second, with rateDen_ per frame: at 30000/1001, 300 frames add up to
// 300300.
uint64_t Mp4Writer::VideoMediaDuration() const {
  uint64_t d = 0;
  for (const Sample& s : tracks_[1].Samples) d += s.Delta;
  return d;
}

uint64_t Mp4Writer::AudioMediaDuration() const {
  uint64_t d = 0;
  for (const Sample& s : tracks_[0].Samples) d += s.Delta;
  return d;
}

// Converts a duration to the movie timescale, rounded to nearest. One AAC frame of 1024 at 44100
// Hz gives (92160000 + 22050) / 44100 = 2090, where truncation would give 2089. A timescale of 0
// answers 0 instead of dividing.
uint64_t Mp4Writer::MovieDuration(uint64_t media, uint32_t timescale) const {
  return timescale == 0 ? 0 : (media * kMovieTimescale + timescale / 2) / timescale;
}

// Lays out mvhd and then the tracks that have samples; the movie lasts as long as the longer of
// them. Here and in the methods below, End has to come right after the last byte of its box, since
// the size is taken from the buffer's length at that moment.
void Mp4Writer::WriteMovie(Mp4BoxBuffer& out) const {
  const bool video = !tracks_[1].Samples.empty();
  const bool audio = !tracks_[0].Samples.empty();
  uint64_t duration = 0;
  if (video) duration = MovieDuration(VideoMediaDuration(), rateNum_);
  if (audio) duration = std::max(duration, MovieDuration(AudioMediaDuration(), AudioRate()));
  const size_t moov = out.Begin("moov");
  const bool v1 = duration > k32;
  const size_t mvhd = out.BeginFull("mvhd", v1 ? 1 : 0, 0);
  WriteTimes(out, v1, created_);
  out.U32(kMovieTimescale);
  WriteDuration(out, v1, duration);
  out.U32(0x00010000);  // rate 1.0
  out.U16(0x0100);      // volume 1.0
  out.Zeros(10);
  WriteUnityMatrix(out);
  out.Zeros(24);
  // Next free track ID: 3 with both tracks, 2 with one.
  out.U32((video ? 1 : 0) + (audio ? 1 : 0) + 1);
  out.End(mvhd);
  if (video) WriteVideoTrack(out, 1);
  if (audio) WriteAudioTrack(out, video ? 2 : 1);
  out.End(moov);
}

// duration is in movie timescale units here, while mdhd takes the track's own, so their versions
// can differ: 20 hours of 48000 Hz audio are 6480000000 units here, which needs version 1, but
// 3456000000 in mdhd, which does not.
void Mp4Writer::WriteTrackHeader(Mp4BoxBuffer& out, uint32_t trackId, uint64_t duration,
                                 bool audio) const {
  const bool v1 = duration > k32;
  const size_t tkhd = out.BeginFull("tkhd", v1 ? 1 : 0, 7);  // enabled, in movie, in preview
  WriteTimes(out, v1, created_);
  out.U32(trackId);
  out.U32(0);
  WriteDuration(out, v1, duration);
  out.Zeros(8);
  out.U16(0);  // layer
  out.U16(0);  // alternate group
  out.U16(audio ? 0x0100 : 0);
  out.U16(0);
  WriteUnityMatrix(out);
  out.U32(audio ? 0 : width_ << 16);
  out.U32(audio ? 0 : height_ << 16);
  out.End(tkhd);
}

// One edit that plays the whole track. duration counts in the movie timescale but mediaTime in the
// track's own, so the two cannot be compared or added directly.
void Mp4Writer::WriteEditList(Mp4BoxBuffer& out, uint64_t duration, uint64_t mediaTime) const {
  const size_t edts = out.Begin("edts");
  const bool v1 = duration > k32;
  const size_t elst = out.BeginFull("elst", v1 ? 1 : 0, 0);
  out.U32(1);
  WriteDuration(out, v1, duration);
  WriteDuration(out, v1, mediaTime);
  out.U32(0x00010000);
  out.End(elst);
  out.End(edts);
}

void Mp4Writer::WriteMediaHeader(Mp4BoxBuffer& out, uint32_t timescale, uint64_t duration) const {
  const bool v1 = duration > k32;
  const size_t mdhd = out.BeginFull("mdhd", v1 ? 1 : 0, 0);
  WriteTimes(out, v1, created_);
  out.U32(timescale);
  WriteDuration(out, v1, duration);
  out.U16(kLanguageUndetermined);
  out.U16(0);
  out.End(mdhd);
}

void Mp4Writer::WriteVideoTrack(Mp4BoxBuffer& out, uint32_t trackId) const {
  const uint64_t media = VideoMediaDuration();
  const uint64_t movie = MovieDuration(media, rateNum_);
  const size_t trak = out.Begin("trak");
  WriteTrackHeader(out, trackId, movie, false);
  uint32_t shift = 0;
  // Called for the shift alone; WriteSampleTables runs it again for ctts. Both calls see the same
  // samples, so the edit matches the offsets written there.
  CompositionOffsets(&shift);
  // The presentation begins with the first picture shown, not at the shift.
  if (psp_) WriteEditList(out, movie, shift);
  const size_t mdia = out.Begin("mdia");
  WriteMediaHeader(out, rateNum_, media);
  WriteHandler(out, "vide", "Video Media Handler");
  const size_t minf = out.Begin("minf");
  const size_t vmhd = out.BeginFull("vmhd", 0, 0);
  out.Zeros(8);
  out.End(vmhd);
  WriteDataInformation(out);
  const size_t stbl = out.Begin("stbl");
  const size_t stsd = out.BeginFull("stsd", 0, 0);
  out.U32(1);
  WriteVideoSampleEntry(out);
  out.End(stsd);
  WriteSampleTables(out, tracks_[1], true);
  out.End(stbl);
  out.End(minf);
  out.End(mdia);
  if (psp_) WritePspTrackBox(out);
  out.End(trak);
}

void Mp4Writer::WriteAudioTrack(Mp4BoxBuffer& out, uint32_t trackId) const {
  const uint64_t media = AudioMediaDuration();
  const uint64_t movie = MovieDuration(media, AudioRate());
  const size_t trak = out.Begin("trak");
  WriteTrackHeader(out, trackId, movie, true);
  if (psp_) WriteEditList(out, movie, 0);
  const size_t mdia = out.Begin("mdia");
  WriteMediaHeader(out, AudioRate(), media);
  WriteHandler(out, "soun", "Sound Media Handler");
  const size_t minf = out.Begin("minf");
  const size_t smhd = out.BeginFull("smhd", 0, 0);
  out.U32(0);
  out.End(smhd);
  WriteDataInformation(out);
  const size_t stbl = out.Begin("stbl");
  const size_t stsd = out.BeginFull("stsd", 0, 0);
  out.U32(1);
  WriteAudioSampleEntry(out);
  out.End(stsd);
  WriteSampleTables(out, tracks_[0], false);
  out.End(stbl);
  out.End(minf);
  out.End(mdia);
  if (psp_) WritePspTrackBox(out);
  out.End(trak);
}

// setup_, vbvBytes_ and the parameter sets in h264_ are gathered while the video passes through,
// so this has to run after the samples have been processed.
void Mp4Writer::WriteVideoSampleEntry(Mp4BoxBuffer& out) const {
  const char* type = videoType_ == kVideoStreamH264  ? "avc1"
                     : videoType_ == kVideoStreamMpeg4 ? "mp4v"
                     : videoType_ == kVideoStreamVc1   ? "wmv "
                                                       : "mpeg";
  const size_t entry = out.Begin(type);
  out.Zeros(6);
  out.U16(1);  // data_reference_index
  out.Zeros(16);
  out.U16(width_);
  out.U16(height_);
  // 72 pixels per inch in 16.16 fixed point. Non-square pixels are expressed by moving it away
  // from the vertical value: 720x576 shown at 4:3 gives 72 * (720 * 3) / (576 * 4) = 67.5. Without
  // a usable aspect or size it stays at 72, meaning square pixels.
  uint32_t horizontal = 0x00480000;
  if (aspectX_ > 0 && aspectY_ > 0 && width_ > 0 && height_ > 0)
    horizontal = static_cast<uint32_t>(std::lround(4718592.0 * (double(width_) * aspectY_) /
                                                   (double(height_) * aspectX_)));
  out.U32(horizontal);
  out.U32(0x00480000);
  out.U32(0);
  out.U16(1);  // frame_count
  uint8_t name[32] = {};
  if (videoType_ == kVideoStreamH264) {
    const char text[] = "AVC Coding";
    name[0] = 10;
    for (int i = 0; i < 10; ++i) name[1 + i] = static_cast<uint8_t>(text[i]);
  }
  out.Bytes(name, 32);
  out.U16(0x0018);
  out.U16(0xFFFF);
  if (videoType_ == kVideoStreamMpeg4) {
    EsDescriptorFields f{};
    f.ObjectType = 0x20;
    f.StreamType = 0x11;
    f.BufferSize = vbvBytes_;
    f.MaxBitrate = params_->VideoFormat ? params_->VideoFormat->BitRate : 0;
    f.AvgBitrate = 0;
    f.DecoderSpecific = setup_;
    WriteEsds(out, f);
  } else if (videoType_ == kVideoStreamH264) {
    const std::vector<uint8_t>& sps = h264_.Sps();
    const std::vector<uint8_t>& pps = h264_.Pps();
    const size_t avcc = out.Begin("avcC");
    out.U8(1);
    // Profile, compatibility flags and level, which follow the NAL header byte of the sequence
    // parameter set. A set that is too short gives zeros, so the fields keep their places.
    for (size_t i = 1; i <= 3; ++i) out.U8(i < sps.size() ? sps[i] : 0);
    out.U8(0xFF);  // 4-byte NAL lengths
    out.U8(0xE1);  // one sequence parameter set
    out.U16(static_cast<uint32_t>(sps.size()));
    out.Bytes(sps);
    out.U8(1);
    out.U16(static_cast<uint32_t>(pps.size()));
    out.Bytes(pps);
    out.End(avcc);
  }
  out.End(entry);
}

void Mp4Writer::WriteAudioSampleEntry(Mp4BoxBuffer& out) const {
  const MuxAudioInfo* a = params_->AudioFormat;
  const uint32_t kind = params_->AudioKind;
  // mpegLayer3_ was read from the first audio sample in ProcessAudio.
  const bool layer3 = kind == kMuxAudioMpeg && mpegLayer3_;
  size_t entry;
  if (kind == kMuxAudioLpcm) {
    entry = out.Begin("twos");
  } else if (kind == kMuxAudioAac) {
    entry = out.Begin("mp4a");
  } else if (layer3) {
    entry = out.Begin(".mp3");
  } else {
    uint32_t tag = a ? a->FormatTag : 0;
    if (tag == 0) tag = kind == kMuxAudioAc3 ? 0x2000 : kind == kMuxAudioMpeg ? 0x50 : 0;
    // Does by hand what Begin does, because the last two bytes of this type are a binary format
    // tag: 0x2000 gives 'm' 's' 0x20 0x00. End fills in the zero size as usual.
    entry = out.Size();
    out.U32(0);
    out.U8('m');
    out.U8('s');
    out.U16(tag);
  }
  out.Zeros(6);
  out.U16(1);
  out.Zeros(8);
  out.U16(AudioChannels());
  out.U16(16);
  out.U32(0);
  out.U32(AudioRate() << 16);
  if (kind == kMuxAudioAac) {
    const uint32_t bitRate = a ? a->BitRate : 0;
    EsDescriptorFields f{};
    f.ObjectType = 0x40;
    f.StreamType = 0x15;
    f.BufferSize = 768 * AudioChannels();
    f.MaxBitrate = f.AvgBitrate = bitRate;
    f.DecoderSpecific = AacAudioSpecificConfig(AudioChannels(), AudioRate());
    WriteEsds(out, f);
  }
  out.End(entry);
}

// Gives each video sample its display time less its decode time, in rateNum_ units, raised so that
// none is negative. Decode order I P B B with display positions 0 3 1 2 and rateDen_ 1: raw values
// 0 2 -1 -1, offsets 1 3 0 0, shift 1. Adding the decode positions 0 1 2 3 gives 1 4 2 3, the
// display order one frame late.
std::vector<uint32_t> Mp4Writer::CompositionOffsets(uint32_t* shift) const {
  *shift = 0;
  const std::vector<Sample>& s = tracks_[1].Samples;
  if (s.empty() || rateNum_ == 0) return {};
  double first = s[0].Time;
  for (const Sample& x : s) first = std::min(first, x.Time);
  // Offsets in whole frames: presentation position less decode position.
  std::vector<int64_t> raw(s.size());
  int64_t lowest = 0;
  bool reordered = false;
  for (size_t k = 0; k < s.size(); ++k) {
    // Rounding to whole frames absorbs small inaccuracies in the times, which would otherwise
    // break up the runs in ctts.
    const int64_t shown = std::llround((s[k].Time - first) * rateNum_ / rateDen_);
    raw[k] = (shown - static_cast<int64_t>(k)) * rateDen_;
    lowest = std::min(lowest, raw[k]);
    // Any difference counts, so a gap in the times also produces a table: display positions 0 1 3
    // give raw values 0 0 1.
    reordered = reordered || raw[k] != raw[0];
  }
  if (!reordered) return {};
  *shift = static_cast<uint32_t>(-lowest);
  std::vector<uint32_t> offsets(s.size());
  for (size_t k = 0; k < s.size(); ++k) offsets[k] = static_cast<uint32_t>(raw[k] - lowest);
  return offsets;
}

// Derives the tables from track.Samples, whose order is both decode order and file order. Runs are
// collected in a side buffer because the entry count comes before the entries.
void Mp4Writer::WriteSampleTables(Mp4BoxBuffer& out, const Track& track, bool video) const {
  const std::vector<Sample>& s = track.Samples;
  // stts: runs of equal deltas.
  {
    Mp4BoxBuffer runs;
    uint32_t entries = 0;
    for (size_t i = 0; i < s.size();) {
      // s[i] equals itself, so j ends above i and the outer loop moves on. 500 samples of equal
      // length become one entry (500, delta).
      size_t j = i;
      while (j < s.size() && s[j].Delta == s[i].Delta) ++j;
      runs.U32(static_cast<uint32_t>(j - i));
      runs.U32(s[i].Delta);
      ++entries;
      i = j;
    }
    const size_t stts = out.BeginFull("stts", 0, 0);
    out.U32(entries);
    out.Bytes(runs.Data());
    out.End(stts);
  }
  // ctts: B pictures are stored after the anchor they are shown before.
  if (video) {
    uint32_t shift = 0;
    const std::vector<uint32_t> offsets = CompositionOffsets(&shift);
    if (!offsets.empty()) {
      Mp4BoxBuffer runs;
      uint32_t entries = 0;
      for (size_t i = 0; i < offsets.size();) {
        size_t j = i;
        while (j < offsets.size() && offsets[j] == offsets[i]) ++j;
        runs.U32(static_cast<uint32_t>(j - i));
        runs.U32(offsets[i]);
        ++entries;
        i = j;
      }
      const size_t ctts = out.BeginFull("ctts", 0, 0);
      out.U32(entries);
      out.Bytes(runs.Data());
      out.End(ctts);
    }
  }
  // Chunks: samples that follow each other in the file; a video I picture opens one too.
  std::vector<uint64_t> chunkOffsets;
  std::vector<uint32_t> chunkSamples;
  for (size_t i = 0; i < s.size(); ++i) {
    // The i == 0 test comes first, which keeps s[i - 1] in range and gives back() below an element
    // to count in. Data of the other track in between breaks the adjacency: after offset 1000 with
    // size 200, a sample at 1200 stays in the chunk and one at 1500 opens a new one.
    const bool starts = i == 0 || (video && s[i].Sync) ||
                        s[i].Offset != s[i - 1].Offset + s[i - 1].Size;
    if (starts) {
      chunkOffsets.push_back(s[i].Offset);
      chunkSamples.push_back(0);
    }
    ++chunkSamples.back();
  }
  {
    Mp4BoxBuffer entries;
    uint32_t count = 0, last = 0;
    for (size_t c = 0; c < chunkSamples.size(); ++c) {
      // An entry stands until the next one, so a chunk with the same count as the one before is
      // left out: counts 3 3 2 give (1, 3) and (3, 2), with chunk numbers starting at 1.
      if (c > 0 && chunkSamples[c] == last) continue;
      entries.U32(static_cast<uint32_t>(c + 1));
      entries.U32(chunkSamples[c]);
      entries.U32(1);
      last = chunkSamples[c];
      ++count;
    }
    const size_t stsc = out.BeginFull("stsc", 0, 0);
    out.U32(count);
    out.Bytes(entries.Data());
    out.End(stsc);
  }
  {
    // Audio samples of one size are stored as that size with no list. A 0 in that field tells a
    // reader that the list follows; video always has the list.
    bool equal = !video && !s.empty();
    for (const Sample& x : s) equal = equal && x.Size == s[0].Size;
    const size_t stsz = out.BeginFull("stsz", 0, 0);
    out.U32(equal ? s[0].Size : 0);
    out.U32(static_cast<uint32_t>(s.size()));
    if (!equal)
      for (const Sample& x : s) out.U32(x.Size);
    out.End(stsz);
  }
  {
    // Offsets grow with each sample, so the last chunk decides for all of them whether 32 bits are
    // enough.
    const bool wide = !chunkOffsets.empty() && chunkOffsets.back() > k32;
    const size_t stco = out.BeginFull(wide ? "co64" : "stco", 0, 0);
    out.U32(static_cast<uint32_t>(chunkOffsets.size()));
    for (uint64_t o : chunkOffsets) {
      if (wide) out.U64(o);
      else out.U32(static_cast<uint32_t>(o));
    }
    out.End(stco);
  }
  if (video) {
    uint32_t sync = 0;
    for (const Sample& x : s) sync += x.Sync ? 1 : 0;
    // Without stss a reader takes every sample for a sync sample, so the table can go when all of
    // them are.
    if (sync > 0 && sync < s.size()) {
      const size_t stss = out.BeginFull("stss", 0, 0);
      out.U32(sync);
      for (size_t i = 0; i < s.size(); ++i)
        if (s[i].Sync) out.U32(static_cast<uint32_t>(i + 1));
      out.End(stss);
    }
  }
}

void Mp4Writer::WritePspTrackBox(Mp4BoxBuffer& out) const {
  static const uint8_t kType[16] = {0x55, 0x53, 0x4D, 0x54, 0x21, 0xD2, 0x4F, 0xCE,
                                    0xBB, 0x88, 0x69, 0x5C, 0xFA, 0xC9, 0xC7, 0x40};
  const size_t box = out.Begin("uuid");
  out.Bytes(kType, 16);
  const uint32_t body[7] = {0x0000001C, 0x4D544454 /* MTDT */, 0x00010012, 0x0000000A,
                            0x55C40000, 0x00000001, 0};
  for (uint32_t v : body) out.U32(v);
  out.End(box);
}

// Built by Start before any sample is seen, so it rests on the format parameters alone, with
// fallbacks where they are absent. Finish puts the same bytes into the rewritten header.
std::vector<uint8_t> Mp4Writer::BuildProfileBox() const {
  static const uint8_t kType[16] = {0x50, 0x52, 0x4F, 0x46, 0x21, 0xD2, 0x4F, 0xCE,
                                    0xBB, 0x88, 0x69, 0x5C, 0xFA, 0xC9, 0xC7, 0x40};
  const MuxAudioInfo* a = params_->AudioFormat;
  const MuxVideoInfo* v = params_->VideoFormat;
  const uint32_t audioKbit = a ? a->BitRate / 1000 : 0;
  const uint32_t videoKbit = v ? v->BitRate / 1000 : 0;
  const uint32_t rate = a && a->SamplesPerSec ? a->SamplesPerSec : 48000;
  const double fps = v && v->FrameRateDen ? double(v->FrameRateNum) / v->FrameRateDen : 0;
  // 16.16 fixed point: 25 frames per second become 0x00190000, an unknown rate 0.
  const uint32_t fps16 = static_cast<uint32_t>(std::lround(fps * 65536));
  Mp4BoxBuffer out;
  const size_t box = out.Begin("uuid");
  out.Bytes(kType, 16);
  out.U32(0);
  out.U32(3);
  const size_t fprf = out.Begin("FPRF");
  out.Zeros(12);
  out.End(fprf);
  const size_t aprf = out.Begin("APRF");
  out.U32(0);
  out.U32(2);
  out.Tag("mp4a");
  out.U32(0x0000020F);
  out.U32(0);
  out.U32(audioKbit);
  out.U32(audioKbit);
  out.U32(rate);
  out.U32(2);
  out.End(aprf);
  const size_t vprf = out.Begin("VPRF");
  out.U32(0);
  out.U32(1);
  out.Tag("mp4v");
  out.U32(0x00000103);
  out.U32(0);
  out.U32(videoKbit);
  out.U32(videoKbit);
  out.U32(fps16);
  out.U32(fps16);
  // Width in the upper half, height in the lower: 480x272 is 0x01E00110.
  out.U32(((v ? v->Width : 0) << 16) + (v ? v->Height : 0));
  out.U32(0x00010001);
  out.End(vprf);
  out.End(box);
  return out.Data();
}
