# The Video Decoder, constructed directly, in platform graphs with the test doubles; its input
# streams are made by ffmpeg beforehand and what it delivered is checked natively afterwards.
set(vyx_video_decoder_test_libs vyx_decoder vyx_graph_doubles vyx_accelerator_renderer vyx_graph_test_support
    strmiids uuid ole32 oleaut32)
add_library(vyx_video_decoder_test_support STATIC video_decoder/video_decoder_test_support.cpp)
target_link_libraries(vyx_video_decoder_test_support PUBLIC ${vyx_video_decoder_test_libs} GTest::gtest)
add_test(NAME make_video_decoder_inputs
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/video_decoder/make_decoder_inputs.sh ${VYX_FIXTURE_DIR})
set_tests_properties(make_video_decoder_inputs PROPERTIES FIXTURES_SETUP video_decoder_inputs)
foreach(t video_decoder_graph_test video_decoder_state_test video_decoder_outputs_test
          video_decoder_transcode_test video_decoder_file_transcode_test video_decoder_h264_avi_test
          video_decoder_dxva_test video_decoder_recovery_test video_decoder_caption_spacing_test
          video_decoder_mpeg1_splitter_test)
  vyx_add_test(${t} SOURCES video_decoder/${t}.cpp LIBS vyx_video_decoder_test_support TIMEOUT 300)
  set_tests_properties(${t} PROPERTIES FIXTURES_REQUIRED video_decoder_inputs
                       ENVIRONMENT VYX_FIXTURE_DIR=${VYX_FIXTURE_DIR})
endforeach()
set_tests_properties(video_decoder_graph_test PROPERTIES FIXTURES_SETUP video_decoder_output)
set_tests_properties(video_decoder_h264_avi_test PROPERTIES FIXTURES_SETUP video_decoder_h264_avi)
add_test(NAME video_decoder_h264_avi_matches_ffmpeg
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/video_decoder/check_h264_avi.sh ${VYX_FIXTURE_DIR})
set_tests_properties(video_decoder_h264_avi_matches_ffmpeg PROPERTIES
                     FIXTURES_REQUIRED "video_decoder_h264_avi;video_decoder_inputs")
add_test(NAME video_decoder_frames_match_ffprobe
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/video_decoder/check_frames.sh ${VYX_FIXTURE_DIR})
set_tests_properties(video_decoder_frames_match_ffprobe PROPERTIES
                     FIXTURES_REQUIRED "video_decoder_output;video_decoder_inputs")
add_test(NAME video_decoder_telecine_matches_ffprobe
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/video_decoder/check_telecine.sh ${VYX_FIXTURE_DIR})
set_tests_properties(video_decoder_telecine_matches_ffprobe PROPERTIES
                     FIXTURES_REQUIRED "video_decoder_output;video_decoder_inputs")
set_tests_properties(video_decoder_transcode_test PROPERTIES FIXTURES_SETUP video_decoder_transcoded)
add_test(NAME video_decoder_transcoded_decoded_by_ffmpeg
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/video_decoder/check_transcoded.sh ${VYX_FIXTURE_DIR})
set_tests_properties(video_decoder_transcoded_decoded_by_ffmpeg PROPERTIES
                     FIXTURES_REQUIRED "video_decoder_transcoded;video_decoder_inputs")
target_link_libraries(video_decoder_file_transcode_test PRIVATE vyx_multiplexer vyx_file_writer)
set_tests_properties(video_decoder_file_transcode_test PROPERTIES FIXTURES_SETUP video_decoder_transcoded_file)
add_test(NAME video_decoder_transcoded_file_decoded_by_ffmpeg
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/video_decoder/check_transcoded_file.sh ${VYX_FIXTURE_DIR})
set_tests_properties(video_decoder_transcoded_file_decoded_by_ffmpeg PROPERTIES
                     FIXTURES_REQUIRED "video_decoder_transcoded_file;video_decoder_inputs")
# The encoder's caption streams (its peer test writes them) through the decoder.
vyx_add_test(video_decoder_encoder_captions_test SOURCES video_decoder/video_decoder_encoder_captions_test.cpp
             LIBS vyx_video_decoder_test_support TIMEOUT 120)
