# The macroblock half of the H.264 decoder (slice data, CAVLC macroblock layer, vector
# prediction, reconstruction, in-loop filter): sources for the library of decoder/h264.
set(vyx_h264_macroblock_sources
  ${CMAKE_CURRENT_LIST_DIR}/h264_cavlc_decode_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_picture_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_accel_picture_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_slice_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_residual_cavlc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_cabac_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_cabac_engine_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_cabac_contexts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_cabac_init_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_cabac_macroblock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_cabac_inter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_cabac_residual.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_cabac_slice_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_mv_prediction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_mbaff_neighbours.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_inter_motion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_inter_fetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_direct_prediction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_weight_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_intra_reconstruction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_residual_sse2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_inter_reconstruction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_deblock_row.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_deblock_mbaff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_transform8x8_syntax.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_intra8x8_reconstruction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_field_references.cpp)
# The SSE2 residual members, run only at the SSE2 decoder kernel level.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/h264_residual_sse2.cpp PROPERTIES COMPILE_OPTIONS "-msse2")
