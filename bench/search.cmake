# search_bench: the prepared search against SQLite LIKE and a plain memmem scan.
add_executable(search_bench ${CMAKE_CURRENT_LIST_DIR}/search_bench.cpp)
target_link_libraries(search_bench PRIVATE quillet_core)
