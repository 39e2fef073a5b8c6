/*
 * Holds the static tables from which the filters are registered. Each filter has media-type
 * arrays, which its pin array points to, and its setup record at the end points to the pins, the
 * class ID and the name. The records hold plain pointers, so everything they refer to has static
 * storage. The counts beside the pointers are written by hand: a type added to an array must also
 * be counted in its InputPin or OutputPin call, and an added pin in the setup record.
 */
#include "module/setup_data.h"

#include "include/com/guids.h"

const WCHAR kFileWriterName[] = L"VYX MPEG File Writer";
const WCHAR kVideoDecoderName[] = L"VYX MPEG Video Decoder";
const WCHAR kVideoEncoderName[] = L"VYX MPEG Video Encoder";
const WCHAR kMultiplexerName[] = L"VYX MPEG Multiplexer";
const WCHAR kNoiseReductionName[] = L"VYX Noise Reduction Filter";
// RegisterAudioEncoder passes this text both as the filter name and as the instance name, and
// unregistration must pass the same instance to find the entry.
const WCHAR kAudioEncoderName[] = L"VYX MPEG Audio Encoder";
const WCHAR kVideoScalerName[] = L"VYX Video Scaler Filter";
const WCHAR kVideoRotationName[] = L"VYX Video Rotation Filter";

