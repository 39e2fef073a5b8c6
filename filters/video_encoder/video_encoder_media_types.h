// The Video Encoder's media types on the platform's records: the input check and the fields
// of an uncompressed input type, and the "Video Out" types laid out from their fields.
#pragma once
#include <windows.h>
#include <strmif.h>

#include "baseclasses/mediatype.h"
#include "filters/video_encoder/portable/input_format.h"
#include "filters/video_encoder/portable/output_format.h"

// "Video In": video major type, one of the six YUV subtypes, a VIDEOINFOHEADER2 (at least 112
// bytes) or VIDEOINFOHEADER (at least 88 bytes) format block.
HRESULT CheckVideoInputType(const AM_MEDIA_TYPE& type);

// The format-block fields of an input type that passes the check.
InputFormatFields ReadInputFormatFields(const AM_MEDIA_TYPE& type);

// The FourCC held in the first field of a FourCC subtype.
inline uint32_t SubtypeFourcc(const GUID& subtype) { return subtype.Data1; }

// "Video Out": the subtype and format type the pin accepts (the block is not examined).
HRESULT CheckVideoOutputType(const AM_MEDIA_TYPE& type);

// Lays the fields into the platform's MPEG2VIDEOINFO, VIDEOINFOHEADER2 or VIDEOINFOHEADER.
HRESULT BuildOutputMediaType(const OutputVideoFormat& format, CMediaType* type);
