# media_bench: serving cached media over the scheme, and uploading a large file
# to the stand-in server with the process's peak memory.
if(TARGET quillet_companion_lib AND TARGET quillet_test_server_harness)
  add_executable(media_bench ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp)
  target_link_libraries(media_bench PRIVATE quillet_companion_lib quillet_test_server_harness core_store_support)
endif()
