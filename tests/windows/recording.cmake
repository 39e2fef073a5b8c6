# The whole recording graph through the recording host under Wine, checked afterwards with real
# peers (ffmpeg, ffprobe, vcdimager, dvdauthor), which cannot be started from inside Wine.
set(VYX_RECORDING_DIR ${CMAKE_BINARY_DIR}/recordings)
add_test(NAME make_recording_inputs
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/recording/make_inputs.sh ${VYX_RECORDING_DIR})
set_tests_properties(make_recording_inputs PROPERTIES FIXTURES_SETUP recording_inputs)
add_test(NAME record_whole_graphs
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/recording/record_all.sh ${PROJECT_SOURCE_DIR}/cmake/wine-run
                 $<TARGET_FILE:record> $<TARGET_FILE:vyxmpeg> ${VYX_RECORDING_DIR})
set_tests_properties(record_whole_graphs PROPERTIES FIXTURES_REQUIRED recording_inputs
                     FIXTURES_SETUP recordings RESOURCE_LOCK wine_registry TIMEOUT 1500)
add_test(NAME recordings_played_and_authored
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/recording/check_recordings.py ${VYX_RECORDING_DIR})
set_tests_properties(recordings_played_and_authored PROPERTIES FIXTURES_REQUIRED recordings TIMEOUT 900)
