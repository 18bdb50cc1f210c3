# media_bench: serving cached media over the scheme, and uploading a large file
# to the stand-in server with the process's peak memory.
if(TARGET quillet_companion_lib AND TARGET quillet_test_server_harness)
  add_executable(media_bench ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp
    ${CMAKE_SOURCE_DIR}/core/tests/store/support/temp_dir.cpp)
  target_include_directories(media_bench PRIVATE ${CMAKE_SOURCE_DIR}/core/tests/store/support)
  target_link_libraries(media_bench PRIVATE quillet_companion_lib quillet_test_server_harness)
endif()
