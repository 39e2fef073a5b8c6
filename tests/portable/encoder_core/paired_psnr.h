// Decoded pictures against their sources, paired by index and nothing else. ffmpeg decodes
// to raw 4:2:0 with its frame-rate logic off (no picture repeated or dropped by time stamps),
// and the comparison runs here: a psnr filter pairs by time stamps, and renumbered stamps in a
// stream's fine time base can truncate one tick early and pair a picture with the one before.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/portable/encoder_core/picture_driver.h"

// Every picture ffmpeg outputs for a coded file, in output order; empty when ffmpeg fails.
// inputOptions go before the input (a format, a decoder choice); ffmpeg's messages in *errors.
std::vector<YuvPicture> DecodePictures(const std::string& path, int32_t width, int32_t height,
                                       std::string* errors, const std::string& inputOptions = "");

// PSNR in dB (255 peak) of decoded picture i against source picture i, over the pictures both
// have. Clip figures are taken from the mean squared error over the pictures (as ffmpeg's psnr
// filter reports them); `average` weighs the three planes by their sizes.
struct PairedPsnr {
  int32_t pictures = 0;
  double luma = 0;
  double average = 0;
  double smallestLuma = 0;     // the worst picture, luma
  double smallest = 0;         // the worst picture, all planes
  // The pairing's own check: decoded picture i against source pictures i - 1 and i + 1 (luma,
  // the better of the two shifts). On moving material it lies far below `luma`.
  double neighbourLuma = 0;
};
PairedPsnr MeasurePairedPsnr(const std::vector<YuvPicture>& decoded, const std::vector<YuvPicture>& source);
