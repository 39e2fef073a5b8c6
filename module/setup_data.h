// Registration data of the eight filters, in table order.
#pragma once
#include "baseclasses/factory.h"

// The extern declarations matter to the defining file too: a const object at namespace scope would
// otherwise have internal linkage.
extern const AMOVIESETUP_FILTER g_FileWriterSetup;
extern const AMOVIESETUP_FILTER g_VideoDecoderSetup;
extern const AMOVIESETUP_FILTER g_VideoEncoderSetup;
extern const AMOVIESETUP_FILTER g_MultiplexerSetup;
extern const AMOVIESETUP_FILTER g_NoiseReductionSetup;
extern const AMOVIESETUP_FILTER g_AudioEncoderSetup;
extern const AMOVIESETUP_FILTER g_VideoScalerSetup;
extern const AMOVIESETUP_FILTER g_VideoRotationSetup;

// The names under which the filters are registered.
extern const WCHAR kFileWriterName[];
extern const WCHAR kVideoDecoderName[];
extern const WCHAR kVideoEncoderName[];
extern const WCHAR kMultiplexerName[];
extern const WCHAR kNoiseReductionName[];
extern const WCHAR kAudioEncoderName[];
extern const WCHAR kVideoScalerName[];
extern const WCHAR kVideoRotationName[];

// DirectShow's MERIT_DO_NOT_USE: automatic graph building passes such a filter over, but an
// application can still add it by name or class ID.
constexpr DWORD kMeritDoNotUse = 0x200000;
// One below DirectShow's normal merit of 0x600000.
constexpr DWORD kMeritBelowNormal = 0x5FFFFF;
