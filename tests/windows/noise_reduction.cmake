# The Noise Reduction filter, constructed directly, in graphs of the platform's filter graph
# manager with the test doubles. Its settings tests write the product key of the prefix.
vyx_add_test(noise_reduction_filter_test SOURCES noise_reduction/noise_reduction_filter_test.cpp
             LIBS vyx_noise_reduction vyx_graph_doubles vyx_graph_test_support strmiids uuid ole32 oleaut32)
set_tests_properties(noise_reduction_filter_test PROPERTIES RESOURCE_LOCK wine_registry)
# ffmpeg's AVIs through the splitter and the filter, the outputs checked natively afterwards.
add_test(NAME make_noise_reduction_inputs
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/noise_reduction/make_inputs.sh ${VYX_FIXTURE_DIR})
set_tests_properties(make_noise_reduction_inputs PROPERTIES FIXTURES_SETUP noise_reduction_inputs)
vyx_add_test(noise_reduction_graph_test SOURCES noise_reduction/noise_reduction_graph_test.cpp
             LIBS vyx_noise_reduction vyx_record_host vyx_graph_doubles vyx_graph_test_support strmiids uuid ole32
                  oleaut32)
set_tests_properties(noise_reduction_graph_test PROPERTIES FIXTURES_REQUIRED noise_reduction_inputs
                     FIXTURES_SETUP noise_reduction_outputs ENVIRONMENT VYX_FIXTURE_DIR=${VYX_FIXTURE_DIR})
add_test(NAME noise_reduction_outputs_equal_ffmpeg
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/noise_reduction/check_outputs.py ${VYX_FIXTURE_DIR})
set_tests_properties(noise_reduction_outputs_equal_ffmpeg PROPERTIES
                     FIXTURES_REQUIRED "noise_reduction_outputs;noise_reduction_inputs")
