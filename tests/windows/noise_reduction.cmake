# The Noise Reduction filter, constructed directly, in graphs of the platform's filter graph
# manager with the test doubles. Its settings tests write the product key of the prefix.
vyx_add_test(noise_reduction_filter_test SOURCES noise_reduction/noise_reduction_filter_test.cpp
             LIBS vyx_noise_reduction vyx_graph_doubles vyx_graph_test_support strmiids uuid ole32 oleaut32)
set_tests_properties(noise_reduction_filter_test PROPERTIES RESOURCE_LOCK wine_registry)
