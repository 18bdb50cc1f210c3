# The recorder's capture-to-chunk path, and the recorder's CPU share while recording.
if(TARGET quillet_recorder_lib)
  # The program tests' private PulseAudio server and speech fixture serve here too.
  add_executable(recorder_pipeline ${CMAKE_CURRENT_LIST_DIR}/recorder_pipeline.cpp
    ${PROJECT_SOURCE_DIR}/recorder/tests/program/support/daemons.cpp)
  target_include_directories(recorder_pipeline PRIVATE ${PROJECT_SOURCE_DIR}/recorder/tests/program)
  target_link_libraries(recorder_pipeline PRIVATE quillet_recorder_lib)
  target_compile_definitions(recorder_pipeline PRIVATE
    QUILLET_RECORDER_BINARY="$<TARGET_FILE:quillet-recorder>")
  add_dependencies(recorder_pipeline quillet-recorder)
endif()
