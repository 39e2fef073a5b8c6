#include "tests/portable/mux_engine/pstd_checker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "filters/multiplexer/engine/audio_tables.h"
#include "tests/portable/mux_engine/mux_test_support.h"

namespace {

constexpr double kSystemClock = 27000000.0;
// Time stamps are whole 90 kHz ticks and SCRs whole 27 MHz ticks: a unit counts as late only
// beyond the rounding of both.
constexpr double kLateTolerance = 2.0 / 90000.0;

struct AccessUnit {
  uint64_t Start = 0;    // in the stream's elementary bytes
  uint64_t End = 0;
  uint64_t Picture = 0;  // video: the picture start code (an access unit commences there)
  double Period = 0;     // seconds one unit lasts, for units without a time stamp
  bool Stamped = false;
  double Decode = 0;
};

double FramePeriod(uint32_t frameRateCode) {
  static const double kRates[] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  return frameRateCode >= 1 && frameRateCode <= 8 ? 1.0 / kRates[frameRateCode] : 0.04;
}

// Pictures of MPEG-1/2 video, each with the sequence and group headers in front of it.
std::vector<AccessUnit> VideoUnits(const std::vector<uint8_t>& es) {
  std::vector<AccessUnit> units;
  double period = 0.04;
  int64_t headers = -1;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i + 2] > 1) {
      i += 2;
      continue;
    }
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const uint8_t code = es[i + 3];
    if (code == 0xB3 || code == 0xB8) {
      if (code == 0xB3 && i + 7 < es.size()) period = FramePeriod(es[i + 7] & 0x0F);
      if (headers < 0) headers = static_cast<int64_t>(i);
    } else if (code == 0x00) {
      AccessUnit u;
      u.Start = headers >= 0 ? static_cast<uint64_t>(headers) : i;
      u.Picture = i;
      u.Period = period;
      if (!units.empty()) units.back().End = u.Start;
      units.push_back(u);
      headers = -1;
    }
  }
  if (!units.empty()) {
    units.front().Start = 0;
    units.back().End = es.size();
  }
  return units;
}

// Frames of MPEG audio (stream 0xC0), AC-3 (0xBD, substream 0x80) or LPCM (0xBD, 0xA0).
std::vector<AccessUnit> AudioUnits(const std::vector<uint8_t>& es, uint32_t substream,
                                   uint32_t lpcmBytesPerSecond) {
  std::vector<AccessUnit> units;
  if ((substream & 0xF8) == 0xA0) {
    const uint64_t frame = std::max<uint32_t>(lpcmBytesPerSecond / 600, 1);
    for (uint64_t o = 0; o < es.size(); o += frame) {
      AccessUnit u;
      u.Start = u.Picture = o;
      u.End = std::min<uint64_t>(o + frame, es.size());
      u.Period = 1.0 / 600;
      units.push_back(u);
    }
    return units;
  }
  const bool ac3 = (substream & 0xF8) == 0x80;
  size_t i = 0;
  while (i + 5 <= es.size()) {
    uint32_t length = 0;
    double period = 0;
    if (ac3 && es[i] == 0x0B && es[i + 1] == 0x77) {
      const uint32_t fscod = es[i + 4] >> 6;
      length = Ac3FrameBytes(fscod, es[i + 4] & 0x3F);
      if (length > 0) period = 1536.0 / Ac3SampleRate(fscod);
    } else if (!ac3 && es[i] == 0xFF && (es[i + 1] & 0xE0) == 0xE0) {
      const bool mpeg1 = (es[i + 1] & 0x08) != 0;
      const uint32_t layer = 4 - ((es[i + 1] >> 1) & 3);
      const uint32_t rate = MpegAudioSampleRate(mpeg1, (es[i + 2] >> 2) & 3);
      if (layer <= 3 && rate > 0) {
        length = MpegAudioFrameLength(mpeg1, layer, MpegAudioBitRateKbps(mpeg1, layer, es[i + 2] >> 4),
                                      rate, (es[i + 2] & 0x02) != 0);
        period = static_cast<double>(MpegAudioSamplesPerFrame(mpeg1, layer)) / rate;
      }
    }
    if (length == 0) {
      ++i;  // not a frame header: bytes that belong to the frame before
      continue;
    }
    AccessUnit u;
    u.Start = u.Picture = i;
    u.Period = period;
    if (!units.empty()) units.back().End = i;
    units.push_back(u);
    i += length;
  }
  if (!units.empty()) {
    units.front().Start = 0;
    units.back().End = es.size();
  }
  return units;
}

// One stream's packets with the arrival time of their first payload byte and their byte rate.
struct Arrival {
  uint64_t EsOffset;
  uint32_t Length;
  double First;     // arrival of the first payload byte
  double PerByte;   // seconds per byte at the pack's mux rate
};

