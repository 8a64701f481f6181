# The collection database: the same suite on SQLite and on a PostgreSQL server that the test
# program starts for itself. One process runs the whole suite, so that the server is set up
# once (a cluster takes seconds to create), not once per test.
add_library(tm_pg_server STATIC pg_server.cpp)
target_link_libraries(tm_pg_server PUBLIC PkgConfig::LIBPQ)

add_executable(store_tests store_test.cpp store_period_test.cpp store_errors_test.cpp
                           store_values_test.cpp)
target_link_libraries(store_tests PRIVATE tm_test_main tm_store tm_sim tm_pg_server)
add_test(NAME store_tests COMMAND store_tests)

# The month's statement for billing.
tm_test(statement_tests statement_test.cpp LIBS tm_billing tm_sim tm_e2e_support)
add_dependencies(statement_tests arccollect)
