# The collector: read plans, and whole collection runs on virtual time against a simulated
# fleet with the database in memory.
tm_test(collector_tests collector_test.cpp LIBS tm_collector tm_sim tm_platform_virtual)
# arccollect end to end against tm517sim fleets on pseudo-terminals, with SQLite.
tm_test(arccollect_e2e_tests arccollect_e2e_test.cpp
        LIBS tm_store tm_e2e_support tm_platform PkgConfig::SQLITE3)
add_dependencies(arccollect_e2e_tests arccollect tm517sim)
# arccollect's SQLite database across nights: time zones (faketime), damage, the group's readers.
tm_test(arccollect_data_e2e_tests arccollect_data_e2e_test.cpp LIBS tm_store tm_e2e_support tm_platform)
add_dependencies(arccollect_data_e2e_tests arccollect)
# arccollect on a PostgreSQL server of the test's own: one process, so that the server is set up
# once.
add_executable(arccollect_pg_tests arccollect_pg_test.cpp)
target_link_libraries(arccollect_pg_tests PRIVATE tm_test_main tm_store tm_pg_server tm_e2e_support
                      PkgConfig::LIBPQ)
target_compile_definitions(arccollect_pg_tests PRIVATE TM_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(arccollect_pg_tests arccollect tm517sim)
add_test(NAME arccollect_pg_tests COMMAND arccollect_pg_tests)
# Over a minute as one test: started first, so that the other tests run beside it.
set_tests_properties(arccollect_pg_tests PROPERTIES COST 1000)
# arccollect --listen end to end: modems calling in over loopback in front of tm517sim.
add_library(tm_call_in_modem STATIC call_in_modem.cpp)
target_include_directories(tm_call_in_modem PUBLIC ${PROJECT_SOURCE_DIR})
tm_test(arccollect_listen_e2e_tests arccollect_listen_e2e_test.cpp
        LIBS tm_e2e_support tm_call_in_modem tm_pg_server tm_platform PkgConfig::SQLITE3
        PkgConfig::LIBPQ)
add_dependencies(arccollect_listen_e2e_tests arccollect tm517sim)
tm_test(epoll_dispatcher_tests epoll_dispatcher_test.cpp LIBS tm_platform_qt)