double ArrivalOf(const std::vector<Arrival>& arrivals, uint64_t esOffset) {
  auto it = std::upper_bound(arrivals.begin(), arrivals.end(), esOffset,
                             [](uint64_t o, const Arrival& a) { return o < a.EsOffset; });
  if (it == arrivals.begin()) return arrivals.empty() ? 0 : arrivals.front().First;
  --it;
  return it->First + static_cast<double>(esOffset - it->EsOffset) * it->PerByte;
}

// Bytes of the stream arrived by time t (those arriving at t included).
double ArrivedBy(const std::vector<Arrival>& arrivals, double t) {
  auto it = std::upper_bound(arrivals.begin(), arrivals.end(), t,
                             [](double time, const Arrival& a) { return time < a.First; });
  if (it == arrivals.begin()) return 0;
  --it;
  const double within = std::min<double>(it->Length, std::floor((t - it->First) / it->PerByte + 1e-6) + 1);
  return static_cast<double>(it->EsOffset) + within;
}

PstdStream Simulate(uint32_t id, const ProgramStreamReader& r, std::vector<AccessUnit> units,
                    uint64_t bound) {
  PstdStream s;
  s.StreamId = id;
  s.BoundBytes = bound;
  std::vector<Arrival> arrivals;
  std::vector<const PesRecord*> packets;
  for (const PesRecord& p : r.Pes) {
    if (p.StreamId != id) continue;
    const PackRecord& pack = r.Packs[p.PackIndex];
    const double perByte = 1.0 / (static_cast<double>(pack.MuxRate) * 50);
    // i': the byte of the pack header that holds the last bit of the SCR base.
    const double first = pack.Scr / kSystemClock +
                         (static_cast<double>(p.FileOffset) - static_cast<double>(pack.Offset + 8)) * perByte;
    if (p.PayloadLength > 0) arrivals.push_back({p.StreamOffset, p.PayloadLength, first, perByte});
    if (p.HasStd) s.BufferBytes = std::max<uint64_t>(s.BufferBytes, p.StdBytes);
    packets.push_back(&p);
  }
  // A time stamp belongs to the first unit that commences in its packet (for video at its
  // picture start code, or at the headers the engine keeps with the picture).
  size_t next = 0;
  for (const PesRecord* p : packets) {
    const uint64_t begin = p->StreamOffset, end = p->StreamOffset + p->PayloadLength;
    while (next < units.size() && units[next].Picture < begin && units[next].Start < begin) ++next;
    if (!p->HasPts) continue;
    for (size_t k = next; k < units.size() && units[k].Start < end; ++k) {
      const bool commences = (units[k].Start >= begin) || (units[k].Picture >= begin && units[k].Picture < end);
      if (!commences || units[k].Stamped) continue;
      units[k].Stamped = true;
      units[k].Decode = (p->HasDts ? p->Dts : p->Pts) / 90000.0;
      break;
    }
  }
  // Units without a stamp decode one period after the unit before; those before the first
  // stamp one period before the unit after.
  size_t firstStamped = units.size();
  for (size_t k = 0; k < units.size() && firstStamped == units.size(); ++k)
    if (units[k].Stamped) firstStamped = k;
  if (firstStamped == units.size() || arrivals.empty()) return s;
  for (size_t k = firstStamped; k-- > 0;) units[k].Decode = units[k + 1].Decode - units[k].Period;
  for (size_t k = firstStamped + 1; k < units.size(); ++k)
    if (!units[k].Stamped) units[k].Decode = units[k - 1].Decode + units[k - 1].Period;

  s.AccessUnits = static_cast<uint32_t>(units.size());
  // Underflow: the last byte of each unit must be there at its decoding time.
  for (const AccessUnit& u : units) {
    const double late = ArrivalOf(arrivals, u.End - 1) - u.Decode;
    if (late > kLateTolerance) {
      if (s.LateUnits++ == 0) s.FirstLateTime = u.Decode;
      s.WorstLateness = std::max(s.WorstLateness, late);
    }
  }
  // Occupancy peaks at the end of an arrival or just before a removal.
  std::vector<std::pair<double, uint64_t>> removals;  // decoding time, bytes removed by then
  std::vector<AccessUnit> byTime = units;
  std::sort(byTime.begin(), byTime.end(),
            [](const AccessUnit& a, const AccessUnit& b) { return a.Decode < b.Decode; });
  uint64_t removed = 0;
  for (const AccessUnit& u : byTime) {
    removed += u.End - u.Start;
    removals.push_back({u.Decode, removed});
  }
  auto removedBefore = [&](double t, bool atTimeToo) {
    auto it = atTimeToo ? std::upper_bound(removals.begin(), removals.end(), std::make_pair(t, UINT64_MAX))
                        : std::lower_bound(removals.begin(), removals.end(), std::make_pair(t, uint64_t{0}));
    return it == removals.begin() ? uint64_t{0} : (it - 1)->second;
  };
  auto note = [&](double occupancy, double t) {
    if (occupancy > static_cast<double>(s.PeakBytes)) {
      s.PeakBytes = static_cast<uint64_t>(occupancy);
      s.PeakTime = t;
    }
  };
  for (const Arrival& a : arrivals) {
    const double t = a.First + (a.Length - 1) * a.PerByte;
    note(static_cast<double>(a.EsOffset + a.Length) - static_cast<double>(removedBefore(t, true)), t);
  }
  for (const auto& removal : removals)
    note(ArrivedBy(arrivals, removal.first) - static_cast<double>(removedBefore(removal.first, false)),
         removal.first);
  return s;
}

}  // namespace