namespace {

// The null GUID. It stands for "no particular filter" in the pin records and for an open subtype
// in the decoder's output type.
inline constexpr GUID kNull = {};
inline constexpr GUID kUyvy = FourccSubtype("UYVY");
inline constexpr GUID kYuy2 = FourccSubtype("YUY2");
inline constexpr GUID kYv12 = FourccSubtype("YV12");
// IYUV and I420 are two codes for the same planar layout, so a filter that is to be found under
// both must list both.
inline constexpr GUID kIyuv = FourccSubtype("IYUV");
inline constexpr GUID kNv12 = FourccSubtype("NV12");
inline constexpr GUID kI420 = FourccSubtype("I420");
inline constexpr GUID kYvu9 = FourccSubtype("YVU9");
inline constexpr GUID kDivx = FourccSubtype("DIVX");
inline constexpr GUID kDx50 = FourccSubtype("DX50");
inline constexpr GUID kH264 = FourccSubtype("H264");
// Character codes are case-sensitive: "MP4V" and "mp4v" make different GUIDs, and the decoder
// lists both.
inline constexpr GUID kMp4vUpper = FourccSubtype("MP4V");
inline constexpr GUID kMp4vLower = FourccSubtype("mp4v");

// Pin names as the mapper stores them; REGFILTERPINS takes non-const strings.
WCHAR kInput[] = L"Input";
// The arrays are writable only to fit the field type; several filters share them, so a change to
// one text shows in each pin that uses it.
WCHAR kOutput[] = L"Output";
WCHAR kCcOut[] = L"CC Out";
WCHAR kVideoIn[] = L"Video In";
WCHAR kVideoOut[] = L"Video Out";
WCHAR kAudioIn[] = L"Audio In";

// The four flags are, in order: rendered, output, may have zero instances, may have many. The
// count must not exceed the length of the array, since a reader of the record walks that many
// entries.
constexpr AMOVIESETUP_PIN InputPin(WCHAR* name, UINT count, const AMOVIESETUP_MEDIATYPE* types) {
  return AMOVIESETUP_PIN{name, FALSE, FALSE, FALSE, FALSE, &kNull, nullptr, count, types};
}
// Differs from InputPin in the second flag alone, which marks the pin as an output.
constexpr AMOVIESETUP_PIN OutputPin(WCHAR* name, UINT count, const AMOVIESETUP_MEDIATYPE* types) {
  return AMOVIESETUP_PIN{name, FALSE, TRUE, FALSE, FALSE, &kNull, nullptr, count, types};
}

// File Writer.
const AMOVIESETUP_MEDIATYPE kFileWriterInputTypes[] = {{&kMediaTypeStream, &PrivateStreamSubtype}};
// The type pair is the one the multiplexer offers on its output, so the two filters match by
// registration data.
const AMOVIESETUP_PIN kFileWriterPins[] = {InputPin(kInput, 1, kFileWriterInputTypes)};

// Video Decoder.
const AMOVIESETUP_MEDIATYPE kDecoderInputTypes[] = {
    {&kMediaTypeVideo, &PrivateStreamSubtype}, {&kMediaTypeVideo, &kSubtypeMpeg2Video},
    {&kMediaTypeVideo, &kDivx},                {&kMediaTypeVideo, &kDx50},
    {&kMediaTypeVideo, &kH264},                {&kMediaTypeVideo, &kMp4vUpper},
    {&kMediaTypeVideo, &kMp4vLower}};
// The subtype is left open here, so the registration does not tell which picture formats the
// decoder can deliver.
const AMOVIESETUP_MEDIATYPE kDecoderOutputTypes[] = {{&kMediaTypeVideo, &kNull}};
const AMOVIESETUP_MEDIATYPE kDecoderCaptionTypes[] = {{&kMediaTypeLine21, &kSubtypeLine21BytePair}};
const AMOVIESETUP_PIN kDecoderPins[] = {InputPin(kInput, 7, kDecoderInputTypes),
                                        OutputPin(kOutput, 1, kDecoderOutputTypes),
                                        OutputPin(kCcOut, 1, kDecoderCaptionTypes)};

// Video Encoder.
const AMOVIESETUP_MEDIATYPE kEncoderInputTypes[] = {
    {&kMediaTypeVideo, &kUyvy}, {&kMediaTypeVideo, &kYuy2}, {&kMediaTypeVideo, &kYv12},
    {&kMediaTypeVideo, &kIyuv}, {&kMediaTypeVideo, &kNv12}, {&kMediaTypeVideo, &kI420}};
// The same pair appears among the decoder's input types and the multiplexer's video types, so the
// encoder's output matches either.
const AMOVIESETUP_MEDIATYPE kEncoderOutputTypes[] = {{&kMediaTypeVideo, &PrivateStreamSubtype}};
const AMOVIESETUP_PIN kEncoderPins[] = {InputPin(kVideoIn, 6, kEncoderInputTypes),
                                        OutputPin(kVideoOut, 1, kEncoderOutputTypes)};

// Multiplexer.
const AMOVIESETUP_MEDIATYPE kMuxAudioTypes[] = {{&kMediaTypeAudio, &kSubtypeMpeg1AudioPayload},
                                                {&kMediaTypeAudio, &kSubtypeDvdLpcmAudio},
                                                {&kMediaTypeAudio, &kSubtypeMp3},
                                                {&kMediaTypeAudio, &kSubtypeDolbyAc3}};
// Besides the two MPEG video subtypes, the private subtype lets in the output of this product's
// own video encoder.
const AMOVIESETUP_MEDIATYPE kMuxVideoTypes[] = {{&kMediaTypeVideo, &kSubtypeMpeg1Payload},
                                                {&kMediaTypeVideo, &kSubtypeMpeg2Video},
                                                {&kMediaTypeVideo, &PrivateStreamSubtype}};
const AMOVIESETUP_MEDIATYPE kMuxOutputTypes[] = {{&kMediaTypeStream, &PrivateStreamSubtype}};
const AMOVIESETUP_PIN kMuxPins[] = {InputPin(kAudioIn, 4, kMuxAudioTypes),
                                    InputPin(kVideoIn, 3, kMuxVideoTypes),
                                    OutputPin(kOutput, 1, kMuxOutputTypes)};

// Noise Reduction.
const AMOVIESETUP_MEDIATYPE kNoiseInputTypes[] = {
    {&kMediaTypeVideo, &kYv12}, {&kMediaTypeVideo, &kIyuv}, {&kMediaTypeVideo, &kNv12},
    {&kMediaTypeVideo, &kUyvy}, {&kMediaTypeVideo, &kYuy2}};
// Fewer formats than on the input: the packed UYVY and YUY2 and the NV12 layout are accepted but
// not offered as output.
const AMOVIESETUP_MEDIATYPE kNoiseOutputTypes[] = {{&kMediaTypeVideo, &kYv12},
                                                   {&kMediaTypeVideo, &kIyuv}};
const AMOVIESETUP_PIN kNoisePins[] = {InputPin(kInput, 5, kNoiseInputTypes),
                                      OutputPin(kOutput, 2, kNoiseOutputTypes)};

// Audio Encoder.
const AMOVIESETUP_MEDIATYPE kAudioInputTypes[] = {{&kMediaTypeAudio, &kSubtypePcm}};
// Both types also stand in the multiplexer's audio list.
const AMOVIESETUP_MEDIATYPE kAudioOutputTypes[] = {{&kMediaTypeAudio, &kSubtypeMpeg1AudioPayload},
                                                   {&kMediaTypeAudio, &kSubtypeDvdLpcmAudio}};
const AMOVIESETUP_PIN kAudioPins[] = {InputPin(kInput, 1, kAudioInputTypes),
                                      OutputPin(kOutput, 2, kAudioOutputTypes)};

// Video Scaler.
const AMOVIESETUP_MEDIATYPE kScalerInputTypes[] = {
    {&kMediaTypeVideo, &kNv12}, {&kMediaTypeVideo, &kIyuv}, {&kMediaTypeVideo, &kYv12},
    {&kMediaTypeVideo, &kUyvy}, {&kMediaTypeVideo, &kYuy2}, {&kMediaTypeVideo, &kYvu9}};
// The input's YVU9, UYVY and IYUV have no counterpart here.
const AMOVIESETUP_MEDIATYPE kScalerOutputTypes[] = {
    {&kMediaTypeVideo, &kNv12}, {&kMediaTypeVideo, &kYv12}, {&kMediaTypeVideo, &kYuy2}};
const AMOVIESETUP_PIN kScalerPins[] = {InputPin(kInput, 6, kScalerInputTypes),
                                       OutputPin(kOutput, 3, kScalerOutputTypes)};

// Video Rotation.
const AMOVIESETUP_MEDIATYPE kRotationTypes[] = {{&kMediaTypeVideo, &kNv12}};
// Both pins point to the same one-entry list, so a format added to it is registered for input and
// output alike.
const AMOVIESETUP_PIN kRotationPins[] = {InputPin(kInput, 1, kRotationTypes),
                                         OutputPin(kOutput, 1, kRotationTypes)};

}  // namespace

