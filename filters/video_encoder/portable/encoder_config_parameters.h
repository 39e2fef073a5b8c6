// The configuration view's parameter model: the 17 descriptors, how a record offered by an
// application merges into the current one, the bit-rate range of each format kind, and the
// translation of a configuration record into the settings record the filter applies.
#pragma once
#include <cstdint>

#include "filters/video_encoder/portable/video_encoder_settings.h"
#include "include/encoder_config_records.h"

// The descriptors as the application sees them: real-typed values as doubles.
extern const ParameterDescriptor kParameterDescriptors[kConfigParameterCount];
// Null when no descriptor carries the id (ids with more than one bit never match).
const ParameterDescriptor* FindParameterDescriptor(uint32_t id);

enum class ParameterRangeResult { kOk, kInvalidId, kUnknownId };
// The range of one parameter; with a record whose kind is known, the two bit rates get the
// range of that kind.
ParameterRangeResult QueryParameterRange(uint32_t id, const EncoderConfigRecord* record, ParameterRange* out);

// The current record after the parameters that `offered` carries (its mask) are taken over,
// each clamped to what the encoder accepts.
EncoderConfigRecord MergeConfigRecord(const EncoderConfigRecord& current, const EncoderConfigRecord& offered);

// The settings-record format code of a format kind.
int32_t FormatCodeOfKind(int32_t kind);
// The settings the filter is given for a configuration record.
VideoEncoderSettings TranslateConfigRecord(const EncoderConfigRecord& record);
