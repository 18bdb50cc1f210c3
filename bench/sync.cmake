# sync_bench: a full download from the stand-in server against the store alone.
add_executable(sync_bench ${CMAKE_CURRENT_LIST_DIR}/sync_bench.cpp)
target_link_libraries(sync_bench PRIVATE quillet_core quillet_test_server_harness)