const PstdStream* PstdReport::Find(uint32_t streamId) const {
  for (const PstdStream& s : Streams)
    if (s.StreamId == streamId) return &s;
  return nullptr;
}

PstdReport CheckProgramStreamBuffers(const std::vector<uint8_t>& stream, uint32_t lpcmBytesPerSecond) {
  PstdReport report;
  const ProgramStreamReader r(stream);
  report.Error = r.Error;
  if (!r.Error.empty()) return report;
  for (size_t p = 1; p < r.Packs.size(); ++p) {
    const PackRecord& before = r.Packs[p - 1];
    const double lastByte = before.Scr / kSystemClock +
                            (static_cast<double>(r.Packs[p].Offset) - 1 - static_cast<double>(before.Offset + 8)) /
                                (static_cast<double>(before.MuxRate) * 50);
    const double firstByte = r.Packs[p].Scr / kSystemClock - 8.0 / (static_cast<double>(r.Packs[p].MuxRate) * 50);
    // An MPEG-1 pack header carries the SCR in 90 kHz units only.
    const double rounding = (r.Packs[p].Mpeg2 ? 2.0 : 302.0) / kSystemClock;
    if (firstByte + rounding < lastByte) ++report.EarlyPacks;
  }
  auto bound = [&](std::initializer_list<uint32_t> ids) -> uint64_t {
    for (uint32_t id : ids) {
      auto it = r.BufferBounds.find(id);
      if (it != r.BufferBounds.end()) return it->second;
    }
    return 0;
  };
  bool video = false, mpegAudio = false, privateAudio = false;
  uint32_t substream = 0;
  for (const PesRecord& p : r.Pes) {
    video |= p.StreamId == 0xE0;
    mpegAudio |= p.StreamId == 0xC0;
    if (p.StreamId == 0xBD) {
      privateAudio = true;
      substream = p.SubstreamId;
    }
  }
  if (video) report.Streams.push_back(Simulate(0xE0, r, VideoUnits(r.Video), bound({0xE0, 0xB9})));
  if (mpegAudio)
    report.Streams.push_back(Simulate(0xC0, r, AudioUnits(r.Audio, 0, lpcmBytesPerSecond), bound({0xC0, 0xB8})));
  if (privateAudio)
    report.Streams.push_back(
        Simulate(0xBD, r, AudioUnits(r.Audio, substream, lpcmBytesPerSecond), bound({0xBD, 0xB8, 0xC0})));
  return report;
}

std::string Describe(const PstdReport& report) {
  std::string text = report.Error.empty() ? "" : "error: " + report.Error + "; ";
  char line[256];
  for (const PstdStream& s : report.Streams) {
    std::snprintf(line, sizeof(line),
                  "stream %02X: peak %llu of %llu bytes (bound %llu) at %.3f s, %u of %u units late "
                  "(worst %.4f s, first at %.3f s); ",
                  s.StreamId, static_cast<unsigned long long>(s.PeakBytes),
                  static_cast<unsigned long long>(s.BufferBytes), static_cast<unsigned long long>(s.BoundBytes),
                  s.PeakTime, s.LateUnits, s.AccessUnits, s.WorstLateness, s.FirstLateTime);
    text += line;
  }
  std::snprintf(line, sizeof(line), "%u packs with an early SCR", report.EarlyPacks);
  return text + line;
}

bool BuffersHold(const PstdReport& report, std::string* description) {
  bool ok = report.Error.empty() && report.EarlyPacks == 0 && !report.Streams.empty();
  for (const PstdStream& s : report.Streams) {
    ok = ok && s.AccessUnits > 0 && s.LateUnits == 0 && s.BufferBytes > 0 && s.PeakBytes <= s.BufferBytes &&
         (s.BoundBytes == 0 || s.BufferBytes <= s.BoundBytes);
  }
  if (description) *description = Describe(report);
  return ok;
}
