# The echo canceller: echo reduction and speed against real time.
if(TARGET quillet_meeting_audio)
  add_executable(echo_bench ${CMAKE_CURRENT_LIST_DIR}/echo_bench.cpp
    ${PROJECT_SOURCE_DIR}/recorder/tests/audio/support/echo_scene.cpp)
  target_include_directories(echo_bench PRIVATE ${PROJECT_SOURCE_DIR}/recorder/tests/audio)
  target_link_libraries(echo_bench PRIVATE quillet_meeting_audio)
endif()
