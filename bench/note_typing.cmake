# note_typing: how long a keystroke takes to reach the screen in a note window
# holding a 290 KB note, against a small note (needs Xvfb, D-Bus,
# WebKitWebDriver; runs the stand-in server in process).
if(TARGET companion_e2e_support)
  add_executable(note_typing ${CMAKE_CURRENT_LIST_DIR}/note_typing.cpp)
  target_link_libraries(note_typing PRIVATE companion_e2e_support)
  add_dependencies(note_typing quillet-companion)
endif()
