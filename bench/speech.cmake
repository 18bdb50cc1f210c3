# speech_bench: real-time factor and word error rate of on-device recognition.
if(TARGET quillet_meeting_audio)
  add_executable(speech_bench ${CMAKE_CURRENT_LIST_DIR}/speech_bench.cpp
    ${PROJECT_SOURCE_DIR}/recorder/tests/speech/support/speech_fixture.cpp)
  target_include_directories(speech_bench PRIVATE ${PROJECT_SOURCE_DIR}/recorder/tests/speech)
  target_link_libraries(speech_bench PRIVATE quillet_meeting_audio)
endif()
