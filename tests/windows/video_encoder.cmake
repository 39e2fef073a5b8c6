# The Video Encoder filter, constructed directly, in graphs of the platform's filter graph
# manager with the test doubles.
set(vyx_video_encoder_test_support ${CMAKE_CURRENT_LIST_DIR}/video_encoder/video_encoder_test_support.cpp)
vyx_add_test(video_encoder_filter_test
  SOURCES video_encoder/video_encoder_filter_test.cpp ${vyx_video_encoder_test_support}
  LIBS vyx_video_encoder vyx_graph_doubles vyx_graph_test_support strmiids uuid ole32 oleaut32)
vyx_add_test(video_encoder_streaming_test
  SOURCES video_encoder/video_encoder_streaming_test.cpp ${vyx_video_encoder_test_support}
  LIBS vyx_video_encoder vyx_graph_doubles vyx_graph_test_support strmiids uuid ole32 oleaut32)
