// How an input pin describes its connected media type to the engine.
#pragma once
#include <windows.h>
#include <strmif.h>

#include "filters/multiplexer/engine/mux_types.h"

// Video: kind 1 for "WMV3"/"WMVA", 2 for "H264", else 0; the info is filled from a
// VIDEOINFOHEADER (88 bytes or more) or a VIDEOINFOHEADER2/MPEG2VIDEOINFO (112 or more) and
// `described` tells whether it was.
void DescribeVideoType(const AM_MEDIA_TYPE& type, uint32_t* kind, MuxVideoInfo* info, bool* described);

// Audio: false (nothing changed) for a format shorter than a WAVEFORMATEX.
bool DescribeAudioType(const AM_MEDIA_TYPE& type, uint32_t* kind, MuxAudioInfo* info);

// The types each input pin takes.
bool IsAcceptedVideoType(const AM_MEDIA_TYPE& type);
bool IsAcceptedAudioType(const AM_MEDIA_TYPE& type);

// Class of an upstream audio type for the suitability test: 0 LPCM, 1 MPEG audio, 2 Layer 3,
// 3 AC-3, 4 WMA, -1 none.
int AudioSourceClass(const AM_MEDIA_TYPE& type);
bool IsAudioClassSuitable(uint32_t storedMode, int audioClass, const WAVEFORMATEX& format);
