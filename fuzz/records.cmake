# Fuzzers of the record readers. The readers are compiled here again with
# coverage instrumentation and the sanitizers, so libFuzzer can steer by them.
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)

set(records_src ${PROJECT_SOURCE_DIR}/core/src)
add_library(quillet_records_fuzzed STATIC
  ${records_src}/base/date_time.cpp
  ${records_src}/base/file_replace.cpp
  ${records_src}/base/utf8.cpp
  ${records_src}/json/error.cpp
  ${records_src}/json/parser.cpp
  ${records_src}/json/read.cpp
  ${records_src}/json/value.cpp
  ${records_src}/json/writer.cpp
  ${records_src}/api/models/note_parts.cpp
  ${records_src}/api/models/note.cpp
  ${records_src}/api/models/note_input.cpp
  ${records_src}/api/models/outbox.cpp
  ${records_src}/meeting/record.cpp
  ${records_src}/meeting/pending.cpp
  ${records_src}/calendar/event.cpp
  ${PROJECT_SOURCE_DIR}/companion/src/app/settings.cpp
  ${PROJECT_SOURCE_DIR}/companion/src/shortcuts/shortcuts.cpp)
quillet_unity(quillet_records_fuzzed)
target_include_directories(quillet_records_fuzzed PUBLIC ${records_src} ${PROJECT_SOURCE_DIR}/companion/src)
target_compile_options(quillet_records_fuzzed PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
target_link_libraries(quillet_records_fuzzed PUBLIC fmt::fmt nlohmann_json::nlohmann_json)

foreach(name note settings meeting)
  quillet_add_fuzzer(fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/records_${name}.cpp)
  target_link_libraries(fuzz_${name} PRIVATE quillet_records_fuzzed)
endforeach()

quillet_add_fuzzer(fuzz_json_parse ${CMAKE_CURRENT_SOURCE_DIR}/json_parse.cpp)
target_link_libraries(fuzz_json_parse PRIVATE quillet_records_fuzzed)
