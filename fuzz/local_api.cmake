# The local API router over a small library: random methods, paths, queries
# and bodies. The router, the search, the store and the records they use are
# compiled here again with coverage instrumentation and the sanitizers, so
# libFuzzer can steer by them (the rest of the core needs g++).
find_package(SQLite3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUILLET_FUZZ_ICU REQUIRED IMPORTED_TARGET icu-uc)

set(core_src ${PROJECT_SOURCE_DIR}/core/src)
file(GLOB local_api_fuzzed_sources
  ${core_src}/base/*.cpp ${core_src}/json/*.cpp ${core_src}/api/models/*.cpp ${core_src}/notes/*.cpp
  ${core_src}/search/*.cpp ${core_src}/store/*.cpp ${PROJECT_SOURCE_DIR}/companion/src/local_api/*.cpp)
# The page command runs the router inside the program's coroutines: not part of the fuzzed router.
list(FILTER local_api_fuzzed_sources EXCLUDE REGEX "local_api/command[.]cpp$")
add_library(quillet_local_api_fuzzed STATIC ${local_api_fuzzed_sources} ${core_src}/api/body_text.cpp
  ${core_src}/media/keys.cpp)
quillet_unity(quillet_local_api_fuzzed)
target_include_directories(quillet_local_api_fuzzed PUBLIC ${core_src} ${PROJECT_SOURCE_DIR}/companion/src)
target_compile_options(quillet_local_api_fuzzed PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
target_link_libraries(quillet_local_api_fuzzed PUBLIC fmt::fmt nlohmann_json::nlohmann_json SQLite::SQLite3
  PkgConfig::QUILLET_FUZZ_ICU Threads::Threads)

quillet_add_fuzzer(fuzz_local_api ${CMAKE_CURRENT_SOURCE_DIR}/local_api_router.cpp)
target_link_libraries(fuzz_local_api PRIVATE quillet_local_api_fuzzed)
