# File Writer: the segmented sink on real files, and the filter through the module's class
# factory in the platform's filter graph.
vyx_add_test(file_writer_sink_test
  SOURCES file_writer/segmented_file_sink_test.cpp file_writer/segment_name_test.cpp
          file_writer/test_files.cpp
  LIBS vyx_file_writer)
vyx_add_test(time_shift_sink_test
  SOURCES file_writer/multipart_file_test.cpp file_writer/time_shift_file_test.cpp
          file_writer/test_files.cpp ${CMAKE_SOURCE_DIR}/tests/portable/time_shift/time_shift_packs.cpp
  LIBS vyx_time_shift_sink TIMEOUT 120)
vyx_add_module_test(file_writer_filter_test
  SOURCES file_writer/file_writer_filter_test.cpp file_writer/file_writer_graph_test.cpp
          file_writer/writer_graph.cpp
          file_writer/file_writer_from_module.cpp file_writer/test_files.cpp
  LIBS vyx_graph_doubles strmiids uuid ole32 oleaut32)
# The disk-full test runs inside a small tmpfs that its script mounts (it skips without one).
add_executable(file_writer_disk_full_test
  file_writer/disk_full_test.cpp file_writer/writer_graph.cpp file_writer/file_writer_from_module.cpp
  file_writer/test_files.cpp)
target_link_libraries(file_writer_disk_full_test PRIVATE vyx_module_test_support vyx_graph_doubles
                      vyx_time_shift_sink strmiids uuid ole32 oleaut32)
add_dependencies(file_writer_disk_full_test vyxmpeg)
add_test(NAME file_writer_disk_full_test
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/file_writer/with_small_file_system.sh 768k
                 ${CMAKE_SOURCE_DIR}/cmake/wine-run $<TARGET_FILE:file_writer_disk_full_test>
                 $<TARGET_FILE:vyxmpeg>)
set_tests_properties(file_writer_disk_full_test PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
# A timing tool, run by hand (not a test): see the comment at the top of its source.
add_executable(file_writer_timing file_writer/file_writer_timing.cpp)
target_link_libraries(file_writer_timing PRIVATE vyx_graph_doubles strmiids uuid ole32 oleaut32)
# Two processes in one prefix: writers (the recording host, a pack pusher) and a reader that
# follows them, checked afterwards with ffprobe and ffmpeg.
add_executable(time_shift_follower file_writer/time_shift/follower.cpp)
target_link_libraries(time_shift_follower PRIVATE vyx_time_shift_sink)
add_executable(time_shift_push_writer file_writer/time_shift/push_writer.cpp
               ${CMAKE_SOURCE_DIR}/tests/portable/time_shift/time_shift_packs.cpp)
target_link_libraries(time_shift_push_writer PRIVATE vyx_time_shift_sink)
add_test(NAME time_shift_two_processes
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/file_writer/time_shift/two_processes.sh ${PROJECT_SOURCE_DIR}/cmake/wine-run
                 $<TARGET_FILE:record> $<TARGET_FILE:vyxmpeg> $<TARGET_FILE:time_shift_follower>
                 $<TARGET_FILE:time_shift_push_writer> ${CMAKE_BINARY_DIR}/time_shift)
set_tests_properties(time_shift_two_processes PROPERTIES RESOURCE_LOCK wine_registry TIMEOUT 300)
# A timing tool for the time-shift sink, run by hand (not a test).
add_executable(time_shift_timing file_writer/time_shift/time_shift_timing.cpp
               ${CMAKE_SOURCE_DIR}/tests/portable/time_shift/time_shift_packs.cpp)
target_link_libraries(time_shift_timing PRIVATE vyx_time_shift_sink)
