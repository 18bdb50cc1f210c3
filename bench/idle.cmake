# idle: the CPU share and the wake-ups of the signed-in companion left alone
# (needs Xvfb, D-Bus, WebKitWebDriver; runs the stand-in server in process).
if(TARGET quillet-companion AND TARGET quillet-recorder AND TARGET quillet_test_server_harness)
  pkg_check_modules(IDLE_X11 REQUIRED IMPORTED_TARGET x11 xtst)
  find_package(GTest REQUIRED)
  file(GLOB idle_bench_support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/companion/tests/e2e/support/*.cpp)
  add_executable(idle ${CMAKE_CURRENT_LIST_DIR}/idle.cpp ${idle_bench_support})
  target_include_directories(idle PRIVATE ${PROJECT_SOURCE_DIR}/companion/tests/e2e)
  target_link_libraries(idle PRIVATE quillet_companion_shell quillet_test_server_harness PkgConfig::IDLE_X11 GTest::gtest)
  target_compile_definitions(idle PRIVATE QUILLET_COMPANION_PATH="$<TARGET_FILE:quillet-companion>"
    QUILLET_RECORDER_PATH="$<TARGET_FILE:quillet-recorder>")
  add_dependencies(idle quillet-companion quillet-recorder)
endif()
