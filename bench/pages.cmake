# pages_size: the embedded interface pages' compressed size against the 300 KB budget.
if(TARGET quillet_companion_pages)
  add_executable(pages_size ${CMAKE_CURRENT_LIST_DIR}/pages_size.cpp)
  target_link_libraries(pages_size PRIVATE quillet_companion_pages)
endif()
