# Tests of the macroblock half of the H.264 decoder: CAVLC tables and residual blocks, and whole
# streams against ffmpeg (x264 and the project's coder) and a row sink.
vyx_add_test(decoder_h264_macroblock_test
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_cavlc_residual_test.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/h264_x264_decode_test.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/h264_own_coder_decode_test.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/h264_hand_made_test.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/h264_test_streams.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/h264_slice_rewriter.cpp
                     ${CMAKE_SOURCE_DIR}/tests/portable/decoder_engine/decode_driver.cpp
                     ${CMAKE_SOURCE_DIR}/tests/portable/encoder_core/picture_driver.cpp
             LIBS vyx_decoder_h264 vyx_decoder_engine vyx_encoder_core TIMEOUT 240)
# The accelerated H.264 picture decoder against a callbacks double.
vyx_add_test(decoder_h264_accel_test
             SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_accel_decoder_test.cpp
                     ${CMAKE_CURRENT_LIST_DIR}/h264_test_streams.cpp
                     ${CMAKE_SOURCE_DIR}/tests/portable/decoder_engine/decode_driver.cpp
             LIBS vyx_decoder_h264 vyx_decoder_engine TIMEOUT 120)
