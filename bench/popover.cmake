# popover_list: how soon the popover shows its list after being revealed, with
# 10,000 notes in the library, from the real program's timing lines (needs
# Xvfb, D-Bus, WebKitWebDriver; runs the stand-in server in process).
if(TARGET quillet-companion AND TARGET quillet_test_server_harness)
  pkg_check_modules(BENCH_X11 REQUIRED IMPORTED_TARGET x11 xtst)
  find_package(GTest REQUIRED)
  file(GLOB popover_bench_support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/companion/tests/e2e/support/*.cpp)
  add_executable(popover_list ${CMAKE_CURRENT_LIST_DIR}/popover_list.cpp ${popover_bench_support})
  target_include_directories(popover_list PRIVATE ${PROJECT_SOURCE_DIR}/companion/tests/e2e)
  target_link_libraries(popover_list PRIVATE quillet_companion_shell quillet_test_server_harness PkgConfig::BENCH_X11 GTest::gtest)
  target_compile_definitions(popover_list PRIVATE QUILLET_COMPANION_PATH="$<TARGET_FILE:quillet-companion>")
  add_dependencies(popover_list quillet-companion)
endif()
