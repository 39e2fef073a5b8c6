# BlockKernels: the plain level in portable C++, the faster levels in files of their own compiled
# with their instruction-set flags, so both the x86-64 and the i686 build carry every level. The
# plain and integer SSE files are built without SSE registers (VYX_MMX_LEVEL_OPTIONS).
add_library(vyx_block_kernels STATIC
  ${CMAKE_CURRENT_LIST_DIR}/block_kernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_kernels_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_kernels_quant_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_kernels_drivers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/h264_deblock_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_prediction_tables.cpp)
foreach(level_file IN ITEMS plain:MMX isse:MMX sse2:-msse2 sse3:-msse3)
  string(REPLACE ":" ";" level_pair ${level_file})
  list(GET level_pair 0 level)
  list(GET level_pair 1 flag)
  if(flag STREQUAL "MMX")
    set(options "${VYX_MMX_LEVEL_OPTIONS};-fno-tree-vectorize")
  else()
    set(options "-mmmx;${flag}")
  endif()
  file(GLOB level_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/block_kernels_${level}_*.cpp)
  foreach(source ${level_sources})
    target_sources(vyx_block_kernels PRIVATE ${source})
    set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "${options}")
  endforeach()
endforeach()
target_link_libraries(vyx_block_kernels PUBLIC vyx_services)
