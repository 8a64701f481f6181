# The collector: read plans, and whole collection runs on virtual time against a simulated
# fleet with the database in memory.
tm_test(collector_tests collector_test.cpp LIBS tm_collector tm_sim tm_platform_virtual)
# arccollect end to end against tm517sim fleets on pseudo-terminals, with SQLite.
tm_test(arccollect_e2e_tests arccollect_e2e_test.cpp LIBS tm_store tm_e2e_support tm_platform)
add_dependencies(arccollect_e2e_tests arccollect tm517sim)
