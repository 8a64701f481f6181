# Report files written whole.
tm_test(whole_files_tests whole_files_test.cpp LIBS tm_platform)
# Ends by signal and by standard output that fails, end to end.
tm_test(ending_e2e_tests ending_e2e_test.cpp LIBS tm_e2e_support)
add_dependencies(ending_e2e_tests arcread arcgsm linkmon tm517sim)
# The port end to end: two names of one device, a terminal lost in the answer wait, babble.
tm_test(port_e2e_tests port_e2e_test.cpp LIBS tm_e2e_support util)
add_dependencies(port_e2e_tests arcread arcgsm linkmon tm517sim)