// The number before the pin array is its length; it must follow each change to that array.
const AMOVIESETUP_FILTER g_FileWriterSetup = {&CLSID_VyxFileWriter, kFileWriterName, kMeritDoNotUse, 1, kFileWriterPins};
// The one record with a merit above "do not use", which lets the graph builder pick the decoder by
// itself when it renders a file.
const AMOVIESETUP_FILTER g_VideoDecoderSetup = {&CLSID_VyxVideoDecoder, kVideoDecoderName, kMeritBelowNormal, 3, kDecoderPins};
const AMOVIESETUP_FILTER g_VideoEncoderSetup = {&CLSID_VyxVideoEncoder, kVideoEncoderName, kMeritDoNotUse, 2, kEncoderPins};
const AMOVIESETUP_FILTER g_MultiplexerSetup = {&CLSID_VyxMultiplexer, kMultiplexerName, kMeritDoNotUse, 3, kMuxPins};
const AMOVIESETUP_FILTER g_NoiseReductionSetup = {&CLSID_VyxNoiseReduction, kNoiseReductionName, kMeritDoNotUse, 2, kNoisePins};
// RegisterAudioEncoder also takes its pin count and pin array from this record.
const AMOVIESETUP_FILTER g_AudioEncoderSetup = {&CLSID_VyxAudioEncoder, kAudioEncoderName, kMeritDoNotUse, 2, kAudioPins};
const AMOVIESETUP_FILTER g_VideoScalerSetup = {&CLSID_VyxVideoScaler, kVideoScalerName, kMeritDoNotUse, 2, kScalerPins};
const AMOVIESETUP_FILTER g_VideoRotationSetup = {&CLSID_VyxVideoRotation, kVideoRotationName, kMeritDoNotUse, 2, kRotationPins};
