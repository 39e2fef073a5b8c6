// The operations of the stage kinds and their per-picture parameters.
#pragma once
#include "filters/video_transform/engine/scaler_engine.h"

// Parameters A-E, tables and output size of a stage for the descriptor (no link to the next).
void SetupStageParameters(ScalerEngine* engine, ScalerStage* stage, const PictureDesc* desc);

// Runs the stage on the rows it has been given; returns the rows it produced. `rows` are the
// destination planes advanced to the first row to write (kinds 9 and 10 use their own).
int32_t RunStage(ScalerEngine* engine, ScalerStage* stage, const uint8_t* const source[3],
                 uint8_t* const rows[3]);
