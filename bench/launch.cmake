# launch_floor: a bare GTK and WebKit program that bench/launch measures
# beside the companion (the script itself is bench/launch).
if(TARGET quillet-companion)
  pkg_check_modules(LAUNCH_FLOOR REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_executable(launch_floor ${CMAKE_CURRENT_LIST_DIR}/launch_floor.cpp)
  target_link_libraries(launch_floor PRIVATE PkgConfig::LAUNCH_FLOOR)
endif()
