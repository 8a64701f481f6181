# arcview: the model of the fleet window.
tm_test(arcview_model_tests arcview_model_test.cpp LIBS tm_arcview_model)

# The window offscreen over the database of a simulated fleet.
add_library(tm_arcview_fleet STATIC arcview_fleet.cpp)
target_link_libraries(tm_arcview_fleet PUBLIC tm_store tm_sim)
find_package(Qt6 REQUIRED COMPONENTS Test)
tm_test(arcview_window_tests arcview_window_test.cpp
  LIBS tm_arcview_window tm_arcview_fleet Qt6::Test tm_pg_server tm_e2e_support PkgConfig::LIBPQ)
add_dependencies(arcview_window_tests arccollect arcview)

# The window on a real X server (Xvfb) that the test starts.
tm_test(arcview_xvfb_tests arcview_xvfb_test.cpp
  LIBS tm_arcview_window tm_arcview_fleet Qt6::Test)

# The reports of a period from the database (arccollect --report and the window's buttons).
tm_test(period_report_tests period_report_test.cpp LIBS tm_period_reports tm_sim)
