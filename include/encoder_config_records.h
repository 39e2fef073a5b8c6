// Records of the Video Encoder's configuration view: the numbered parameters and their
// descriptors, the 96-byte configuration record, the capture-format records, the recommendation
// request and the audio and multiplexer recommendations. Exchanged by value across the COM
// interface, so every layout is fixed.
#pragma once
#include <cstdint>

// Parameter ids: one bit each.
enum EncoderConfigParameter : uint32_t {
  kConfigFormatKind = 0x1,
  kConfigBitRate = 0x2,
  kConfigBPictures = 0x4,
  kConfigPPictures = 0x8,
  kConfigDeinterlace = 0x10,
  kConfigDecimateVertical = 0x20,
  kConfigDecimateHorizontal = 0x40,
  kConfigCropVertical = 0x80,
  kConfigCropHorizontal = 0x100,
  kConfigQuality = 0x200,
  kConfigClosedGop = 0x400,
  kConfigSecondBitRate = 0x800,
  kConfigStoredFlag = 0x1000,
  kConfigStoredValue = 0x2000,
  kConfigAspect = 0x4000,
  kConfigRateMode = 0x8000,
  kConfigInverseTelecine = 0x10000,
};
constexpr uint32_t kConfigAllParameters = 0x1FFFF;
constexpr int32_t kConfigParameterCount = 17;

enum ParameterType : uint8_t { kParameterInteger = 2, kParameterReal = 3 };

// An integer in the first four bytes (type 2) or a double (type 3).
union ParameterValue {
  constexpr ParameterValue() : bytes{} {}
  constexpr explicit ParameterValue(int32_t value) : integer(value) {}
  constexpr explicit ParameterValue(double value) : real(value) {}
  int32_t integer;
  double real;
  uint8_t bytes[8];
};
static_assert(sizeof(ParameterValue) == 8, "8-byte parameter values");

// The part of a descriptor that the range query hands out (32 bytes).
struct ParameterRange {
  uint8_t type = 0;
  uint8_t flags = 0;
  uint8_t zero[6] = {};
  ParameterValue minimum{};
  ParameterValue maximum{};
  ParameterValue step{};
};
static_assert(sizeof(ParameterRange) == 32, "the range is 32 bytes");

struct ParameterDescriptor {
  uint32_t id = 0;
  uint32_t zero = 0;
  ParameterRange range;
};
static_assert(sizeof(ParameterDescriptor) == 40, "a descriptor is 40 bytes");

// Option bits of word 2.
enum EncoderConfigOptions : uint32_t {
  kConfigOptionHandheldRate = 0x1,
  kConfigOptionNoPreprocessing = 0x2,
  kConfigOptionCropOverscan = 0x4,
};

struct EncoderConfigRecord {
  int32_t size = 96;                  // 0
  uint32_t mask = kConfigAllParameters;  // 1: parameters present
  uint32_t options = 0;               // 2: EncoderConfigOptions
  int32_t kind = 2;                   // 3: format kind 1..13
  int32_t bitRate = 6000000;          // 4
  int32_t bPictures = 0;              // 5
  int32_t pPictures = 0;              // 6
  int32_t deinterlace = 0;            // 7
  int32_t decimateVertical = 0;       // 8: 0 or 2
  int32_t decimateHorizontal = 0;     // 9: 0 or 1
  double cropVertical = 0;            // 10-11: fraction of the height
  double cropHorizontal = 0;          // 12-13
  double quality = 0;                 // 14-15: 0..1
  int32_t closedGop = 0;              // 16
  int32_t secondBitRate = 4000000;    // 17
  int32_t storedFlag = 1;             // 18
  int32_t storedValue = 1;            // 19
  int32_t aspect = 2;                 // 20
  int32_t rateMode = 2;               // 21: 0 constant, 2 variable with the second rate as peak
  int32_t inverseTelecine = 0;        // 22
  int32_t reserved = 0;               // 23
};
static_assert(sizeof(EncoderConfigRecord) == 96, "the configuration record is 96 bytes");

struct CaptureMode {
  int32_t width = 0;
  int32_t height = 0;
  int64_t period = 0;  // 100 ns: a field's when the source delivers fields
  int32_t fields = 0;  // 1: the source delivers fields
  int32_t decimateHorizontal = 0;
  int32_t decimateVertical = 0;  // 0 or 2
  int32_t zero = 0;
};
static_assert(sizeof(CaptureMode) == 32, "a capture mode is 8 words");

struct EncoderFormatRecord {
  int32_t size = 80;
  int32_t width = 0;
  int32_t height = 0;
  int32_t zero = 0;
  CaptureMode first;
  CaptureMode second;
};
static_assert(sizeof(EncoderFormatRecord) == 80, "a capture-format record is 80 bytes");

// The input of a recommendation.
struct ConfigRequest {
  int32_t size = 48;
  int32_t profile = 0;      // 0..23
  int32_t share = 0;        // 0 or 1
  int32_t target = 0;       // 0..4
  int32_t standard = 0;     // 0, 1: 525-line; 2: 625-line
  int32_t captureChoice = 0;  // 0..3
  double cropVertical = 0;
  double cropHorizontal = 0;
  double speed = 0;         // divides the load (0.2..1.9); a negative whole part steps to cheaper candidates
};
static_assert(sizeof(ConfigRequest) == 48, "the request is 12 words");

struct AudioConfigRecord {
  int32_t size = 16;
  int32_t codec = 0;  // the Audio Encoder's codec number
  int32_t sampleRate = 0;
  int32_t bitRate = 0;
};

struct MuxConfigRecord {
  int32_t words[3] = {};
};
