# The video-transform filters, constructed directly, in graphs of the platform's filter graph
# manager with the test doubles; ffmpeg's pictures through the Video Rotation filter, checked
# natively afterwards.
set(vyx_video_transform_test_libs vyx_video_transform vyx_graph_doubles vyx_graph_test_support
    strmiids uuid ole32 oleaut32)
vyx_add_test(video_transform_base_test SOURCES video_transform/video_transform_base_test.cpp
             LIBS ${vyx_video_transform_test_libs})
vyx_add_test(video_rotation_filter_test SOURCES video_transform/video_rotation_filter_test.cpp
             LIBS ${vyx_video_transform_test_libs})
add_test(NAME make_video_rotation_input
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/video_transform/make_rotation_input.sh ${VYX_FIXTURE_DIR})
set_tests_properties(make_video_rotation_input PROPERTIES FIXTURES_SETUP video_rotation_input)
vyx_add_test(video_rotation_graph_test SOURCES video_transform/video_rotation_graph_test.cpp
             LIBS ${vyx_video_transform_test_libs})
set_tests_properties(video_rotation_graph_test PROPERTIES FIXTURES_REQUIRED video_rotation_input
                     FIXTURES_SETUP video_rotation_output ENVIRONMENT VYX_FIXTURE_DIR=${VYX_FIXTURE_DIR})
add_test(NAME video_rotation_output_equals_ffmpeg_transpose
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/video_transform/check_rotation_output.sh ${VYX_FIXTURE_DIR})
set_tests_properties(video_rotation_output_equals_ffmpeg_transpose PROPERTIES
                     FIXTURES_REQUIRED "video_rotation_output;video_rotation_input")
vyx_add_test(video_scaler_filter_test SOURCES video_transform/video_scaler_filter_test.cpp
             LIBS ${vyx_video_transform_test_libs})
# Behind the Video Decoder, on the decoder tests' streams.
vyx_add_test(video_scaler_rows_test SOURCES video_transform/video_scaler_rows_test.cpp
             LIBS vyx_video_decoder_test_support vyx_video_transform TIMEOUT 300)
set_tests_properties(video_scaler_rows_test PROPERTIES FIXTURES_REQUIRED video_decoder_inputs
                     ENVIRONMENT VYX_FIXTURE_DIR=${VYX_FIXTURE_DIR})
