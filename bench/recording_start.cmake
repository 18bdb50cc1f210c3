# recording_start: from starting a recording to its "recording" status, with the
# real recorder in cloud mode under the program tests' private PulseAudio server,
# against the stand-in server, in the sync tests' whole program state.
if(TARGET quillet_companion_lib AND TARGET quillet_test_server_harness)
  pkg_check_modules(RECORDING_BENCH_BUS REQUIRED IMPORTED_TARGET libsystemd)
  add_executable(recording_start ${CMAKE_CURRENT_LIST_DIR}/recording_start.cpp
    ${PROJECT_SOURCE_DIR}/companion/tests/sync/support/app_fixture.cpp
    ${PROJECT_SOURCE_DIR}/recorder/tests/program/support/daemons.cpp
    ${PROJECT_SOURCE_DIR}/recorder/tests/program/support/recorder_process.cpp)
  target_include_directories(recording_start PRIVATE ${PROJECT_SOURCE_DIR}/companion/tests/sync/support
                                                     ${PROJECT_SOURCE_DIR}/recorder/tests/program)
  target_link_libraries(recording_start PRIVATE quillet_companion_lib quillet_test_server_harness
                                                PkgConfig::RECORDING_BENCH_BUS)
  target_compile_definitions(recording_start PRIVATE QUILLET_RECORDER_BINARY="$<TARGET_FILE:quillet-recorder>")
  add_dependencies(recording_start quillet-recorder)
endif()
