# idle: the CPU share and the wake-ups of the signed-in companion left alone
# (needs Xvfb, D-Bus, WebKitWebDriver; runs the stand-in server in process).
if(TARGET companion_e2e_support AND TARGET companion_awareness_support AND TARGET quillet-recorder)
  pkg_check_modules(IDLE_X11 REQUIRED IMPORTED_TARGET x11 xtst)
  add_executable(idle ${CMAKE_CURRENT_LIST_DIR}/idle.cpp)
  target_link_libraries(idle PRIVATE companion_e2e_support companion_awareness_support PkgConfig::IDLE_X11)
  target_compile_definitions(idle PRIVATE QUILLET_RECORDER_PATH="$<TARGET_FILE:quillet-recorder>")
  add_dependencies(idle quillet-companion quillet-recorder)
endif()
