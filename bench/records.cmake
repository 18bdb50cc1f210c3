# Reading and writing notes: our reader and writer against plain nlohmann parsing.
add_executable(bench_records ${CMAKE_CURRENT_SOURCE_DIR}/records_bench.cpp)
target_link_libraries(bench_records PRIVATE quillet_core benchmark::benchmark)
