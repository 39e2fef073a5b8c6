# Base-class tests that need no module: allocators and samples, seeking pass-through.
foreach(t allocator_test pos_pass_thru_test)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
    vyx_add_test(${t} SOURCES ${t}.cpp LIBS vyx_baseclasses)
  endif()
endforeach()
