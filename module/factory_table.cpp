// The twelve creatable classes, in the order registration and its hooks follow.
#include "baseclasses/factory.h"
#include "include/com/create_functions.h"
#include "include/com/guids.h"
#include "module/setup_data.h"

// Lists what the module can create: each row ties a display name and class identifier to the
// function that builds the object. No row has an initialisation routine in the fourth column, and
// the last column points to filter setup data, which the four property pages leave null. The hook
// array in dll_exports.cpp follows the first six rows in order, so the two have to be kept in
// step.
const CFactoryTemplate g_Templates[] = {
    {kFileWriterName, &CLSID_VyxFileWriter, CreateFileWriter, nullptr, &g_FileWriterSetup},
    {kVideoDecoderName, &CLSID_VyxVideoDecoder, CreateVideoDecoder, nullptr, &g_VideoDecoderSetup},
    {kVideoEncoderName, &CLSID_VyxVideoEncoder, CreateVideoEncoder, nullptr, &g_VideoEncoderSetup},
    {kMultiplexerName, &CLSID_VyxMultiplexer, CreateMultiplexer, nullptr, &g_MultiplexerSetup},
    {kNoiseReductionName, &CLSID_VyxNoiseReduction, CreateNoiseReductionFilter, nullptr, &g_NoiseReductionSetup},
    {kAudioEncoderName, &CLSID_VyxAudioEncoder, CreateAudioEncoder, nullptr, &g_AudioEncoderSetup},
    {kVideoScalerName, &CLSID_VyxVideoScaler, CreateVideoScaler, nullptr, &g_VideoScalerSetup},
    {kVideoRotationName, &CLSID_VyxVideoRotation, CreateVideoRotation, nullptr, &g_VideoRotationSetup},
    {L"VYX Multiplexer Properties", &CLSID_VyxMultiplexerPage, CreateMultiplexerPropertyPage, nullptr, nullptr},
    {L"VYX Video Scaler Properties", &CLSID_VyxVideoScalerPage, CreateVideoScalerPropertyPage, nullptr, nullptr},
    {L"VYX Audio Encoder Properties", &CLSID_VyxAudioEncoderPage, CreateAudioEncoderPropertyPage, nullptr, nullptr},
    {L"VYX Video Encoder Properties", &CLSID_VyxVideoEncoderPage, CreateVideoEncoderPropertyPage, nullptr, nullptr},
};

// Derived from the array, so an added row is counted without a second edit.
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
