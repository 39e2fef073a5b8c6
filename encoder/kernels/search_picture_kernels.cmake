# MotionSearchKernels and PictureKernels with the packed-to-planar members they share with the
# video-transform filters. Each level's members live in a file of their own, built with that
# level's instruction set.
add_library(vyx_search_picture_kernels STATIC
  ${CMAKE_CURRENT_LIST_DIR}/motion_search_kernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/motion_search_kernels_plain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/motion_search_kernels_isse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/motion_search_kernels_sse2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/motion_search_kernels_sse3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_kernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_kernels_plain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_kernels_isse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_kernels_sse2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packed_to_planar_plain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packed_to_planar_isse.cpp
)
target_link_libraries(vyx_search_picture_kernels PUBLIC vyx_services)
# The plain and integer SSE members must run on processors without SSE registers: they are built
# without them (and without vectorization, which would have nothing but MMX to work with).
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/motion_search_kernels_plain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_kernels_plain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packed_to_planar_plain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/motion_search_kernels_isse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_kernels_isse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packed_to_planar_isse.cpp
  PROPERTIES COMPILE_OPTIONS "${VYX_MMX_LEVEL_OPTIONS};-fno-tree-vectorize")
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/motion_search_kernels_sse2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/picture_kernels_sse2.cpp
  PROPERTIES COMPILE_OPTIONS "-msse2")
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/motion_search_kernels_sse3.cpp
  PROPERTIES COMPILE_OPTIONS "-msse3")