set_tests_properties(video_decoder_encoder_captions_test PROPERTIES
                     FIXTURES_REQUIRED "video_encoder_peer_streams;video_encoder_peer_inputs"
                     ENVIRONMENT VYX_FIXTURE_DIR=${VYX_FIXTURE_DIR})
# The graph beside the engine alone on the same streams (run by hand, not in CI).
add_executable(video_decoder_graph_bench video_decoder/video_decoder_graph_bench.cpp)
target_link_libraries(video_decoder_graph_bench PRIVATE vyx_video_decoder_test_support)
# Intelligent connect needs the module registered in the prefix.
vyx_add_module_test(video_decoder_connect_test SOURCES video_decoder/video_decoder_connect_test.cpp
                    LIBS vyx_video_decoder_test_support)
set_tests_properties(video_decoder_connect_test PROPERTIES RESOURCE_LOCK wine_registry
                     FIXTURES_REQUIRED video_decoder_inputs ENVIRONMENT VYX_FIXTURE_DIR=${VYX_FIXTURE_DIR})
# The Render case runs here without a display, where the platform cannot render the decoder's
# output and the case is skipped with the reason, and again on a virtual display (in the GUI
# tests' prefix), where the platform's renderer draws through Wine's Direct3D: without the 32-bit
# OpenGL libraries (libgl1:i386, libgl1-mesa-dri:i386) that has no adapter and Wine 8's quartz
# faults inside Render.
add_test(NAME video_decoder_render_on_display
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/property_pages/run_gui_test.sh
                 $<TARGET_FILE:video_decoder_connect_test> $<TARGET_FILE:vyxmpeg> --gtest_filter=*Render*)
set_tests_properties(video_decoder_render_on_display PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_gui_prefix
                     FIXTURES_REQUIRED video_decoder_inputs
                     ENVIRONMENT "GUI_PREFIX=${VYX_GUI_PREFIX};VYX_FIXTURE_DIR=${VYX_FIXTURE_DIR};VYX_REQUIRE_RENDER=1")
# MPEG-4 part 2 AVIs from ffmpeg and from the project's own coder (its real-graph test writes
# the stream) through the platform's File Source and AVI Splitter, checked against ffmpeg's
# decode natively afterwards.
add_test(NAME make_video_decoder_mpeg4_inputs
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/video_decoder/make_mpeg4_inputs.sh ${VYX_FIXTURE_DIR}
                 ${VYX_VIDEO_ENCODER_FIXTURE})
set_tests_properties(make_video_decoder_mpeg4_inputs PROPERTIES FIXTURES_SETUP video_decoder_mpeg4_inputs
                     FIXTURES_REQUIRED video_encoder_coded)
vyx_add_test(video_decoder_mpeg4_avi_test SOURCES video_decoder/video_decoder_mpeg4_avi_test.cpp video_decoder/avi_video_chunks.cpp
             LIBS vyx_video_decoder_test_support TIMEOUT 180)
set_tests_properties(video_decoder_mpeg4_avi_test PROPERTIES FIXTURES_REQUIRED video_decoder_mpeg4_inputs
                     FIXTURES_SETUP video_decoder_mpeg4_output ENVIRONMENT VYX_FIXTURE_DIR=${VYX_FIXTURE_DIR})
# Floors under the pictures of the machine's kernel level: its AP-922 inverse DCT drifts from
# ffmpeg's through a GOP (MPEG-4 has no mismatch control).
add_test(NAME video_decoder_mpeg4_pictures_match_ffmpeg
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/video_decoder/check_mpeg4_pictures.sh ${VYX_FIXTURE_DIR}
                 dx50_inband:69 divx_global_header:65.5 own_coder:57.5)
set_tests_properties(video_decoder_mpeg4_pictures_match_ffmpeg PROPERTIES
                     FIXTURES_REQUIRED "video_decoder_mpeg4_output;video_decoder_mpeg4_inputs")
# The DXVA graph case writes the decoder's "DXVA" registry value.
set_tests_properties(video_decoder_dxva_test PROPERTIES RESOURCE_LOCK wine_registry)
# The MPEG-2 variant's streams come from the project's own coder, made in the test.
target_sources(video_decoder_dxva_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../portable/decoder_engine/variant_stream.cpp
               ${CMAKE_CURRENT_LIST_DIR}/../portable/encoder_core/picture_driver.cpp)
target_link_libraries(video_decoder_dxva_test PRIVATE vyx_encoder_core)
