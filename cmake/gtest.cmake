# GoogleTest: the installed package natively; built from the Debian googletest sources
# (/usr/src/googletest) for the Windows build.
if(VYX_WINDOWS)
  set(VYX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VYX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()

# vyx_add_test(NAME SOURCES ... [LIBS ...] [TIMEOUT s]): one test program, one CTest entry.
# In the Windows build CTest starts it through the Wine emulator of the toolchain file.
function(vyx_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  if(NOT VYX_WINDOWS)
    # Each program gets its own scratch folder for testing::TempDir(): several programs write
    # streams of the same names (the shared decode driver), and CTest runs them side by side.
    set(scratch ${CMAKE_BINARY_DIR}/test_scratch/${name})
    file(MAKE_DIRECTORY ${scratch})
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT TEST_TMPDIR=${scratch}/)
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  endif()
endfunction()
