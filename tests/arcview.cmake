# arcview: the model of the fleet window.
tm_test(arcview_model_tests arcview_model_test.cpp LIBS tm_arcview_model)
