/*
 * Turns the filter's settings, the input picture's properties and the processor's features into
 * the engine's parameter set. BuildEncoderParams works through numbered steps whose order matters,
 * since later ones read or override earlier results: field handling follows decimation, geometry
 * follows field handling, and the GOP length follows the final frame rate. What the engine
 * parameters do not hold, the inverse telecine decision and the frame decimation factor, goes back
 * through the outcome. ComputeUpstreamFrameHint then reads a finished parameter set.
 */
#include "filters/video_encoder/portable/encoder_params_builder.h"

#include "encoder/core/frame_rate_table.h"
#include "encoder/core/stream_geometry.h"
#include "filters/video_encoder/portable/format_defaults.h"
#include "module/portable/cpu_features.h"

namespace {

// An invalid index gives 0, which matches none of the 625-line rates, so the 525-line colour
// description follows.
int32_t NominalRate1000(int32_t index) {
  return IsValidFrameRateIndex(index) ? kFrameRates[index].nominal1000 : 0;
}

double FrameRate(int32_t index) { return IsValidFrameRateIndex(index) ? kFrameRates[index].rate : 0.0; }

int32_t Bit(uint32_t value, int bit) { return static_cast<int32_t>((value >> bit) & 1u); }

}  // namespace

// Works on a local copy and assigns `*params` once at the end, so the caller never sees a
// half-built set.
void BuildEncoderParams(const EncoderParamsInputs& in, EncoderParams* params, EncoderParamsOutcome* outcome) {
  EncoderParams p;
  const VideoEncoderSettings& s = in.settings;
  const uint32_t cpu = in.cpuFeatures;
  const bool isse = (cpu & kCpuIntegerSse) != 0;
  const bool sse2 = (cpu & kCpuSse2) != 0;
  const uint32_t options = s.options;
  const FormatPreset& preset = BuildPresetFor(s.formatCode);

  // 1-2. Effort, identity of the run, rates and sizes.
  const uint32_t effort = EffortBits(s.quality, cpu);
  p.quiet = in.verbose ? 0 : 1;
  p.sink = in.sink;
  p.statisticsCallback = nullptr;
  p.gopLength = s.gopLength;
  p.anchorDistance = s.bPictures + 1;
  p.format = preset.encoderFormat;
  p.subMode = preset.subMode;
  // Overrides the distance taken from the settings: 1 leaves no room for B pictures between
  // anchors.
  if (preset.forceSingleAnchor) p.anchorDistance = 1;
  p.timeCodeOffset = 0;
  p.rowInterleaved = 1;
  p.initialVbvFill = 0.0f;
  p.rateWeight1 = p.rateWeight2 = p.rateFactor = 1.0f;
  p.vbvBufferSize = 0;
  p.loadIntraMatrix = p.loadNonIntraMatrix = 0;
  p.progressiveSequence = 1;
  p.chromaFormat = 1;
  // Size and frame rate index are starting values; ComputeGeometry receives their addresses below.
  p.width = in.pictureWidth;
  p.height = in.pictureHeight;
  p.frameRateIndex = in.frameRateIndex;
  p.rateMode = s.variableBitRate != 0 ? 1 : 0;
  p.averageBitRate = s.averageBitRate;
  // In variable mode this is the peak; in constant mode it equals the average.
  p.bitRate = s.variableBitRate != 0 ? s.peakBitRate : s.averageBitRate;
  p.closedGop = Bit(options, 0);

  // 3. Aspect ratio.
  const uint32_t ax = s.aspect & 0xFFFFu, ay = s.aspect >> 16;
  // Square pixels are passed as 0:0. Otherwise both halves must be nonzero, or the input's own
  // aspect ratio is used.
  if (s.aspect == kAspectSquare) {
    p.aspectX = p.aspectY = 0;
  } else if (ax != 0 && ay != 0) {
    p.aspectX = static_cast<int32_t>(ax);
    p.aspectY = static_cast<int32_t>(ay);
  } else {
    p.aspectX = in.inputAspectX;
    p.aspectY = in.inputAspectY;
  }

  // 4. Colour description: the 625-line family or the 525-line family.
  const int32_t nominal = NominalRate1000(in.frameRateIndex);
  if (nominal == 12500 || nominal == 25000 || nominal == 50000) {
    p.videoFormat = 1;
    p.colourPrimaries = p.transferCharacteristics = p.matrixCoefficients = 5;
  } else {
    p.videoFormat = 2;
    p.colourPrimaries = p.transferCharacteristics = p.matrixCoefficients = 6;
  }

  // 5. Decimation and the pre-filter.
  p.decimateH = Bit(options, 8);
  p.decimateV = (options & kOptionDecimateVertical) ? 2 : 0;
  p.filterStrength = p.filterThreshold = 0;
  if ((effort & 0x300u) && isse) {
    // Strength 2 needs its effort bit and SSE2; with integer SSE alone the same effort gets
    // strength 1.
    p.filterStrength = ((effort & 0x200u) && sse2) ? 2 : 1;
    p.filterThreshold = p.format <= kFormatMpeg2Variant ? 10 : 50;
  }

  // 6. Inverse telecine needs MPEG-2, fields at 60 Hz and known field identities.
  bool ivtc = (options & kOptionInverseTelecine) != 0;
  if (p.decimateV != 0) {
    ivtc = false;
    p.progressiveSequence = 1;
  }
  if (!((p.format == kFormatMpeg2 || p.format == kFormatMpeg2Variant) && nominal >= 60000 && in.fieldInput &&
        in.fieldIdentitiesValid))
    ivtc = false;
  // From here on, a step that sets progressiveSequence back to 1 either clears ivtc or is skipped
  // while ivtc holds, so inverse telecine always ends with a non-progressive sequence.
  if (ivtc) p.progressiveSequence = 0;

  // 7. De-interlacing choice.
  if (p.decimateV == 0) {
    switch (s.deinterlace) {
      case kDeinterlaceKeepInterlaced:
        // MPEG-1 has no interlaced coding tools, so a request to keep fields becomes
        // de-interlacing.
        if (p.format == kFormatMpeg1) {
          p.fieldMode = 1;
        } else {
          p.fieldMode = 0;
          p.progressiveSequence = 0;
        }
        break;
      case kDeinterlaceAdaptive:
        p.fieldMode = 1;
        break;
      case kDeinterlaceBlend:
        // Blending needs integer SSE and falls back to mode 1 without it.
        p.fieldMode = isse ? 2 : 1;
        break;
      case kDeinterlaceWeave:
        p.fieldMode = 0;
        break;
      default:
        // The automatic choice keeps interlace for MPEG-2 from 360 lines up; smaller pictures and
        // other formats are de-interlaced and lose inverse telecine.
        if ((p.format == kFormatMpeg2 || p.format == kFormatMpeg2Variant) && in.pictureHeight >= 360) {
          p.fieldMode = 0;
          p.progressiveSequence = 0;
        } else {
          p.fieldMode = 1;
          p.progressiveSequence = 1;
          ivtc = false;
        }
        break;
    }
  }

  // 8-9. An interlaced source stays interlaced only where it can be coded so; otherwise it
  // is de-interlaced.
  const bool weave = s.deinterlace == kDeinterlaceWeave;
  const bool staysInterlaced = p.progressiveSequence == 0 && p.format != kFormatMpeg1 &&
                               !(options & kOptionHandheldRate) && p.decimateV == 0 && p.fieldMode == 0 && !weave &&
                               (in.fieldInput || in.bufferHeight >= 400);
  // The two height limits differ on purpose of the branch: a 360-line frame buffer is above 288
  // but below 400, so it cannot stay interlaced and gets field mode 1. Weave is exempt, as it asks
  // for the lines to be left alone.
  if (!staysInterlaced && p.fieldMode == 0 && !weave && (in.fieldInput || in.bufferHeight > 288)) {
    p.fieldMode = 1;
    if (!ivtc) p.progressiveSequence = 1;
  }

  // 10. Handheld rates and the formats without interlaced coding here code progressive.
  if ((options & kOptionHandheldRate) ||
      (p.format >= kFormatMpeg4 && (p.fieldMode != 0 || p.decimateV != 0))) {
    p.progressiveSequence = 1;
    ivtc = false;
    if (p.fieldMode == 0 && !weave) p.fieldMode = 1;
  }

  // 11-12. Coded geometry.
  const double crop = (options & kOptionCropOverscan) ? 3.0 : 0.0;
  GeometryRequest g;
  g.width = in.pictureWidth;
  // Fields of unknown identity are measured at half the picture height: 480 becomes 240.
  g.height = (in.fieldInput && !in.fieldIdentitiesValid) ? in.pictureHeight / 2 : in.pictureHeight;
  g.fieldsInterleaved = in.fieldInput;
  g.subMode = p.subMode;
  g.cropPercentH = g.cropPercentV = crop;
  g.decimateH = p.decimateH;
  g.decimateV = p.decimateV;
  ComputeGeometry(g, in.geometryQuiet, &p.width, &p.height, &p.offsetX, &p.offsetY, nullptr, nullptr, &p.borderX,
                  &p.borderY, &p.frameRateIndex);

  // 13. Frame decimation.
  int32_t factor = 1;
  if (p.format >= kFormatMpeg4 && (options & kOptionHandheldRate)) {
    // The index and the factor must change together, as the index names the reduced rate and the
    // factor tells the caller how far it was reduced. The test for 9 comes first because 5 would
    // also catch it: 9 becomes 1 with factor 4, and 5 becomes 0 with factor 2.
    if (p.frameRateIndex >= 9) {
      p.frameRateIndex -= 8;
      factor = 4;
    } else if (p.frameRateIndex >= 5) {
      p.frameRateIndex -= 5;
      factor = 2;
    }
  } else if (p.frameRateIndex >= 9 && p.subMode != 4 && p.subMode != kSubModeVc1StartCodes) {
    p.frameRateIndex -= 3;
    factor = 2;
  }

  // 14. Automatic GOP length.
  if (p.gopLength < 1) {
    // Uses the rate after decimation. At 25 frames a second the GOP is 50 for the MPEG-4 group and
    // 12 otherwise; at 29.97 it is 60 or 15.
    const double f = FrameRate(p.frameRateIndex);
    if (p.format >= kFormatMpeg4) {
      p.gopLength = f < 16 ? (f <= 13 ? 25 : 30) : (f <= 26 ? 50 : 60);
    } else {
      p.gopLength = f <= 26 ? 12 : (f <= 44 ? 15 : (f <= 52 ? 24 : 30));
    }
  }

  // 15. Motion analysis from the effort bits.
  p.motionIP[2] = p.motionB[2] = Bit(effort, 0);  // words 37 and 43
  p.motionIP[3] = p.motionB[3] = 1;               // 38 and 44
  p.motionIP[4] = p.motionB[4] = (effort & 0x02u) ? 4 : 0;  // 39 and 45
  p.motionIP[4] = (p.motionIP[4] & ~1) | Bit(effort, 2);
  p.motionB[4] = (p.motionB[4] & ~1) | Bit(effort, 3);
  p.motionIP[5] = Bit(effort, 4);  // 40
  p.motionB[5] = Bit(effort, 5);   // 46
  p.motionIP[0] = 20;              // 35
  p.motionIP[1] = 12;              // 36
  if (effort & 0x40u) {
    p.motionB[0] = 20;  // 41
    p.motionB[1] = 12;  // 42
  } else {
    p.motionB[0] = 12;
    p.motionB[1] = 8;
  }
  // Without B pictures the anchors take the B ranges, so 20 and 12 then depend on effort bit 0x40.
  // This must follow the assignments to motionB.
  if (p.anchorDistance <= 1) {
    p.motionIP[0] = p.motionB[0];
    p.motionIP[1] = p.motionB[1];
  }
  // Judged on the coded size: 352x240 gets 63 and 31, 720x480 gets 127 and 63.
  p.searchWidthH = p.width <= 400 ? 63 : 127;
  p.searchWidthV = p.height <= 300 ? 31 : 63;

  // 16-17. Without integer SSE the cheapest tools; "No pre-processing".
  if (!isse) {
    if (p.format >= kFormatMpeg4) {
      p.anchorDistance = 1;
      // A GOP of one picture makes every picture an intra picture, which avoids motion search.
      p.gopLength = 1;
    }
    p.rowInterleaved = 1;
    p.motionIP[2] = p.motionB[2] = 1;
    p.filterStrength = 0;
  }
  if (options & kOptionNoPreprocessing) p.filterStrength = 0;

  // 18. Adaptive GOP.
  p.adaptiveGop = (p.gopLength >> 1) < 8 ? (p.gopLength >> 1) : 8;

  *params = p;
  // The outcome is optional; a null pointer means the caller does not want it.
  if (outcome != nullptr) {
    outcome->inverseTelecine = ivtc;
    outcome->decimationFactor = factor;
  }
}

// Call it with parameters that BuildEncoderParams has finished, since it reads the decimated rate
// index and the final field mode. In 100 ns units the periods stand for 16 and 32 pictures a
// second; when neither case applies, the hint keeps its default.
UpstreamFrameHint ComputeUpstreamFrameHint(const EncoderParams& p) {
  UpstreamFrameHint h;
  if (p.frameRateIndex < 4) {
    h.minimumPeriod = 625000;
  } else if (p.progressiveSequence != 0 && p.subMode != 4) {
    h.minimumPeriod = 312500;
  }
  h.flag = (p.progressiveSequence != 0 || p.fieldMode >= 1) ? 1u : 0u;
  return h;
}
