# popover_list: how soon the popover shows its list after being revealed, with
# 10,000 notes in the library, from the real program's timing lines (needs
# Xvfb, D-Bus, WebKitWebDriver; runs the stand-in server in process).
if(TARGET companion_e2e_support)
  pkg_check_modules(BENCH_X11 REQUIRED IMPORTED_TARGET x11 xtst)
  add_executable(popover_list ${CMAKE_CURRENT_LIST_DIR}/popover_list.cpp)
  target_link_libraries(popover_list PRIVATE companion_e2e_support PkgConfig::BENCH_X11)
  add_dependencies(popover_list quillet-companion)
endif()
