# What the operator meets first: --help, the common mistakes and the guide's examples, end to
# end; the status lines, system error texts and help layout on their own.
tm_test(usage_tests usage_test.cpp LIBS tm_app_usage)
tm_test(operator_e2e_tests operator_e2e_test.cpp LIBS tm_e2e_support tm_platform_qt)
target_compile_definitions(operator_e2e_tests PRIVATE TM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(operator_e2e_tests arcread arcgsm linkmon tm517sim arccollect)
