/*
 * Decodes a coded file to raw pictures with ffmpeg and measures PSNR between decoded and source
 * pictures with the same index. Squared errors and sample counts are added up first and turned
 * into dB by PsnrOf at the end, both per picture and for the clip.
 */
#include "tests/portable/encoder_core/paired_psnr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

double SquaredError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  return sum;
}

// No samples give 0 and no error gives 100, which keeps the logarithm finite. An error of 1 per
// sample gives about 48.13 dB.
double PsnrOf(double squaredError, double samples) {
  if (samples <= 0) return 0;
  if (squaredError <= 0) return 100;
  return 10 * std::log10(255.0 * 255.0 * samples / squaredError);
}

// Luma PSNR over the first n decoded pictures with picture i against source picture i + shift.
double ShiftedLuma(const std::vector<YuvPicture>& decoded, const std::vector<YuvPicture>& source, size_t n,
                   int shift) {
  double error = 0, samples = 0;
  for (size_t i = 0; i < n; ++i) {
    const long long j = static_cast<long long>(i) + shift;
    // A picture whose shifted partner does not exist adds neither error nor samples: with shift -1
    // that is picture 0.
    if (j < 0 || j >= static_cast<long long>(source.size())) continue;
    error += SquaredError(decoded[i].y, source[static_cast<size_t>(j)].y);
    samples += static_cast<double>(decoded[i].y.size());
  }
  return PsnrOf(error, samples);
}

}  // namespace

std::vector<YuvPicture> DecodePictures(const std::string& path, int32_t width, int32_t height,
                                       std::string* errors, const std::string& inputOptions) {
  const std::string out = TempPath("paired_decoded.yuv");
  const int status = RunCommand("ffmpeg -nostdin -v error -xerror -y " + inputOptions + " -i " + path +
                                    " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + out,
                                errors);
  std::vector<YuvPicture> pictures;
  if (status == 0) pictures = SplitYuv420Pictures(ReadFile(out), width, height);
  // The raw file is removed whether or not ffmpeg succeeded.
  std::remove(out.c_str());
  return pictures;
}

PairedPsnr MeasurePairedPsnr(const std::vector<YuvPicture>& decoded, const std::vector<YuvPicture>& source) {
  PairedPsnr r;
  const size_t n = std::min(decoded.size(), source.size());
  r.pictures = static_cast<int32_t>(n);
  if (n == 0) return r;
  double lumaError = 0, lumaSamples = 0, allError = 0, allSamples = 0;
  // Above the 100 that PsnrOf can return for a perfect picture, so the first picture replaces it.
  // The return for n == 0 comes earlier and leaves zeros.
  r.smallestLuma = r.smallest = 1000;
  for (size_t i = 0; i < n; ++i) {
    const YuvPicture& d = decoded[i];
    const YuvPicture& s = source[i];
    const double y = SquaredError(d.y, s.y);
    const double all = y + SquaredError(d.u, s.u) + SquaredError(d.v, s.v);
    const double ySamples = static_cast<double>(d.y.size());
    const double allPictureSamples = ySamples + static_cast<double>(d.u.size() + d.v.size());
    lumaError += y;
    lumaSamples += ySamples;
    allError += all;
    allSamples += allPictureSamples;
    r.smallestLuma = std::min(r.smallestLuma, PsnrOf(y, ySamples));
    r.smallest = std::min(r.smallest, PsnrOf(all, allPictureSamples));
  }
  // Pooled error is not the mean of the dB values: pictures with errors of 1 and 100 per sample
  // give about 31.1 dB, not 38.1.
  r.luma = PsnrOf(lumaError, lumaSamples);
  r.average = PsnrOf(allError, allSamples);
  r.neighbourLuma = std::max(ShiftedLuma(decoded, source, n, -1), ShiftedLuma(decoded, source, n, 1));
  return r;
}
