# Report files written whole.
tm_test(whole_files_tests whole_files_test.cpp LIBS tm_platform)
