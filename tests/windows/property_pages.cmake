# Property pages under Wine with a virtual display: the base class on a page of the test's own
# resources, and the module's pages on real filters created from the registered module. Each
# test writes screenshots into the build folder, which a native reader then decodes.
set(VYX_GUI_PREFIX ${CMAKE_BINARY_DIR}/wineprefix-gui)
set(VYX_SCREENSHOT_DIR ${CMAKE_BINARY_DIR}/screenshots)
file(MAKE_DIRECTORY ${VYX_SCREENSHOT_DIR})
add_library(vyx_page_test_support STATIC property_pages/page_test_support.cpp property_pages/png_file.cpp)
target_link_libraries(vyx_page_test_support PUBLIC comctl32 ole32 oleaut32 uuid gdi32)

# vyx_add_gui_test(NAME SOURCES ... [LIBS ...]): a test program run by run_gui_test.sh.
function(vyx_add_gui_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vyx_page_test_support ${T_LIBS})
  add_test(NAME ${name}
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/property_pages/run_gui_test.sh $<TARGET_FILE:${name}> ${T_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 RESOURCE_LOCK wine_gui_prefix
                       ENVIRONMENT "GUI_PREFIX=${VYX_GUI_PREFIX};VYX_SCREENSHOT_DIR=${VYX_SCREENSHOT_DIR}")
endfunction()

vyx_add_gui_test(property_page_test
  SOURCES baseclasses/property_page_test.cpp baseclasses/property_page_test.rc
  LIBS vyx_baseclasses GTest::gtest_main)

add_library(vyx_module_page_fixture STATIC property_pages/module_page_fixture.cpp)
target_link_libraries(vyx_module_page_fixture PUBLIC vyx_page_test_support vyx_module_test_support strmiids)
# Each takes the module's path as its first argument; the portable parts give the tests the
# settings records and defaults.
set(vyx_video_encoder_page_test_libs vyx_video_encoder_portable)
set(vyx_multiplexer_page_test_libs)
set(vyx_audio_encoder_page_test_libs vyx_audio_codec)
set(vyx_video_scaler_page_test_libs)
foreach(page video_encoder multiplexer audio_encoder video_scaler)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/property_pages/${page}_page_test.cpp)
    vyx_add_gui_test(${page}_page_test SOURCES property_pages/${page}_page_test.cpp
                     LIBS vyx_module_page_fixture ${vyx_${page}_page_test_libs} ARGS $<TARGET_FILE:vyxmpeg>)
    add_dependencies(${page}_page_test vyxmpeg)
  endif()
endforeach()

set(vyx_page_screenshots)
foreach(page video_encoder multiplexer audio_encoder)
  if(TEST ${page}_page_test)
    set_property(TEST ${page}_page_test APPEND PROPERTY FIXTURES_SETUP page_screenshots)
    list(APPEND vyx_page_screenshots ${page}_page.png ${page}_frame.png)
  endif()
endforeach()
# The Video Scaler names a second page no class provides, so the platform's frame is not shown.
if(TEST video_scaler_page_test)
  set_property(TEST video_scaler_page_test APPEND PROPERTY FIXTURES_SETUP page_screenshots)
  list(APPEND vyx_page_screenshots video_scaler_page.png)
endif()
add_test(NAME page_screenshots_read_by_ffmpeg
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/property_pages/check_screenshots.sh ${VYX_SCREENSHOT_DIR}
                 ${vyx_page_screenshots})
set_tests_properties(page_screenshots_read_by_ffmpeg PROPERTIES FIXTURES_REQUIRED page_screenshots)
