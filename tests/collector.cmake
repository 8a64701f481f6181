# The collector: read plans, and whole collection runs on virtual time against a simulated
# fleet with the database in memory.
tm_test(collector_tests collector_test.cpp LIBS tm_collector tm_sim tm_platform_virtual)
