# The recording host's pieces: its command line and presets, and the built-in live source in
# the platform's filter graph.
vyx_add_test(record_host_test
  SOURCES record_host/record_options_test.cpp record_host/live_sources_test.cpp
  LIBS vyx_record_host vyx_video_encoder_portable vyx_graph_doubles vyx_graph_test_support strmiids uuid ole32 oleaut32)
# With the module: its filters set up for each preset, and an input AVI made by ffmpeg.
set(VYX_RECORD_HOST_FIXTURE ${CMAKE_BINARY_DIR}/fixtures/record_host)
add_test(NAME make_record_host_avi
         COMMAND sh -c "mkdir -p '${VYX_RECORD_HOST_FIXTURE}' && ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 1 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -ac 2 '${VYX_RECORD_HOST_FIXTURE}/bars_and_tone.avi'")
set_tests_properties(make_record_host_avi PROPERTIES FIXTURES_SETUP record_host_avi)
vyx_add_module_test(record_host_filters_test
  SOURCES record_host/record_host_filters_test.cpp
  LIBS vyx_record_host vyx_graph_doubles vyx_graph_test_support)
set_tests_properties(record_host_filters_test PROPERTIES FIXTURES_REQUIRED record_host_avi
                     ENVIRONMENT VYX_RECORD_HOST_FIXTURE=${VYX_RECORD_HOST_FIXTURE})
# The host's own behaviour under Wine (exit codes and messages, Ctrl-C, a failing output),
# then what it wrote, checked natively by ffmpeg, ffprobe and vcdimager.
set(VYX_RECORD_HOST_CASES ${CMAKE_BINARY_DIR}/record_host_cases)
add_test(NAME record_host_cases
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/record_host/run_host_cases.sh ${PROJECT_SOURCE_DIR}/cmake/wine-run
                 $<TARGET_FILE:record> $<TARGET_FILE:vyxmpeg> ${VYX_RECORD_HOST_CASES})
set_tests_properties(record_host_cases PROPERTIES FIXTURES_SETUP record_host_cases RESOURCE_LOCK wine_registry
                     TIMEOUT 600)
add_test(NAME record_host_cases_played
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/record_host/check_host_cases.py ${VYX_RECORD_HOST_CASES})
set_tests_properties(record_host_cases_played PROPERTIES FIXTURES_REQUIRED record_host_cases TIMEOUT 120)
