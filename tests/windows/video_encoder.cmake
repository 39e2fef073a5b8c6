# The Video Encoder filter, constructed directly, in graphs of the platform's filter graph
# manager with the test doubles.
set(vyx_video_encoder_test_support ${CMAKE_CURRENT_LIST_DIR}/video_encoder/video_encoder_test_support.cpp)
vyx_add_test(video_encoder_filter_test
  SOURCES video_encoder/video_encoder_filter_test.cpp ${vyx_video_encoder_test_support}
  LIBS vyx_video_encoder vyx_graph_doubles vyx_graph_test_support strmiids uuid ole32 oleaut32)
vyx_add_test(video_encoder_streaming_test
  SOURCES video_encoder/video_encoder_streaming_test.cpp ${vyx_video_encoder_test_support}
  LIBS vyx_video_encoder vyx_graph_doubles vyx_graph_test_support strmiids uuid ole32 oleaut32)

# Real pictures through the engine: inputs made by ffmpeg before the run, the coded streams
# decoded and compared by ffmpeg after it.
set(VYX_VIDEO_ENCODER_FIXTURE ${CMAKE_BINARY_DIR}/fixtures/video_encoder)
add_test(NAME make_video_encoder_inputs
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/video_encoder/make_encoder_inputs.sh ${VYX_VIDEO_ENCODER_FIXTURE})
set_tests_properties(make_video_encoder_inputs PROPERTIES FIXTURES_SETUP video_encoder_inputs)
vyx_add_test(video_encoder_real_graph_test
  SOURCES video_encoder/video_encoder_real_graph_test.cpp video_encoder/coded_stream_check.cpp
          ${vyx_video_encoder_test_support}
  LIBS vyx_video_encoder vyx_graph_doubles vyx_graph_test_support strmiids uuid ole32 oleaut32)
set_tests_properties(video_encoder_real_graph_test PROPERTIES FIXTURES_REQUIRED video_encoder_inputs
                     FIXTURES_SETUP video_encoder_coded ENVIRONMENT VYX_VIDEO_ENCODER_FIXTURE=${VYX_VIDEO_ENCODER_FIXTURE})
add_test(NAME video_encoder_output_decoded_by_ffmpeg
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/video_encoder/check_encoded_video.sh ${VYX_VIDEO_ENCODER_FIXTURE}
                 avi_yuy2 push_uyvy push_yv12 push_i420 push_nv12 push_uyvy_stopped push_uyvy_gaps
                 push_uyvy_50p)
set_tests_properties(video_encoder_output_decoded_by_ffmpeg PROPERTIES FIXTURES_REQUIRED video_encoder_coded)
add_test(NAME video_encoder_mpeg4_output_decoded_by_ffmpeg
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/video_encoder/check_encoded_mpeg4.py ${VYX_VIDEO_ENCODER_FIXTURE}
                 avi_mpeg4_divx avi_mpeg4_generic avi_mpeg4_psp)
set_tests_properties(video_encoder_mpeg4_output_decoded_by_ffmpeg PROPERTIES FIXTURES_REQUIRED video_encoder_coded)
add_test(NAME video_encoder_h264_output_decoded_by_ffmpeg
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/video_encoder/check_encoded_h264.py ${VYX_VIDEO_ENCODER_FIXTURE}
                 avi_h264_avi avi_h264_generic avi_h264_psp)
set_tests_properties(video_encoder_h264_output_decoded_by_ffmpeg PROPERTIES FIXTURES_REQUIRED video_encoder_coded)
add_test(NAME video_encoder_vc1_output_decoded_by_ffmpeg
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/video_encoder/check_encoded_vc1.py ${VYX_VIDEO_ENCODER_FIXTURE}
                 avi_wmv9_main avi_wmv9_simple avi_wmv9_interlaced)
set_tests_properties(video_encoder_vc1_output_decoded_by_ffmpeg PROPERTIES FIXTURES_REQUIRED video_encoder_coded)
vyx_add_test(video_encoder_rendezvous_test
  SOURCES video_encoder/video_encoder_rendezvous_test.cpp ${vyx_video_encoder_test_support}
  LIBS vyx_video_encoder vyx_graph_doubles vyx_graph_test_support strmiids uuid ole32 oleaut32)

