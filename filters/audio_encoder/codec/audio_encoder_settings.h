// The Audio Encoder's settings records and their 64-byte persisted block.
#pragma once
#include <cstdint>

// Exchanged through the settings interface (28 bytes, seven words).
struct AudioEncoderSettings {
  uint32_t cbSize;      // always 28
  uint32_t codecId;     // AudioCodecId
  uint32_t psyRequest;  // 0 automatic, 1, 2 or 3
  uint32_t sampleRate;  // Hz; 0 or outside 8000-100000: the input rate
  uint32_t flags;       // kAudioFlag*
  uint32_t stereoMode;  // 0 stereo, 1 dual channel, 2 joint stereo
  uint32_t bitRate;     // bit/s, 0 automatic
};
static_assert(sizeof(AudioEncoderSettings) == 28, "seven words");

enum AudioEncoderFlags : uint32_t {
  kAudioFlagCopyright = 0x01,
  kAudioFlagOriginal = 0x02,
  kAudioFlagCrc = 0x04,
  kAudioFlagForceMono = 0x10,
  kAudioFlagForceStereo = 0x20,
};

enum AudioCodecId : uint32_t {
  kCodecLayer2Initial = 0,  // Layer II, 44100 Hz only
  kCodecLayer2 = 1,
  kCodecVideoCd = 4,
  kCodecSvcd = 5,
  kCodecDvd = 6,
  kCodecDvdLpcm = 7,
  kCodecLayer3 = 8,
  kCodecMpeg2Audio = 9,
  kCodecWma2 = 10,
  kCodecAac = 11,
};

// The page's reduced record (16 bytes).
struct AudioEncoderPageSettings {
  uint32_t formatIndex;  // 0-7
  uint32_t channelMode;  // 0 automatic, 1 mono, 2 stereo
  uint32_t sampleRate;   // 0 automatic
  uint32_t bitRate;      // 0 automatic
};
static_assert(sizeof(AudioEncoderPageSettings) == 16, "four words");

constexpr AudioEncoderSettings kNewFilterSettings = {28, 0, 0, 0, 0, 0, 0};
constexpr AudioEncoderSettings kDefaultSettings = {28, 0, 0, 0, 0, 0, 224000};
constexpr int kPersistedBlockSize = 64;

// Ids 2 and 3 act as 1 and 4, ids above 11 as 0.
uint32_t EffectiveCodecId(uint32_t codecId);

// The settings a page record stands for: codec of the index (0 outside 0-7), the channel
// flag of its mode, its rate and bit rate; everything else 0.
AudioEncoderSettings SettingsFromPage(const AudioEncoderPageSettings& page);
// The page record showing the settings (DVD LPCM for codec 9, which the page does not list).
AudioEncoderPageSettings PageFromSettings(const AudioEncoderSettings& settings);

// The persisted block: bytes 0-15 the page record (the form earlier versions wrote and read),
// bytes 16-43 the whole settings record, the rest zero; all words little-endian. Saving the
// whole record keeps MPEG-2 audio, the psychoacoustic request, the stereo mode and the
// copyright, original and CRC flags across a save and load.
void SerialiseSettingsBlock(const AudioEncoderSettings& settings, uint8_t (&block)[kPersistedBlockSize]);
// Reads either form: a block whose bytes 16-19 hold 28 carries the whole record; any other
// block is the older form, of which only the page record in bytes 0-15 counts. False only
// without a record to fill.
bool ParseSettingsBlock(const uint8_t (&block)[kPersistedBlockSize], AudioEncoderSettings* settings);
