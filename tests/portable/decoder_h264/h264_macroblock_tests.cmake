# A decoder test program on the shared test streams and decode driver.
function(vyx_add_h264_stream_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  vyx_add_test(${name}
               SOURCES ${T_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/h264_test_streams.cpp
                       ${CMAKE_SOURCE_DIR}/tests/portable/decoder_engine/decode_driver.cpp
               LIBS vyx_decoder_h264 vyx_decoder_engine ${T_LIBS} TIMEOUT ${T_TIMEOUT})
endfunction()

# Tests of the macroblock half of the H.264 decoder: CAVLC tables and residual blocks, and whole
# streams against ffmpeg (x264 and the project's coder) and a row sink.
vyx_add_h264_stream_test(decoder_h264_macroblock_test
                         SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_cavlc_residual_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_x264_decode_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_ffmpeg_compare.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_own_coder_decode_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_hand_made_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_slice_rewriter.cpp
                                 ${CMAKE_SOURCE_DIR}/tests/portable/encoder_core/picture_driver.cpp
                         LIBS vyx_encoder_core TIMEOUT 240)
# B slices, weighted prediction and output order: x264 Main CAVLC streams against ffmpeg and
# ffprobe, and tables of the B arithmetic (a program of its own, to keep each entry short).
vyx_add_test(decoder_h264_b_test
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_b_decode_test.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/h264_output_order_test.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/h264_inter_arithmetic_test.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/h264_inter_fetch_test.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/h264_deblock_strength_test.cpp
                     ${CMAKE_SOURCE_DIR}/tests/portable/decoder_engine/decode_driver.cpp
             LIBS vyx_decoder_h264 vyx_decoder_engine TIMEOUT 600)
# CABAC slices: the engine and residual tables, hand-made streams and x264 streams against
# ffmpeg, in a program of their own so that it runs beside the others.
vyx_add_h264_stream_test(decoder_h264_cabac_test
                         SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_cabac_engine_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_cabac_residual_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_cabac_hand_made_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_x264_cabac_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_ffmpeg_compare.cpp
                         TIMEOUT 240)
# The engine tests again with the selections of a decision in plain C++ (the form compilers
# without x86 inline assembly build), linked without the decoder so that only that form exists.
vyx_add_test(decoder_h264_cabac_portable_engine_test
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_cabac_engine_test.cpp
                     ${CMAKE_SOURCE_DIR}/decoder/h264/h264_cabac_engine.cpp
                     ${CMAKE_SOURCE_DIR}/decoder/h264/h264_cabac_engine_tables.cpp
                     ${CMAKE_SOURCE_DIR}/decoder/h264/h264_cabac_contexts.cpp
                     ${CMAKE_SOURCE_DIR}/decoder/h264/h264_cabac_init_values.cpp
             LIBS vyx_decoder_engine)
target_compile_definitions(decoder_h264_cabac_portable_engine_test PRIVATE VYX_CABAC_PORTABLE_SELECT)
# High profile: the 8x8 transform, Intra8x8 and scaling lists, x264 streams and rewritten
# picture parameter sets against ffmpeg (a program of its own, to keep each entry short).
vyx_add_h264_stream_test(decoder_h264_high_test
                         SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_x264_high_decode_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_ffmpeg_compare.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_slice_rewriter.cpp
                         TIMEOUT 240)
# The accelerated H.264 picture decoder against a callbacks double.
vyx_add_h264_stream_test(decoder_h264_accel_test
                         SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_accel_decoder_test.cpp
                         TIMEOUT 120)
# MBAFF frames: the pair neighbour rules as tables, and x264 --interlaced streams against
# ffmpeg (a program of its own).
vyx_add_h264_stream_test(decoder_h264_mbaff_test
                         SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_x264_mbaff_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_mbaff_neighbours_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_mbaff_hand_made_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_hand_made_compare.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_field_stream_writer.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_ffmpeg_compare.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_slice_rewriter.cpp
                         TIMEOUT 240)
# Field pictures: hand-made streams of I_PCM and skipped macroblocks against ffmpeg and ffprobe.
vyx_add_h264_stream_test(decoder_h264_field_test
                         SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_field_pictures_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_field_inter_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_hand_made_compare.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_field_stream_writer.cpp
                         TIMEOUT 120)
# MBAFF frames with B pictures: x264 --interlaced streams against ffmpeg (a program of its own).
vyx_add_h264_stream_test(decoder_h264_interlaced_b_test
                         SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_x264_interlaced_b_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_x264_kernel_levels_test.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/h264_ffmpeg_compare.cpp
                         TIMEOUT 240)
