# Picture analysis of the encoder core: the input stage, GOP placement and picture types, the
# motion set-up and the half- and quarter-sample motion estimators.
if(TARGET vyx_search_picture_kernels AND TARGET vyx_block_kernels)
  add_library(vyx_encoder_analysis STATIC
    ${CMAKE_CURRENT_LIST_DIR}/input_stage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gop_decision.cpp
    ${CMAKE_CURRENT_LIST_DIR}/motion_setup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/half_pel_estimator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/quarter_pel_estimator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/motion_search_primitives.cpp
    ${CMAKE_CURRENT_LIST_DIR}/picture_encoding_driver.cpp
  )
  target_link_libraries(vyx_encoder_analysis PUBLIC vyx_encoder_core vyx_search_picture_kernels)
endif()
# The whole-picture path's noise pre-filter, field-mode de-interlacing, edge padding
# and the H.264 macroblock-pair measures.
if(TARGET vyx_encoder_analysis)
  target_sources(vyx_encoder_analysis PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/picture_prefilter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/picture_deinterlace.cpp
    ${CMAKE_CURRENT_LIST_DIR}/picture_padding.cpp
    ${CMAKE_CURRENT_LIST_DIR}/macroblock_pair_measures.cpp
  )
endif()
