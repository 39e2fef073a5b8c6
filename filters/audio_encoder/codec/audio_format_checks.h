// The Audio Encoder's checks of a proposed PCM input format and of a coded output format, on
// the fields of the platform's WAVEFORMATEX. The Windows glue decides the subtype from the
// media type's GUIDs and hands the format block here.
#pragma once
#include <cstdint>

// The size of each of the filter's output buffers: a coded frame must fit one.
constexpr uint32_t kAudioOutputBufferBytes = 4096;

// The first 16 bytes of a WAVEFORMATEX, the part every check reads.
struct WaveFormatFields {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
};
constexpr uint32_t kWaveFormatFieldBytes = 16;

// Reads the fields from a format block (little-endian); false for a block shorter than 16 bytes.
bool ReadWaveFormat(const uint8_t* block, uint32_t bytes, WaveFormatFields* fields);

// PCM: tag 1, 8 or 16 bits, 1 or 2 channels, 16000 <= rate < 48001.
bool PassesPcmTest(const WaveFormatFields& format);

// The coded subtypes the output pin may carry.
enum class AudioOutputSubtype { kOther, kDvdLpcm, kMpeg2Audio, kMpeg1AudioPayload, kMpegLayer3, kAac,
                                kWma2 };

// The output format fits its subtype (the codecs this build has). lpcmBitsAndRateOnly: for DVD
// LPCM the format tag does not count (the type the output pin takes); DVD LPCM has at most two
// channels either way.
bool OutputFormatFits(AudioOutputSubtype subtype, const WaveFormatFields& format, bool lpcmBitsAndRateOnly);
