# The traffic trace of the serial port, on virtual time and the in-memory line.
tm_test(trace_tests trace_test.cpp LIBS tm_platform_virtual)
# Network links: the Telnet coding, the port texts, the time-out of a link.
tm_test(network_tests network_test.cpp LIBS tm_archive)
tm_test(network_form_tests network_form_test.cpp LIBS tm_arcread_form tm_arcgsm_form tm_sim)
tm_test(network_e2e_tests network_e2e_test.cpp LIBS tm_e2e_support tm_export tm_sim_pty)
add_dependencies(network_e2e_tests arcread arcgsm linkmon tm517sim)
