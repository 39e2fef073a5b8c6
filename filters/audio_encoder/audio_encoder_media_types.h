// The Audio Encoder's media types: which PCM it takes, which coded types it gives, and the
// output type it proposes for its settings.
#pragma once
#include <windows.h>
#include <mmreg.h>

#include "baseclasses/mediatype.h"
#include "filters/audio_encoder/codec/audio_format_checks.h"
#include "filters/audio_encoder/codec/audio_output_format.h"

// PassesPcmTest on the platform's record (at least its first 16 bytes).
bool PassesPcmTest(const WAVEFORMATEX& format);
bool IsAcceptedInputMajorType(const GUID& major);

// The output type's subtype and format block fit each other (the codecs this build has).
bool IsAcceptedOutputType(const CMediaType& type);
// The same test for the type the output pin takes (for DVD LPCM only bits and rate count).
bool IsSettableOutputType(const CMediaType& type);

// The output type for a choice; `streamMajor` gives MEDIATYPE_Stream instead of audio.
// False when the codec is not available in this build or no format block can be made.
bool BuildOutputType(const AudioOutputChoice& choice, bool streamMajor, CMediaType* type);

// The codecs this build can encode: the Layer II family, Layer III, AAC-LC, WMA version 2 and
// DVD LPCM.
bool IsCodecAvailable(uint32_t effectiveCodecId);
