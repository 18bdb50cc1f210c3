# Fuzzer of the three-way merge of note texts and note values.
set(merge_src ${PROJECT_SOURCE_DIR}/core/src)
quillet_add_fuzzer(fuzz_merge ${CMAKE_CURRENT_SOURCE_DIR}/merge.cpp ${merge_src}/store/durable.cpp)
target_include_directories(fuzz_merge PRIVATE ${merge_src})
# The JSON reader and writer come from the record fuzzers' library (records.cmake).
target_link_libraries(fuzz_merge PRIVATE quillet_records_fuzzed)