# Captions and inverse telecine through the filter with the real engine, checked against ffmpeg:
# inputs made natively, the streams written under Wine, then read natively by ffprobe.
set(vyx_video_encoder_peer ${CMAKE_CURRENT_LIST_DIR}/video_encoder)
add_test(NAME video_encoder_peer_inputs COMMAND ${vyx_video_encoder_peer}/make_peer_inputs.sh ${VYX_FIXTURE_DIR})
set_tests_properties(video_encoder_peer_inputs PROPERTIES FIXTURES_SETUP video_encoder_peer_inputs TIMEOUT 300
                     SKIP_RETURN_CODE 77)
vyx_add_test(video_encoder_peer_test
  SOURCES video_encoder/video_encoder_peer_test.cpp video_encoder/raw_video_source.cpp
          video_encoder/es_picture_scan.cpp ${vyx_video_encoder_test_support}
  LIBS vyx_video_encoder vyx_graph_doubles vyx_graph_test_support strmiids uuid ole32 oleaut32
  TIMEOUT 1200)
set_tests_properties(video_encoder_peer_test PROPERTIES FIXTURES_REQUIRED video_encoder_peer_inputs
                     FIXTURES_SETUP video_encoder_peer_streams ENVIRONMENT VYX_FIXTURE_DIR=${VYX_FIXTURE_DIR})
add_test(NAME video_encoder_captions_read_by_ffprobe
         COMMAND ${vyx_video_encoder_peer}/check_captions.sh ${VYX_FIXTURE_DIR})
add_test(NAME video_encoder_inverse_telecine_read_by_ffprobe
         COMMAND ${vyx_video_encoder_peer}/check_inverse_telecine.sh ${VYX_FIXTURE_DIR})
set_tests_properties(video_encoder_captions_read_by_ffprobe video_encoder_inverse_telecine_read_by_ffprobe
                     PROPERTIES FIXTURES_REQUIRED "video_encoder_peer_streams;video_encoder_peer_inputs" TIMEOUT 300
                     SKIP_RETURN_CODE 77)
# The raw inputs take about 600 MB: they go once every test that reads them has run.
add_test(NAME video_encoder_peer_inputs_removed
         COMMAND sh -c "rm -f ${VYX_FIXTURE_DIR}/video_encoder_peer/*.raw")
set_tests_properties(video_encoder_peer_inputs_removed PROPERTIES FIXTURES_CLEANUP video_encoder_peer_inputs)
vyx_add_test(video_encoder_field_end_test
  SOURCES video_encoder/video_encoder_field_end_test.cpp video_encoder/raw_video_source.cpp
          ${vyx_video_encoder_test_support}
  LIBS vyx_video_encoder vyx_graph_doubles vyx_graph_test_support strmiids uuid ole32 oleaut32)

# The configuration view and the motion gate, with the recording stages.
vyx_add_test(video_encoder_config_test
  SOURCES video_encoder/video_encoder_config_test.cpp ${vyx_video_encoder_test_support}
  LIBS vyx_video_encoder vyx_graph_doubles vyx_graph_test_support strmiids uuid ole32 oleaut32)
vyx_add_test(video_encoder_motion_test
  SOURCES video_encoder/video_encoder_motion_test.cpp ${vyx_video_encoder_test_support}
  LIBS vyx_video_encoder vyx_graph_doubles vyx_graph_test_support strmiids uuid ole32 oleaut32 gdi32)

# An overlay through the real engine, decoded natively by ffmpeg afterwards.
vyx_add_test(video_encoder_overlay_test
  SOURCES video_encoder/video_encoder_overlay_test.cpp video_encoder/coded_stream_check.cpp
          ${vyx_video_encoder_test_support}
  LIBS vyx_video_encoder vyx_graph_doubles vyx_graph_test_support strmiids uuid ole32 oleaut32)
set_tests_properties(video_encoder_overlay_test PROPERTIES FIXTURES_SETUP video_encoder_overlay
                     ENVIRONMENT VYX_VIDEO_ENCODER_FIXTURE=${VYX_VIDEO_ENCODER_FIXTURE})
add_test(NAME video_encoder_overlay_decoded_by_ffmpeg
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/video_encoder/check_overlay.py ${VYX_VIDEO_ENCODER_FIXTURE}/coded)
set_tests_properties(video_encoder_overlay_decoded_by_ffmpeg PROPERTIES FIXTURES_REQUIRED video_encoder_overlay)
