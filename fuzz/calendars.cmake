# Fuzzer of the recorder's calendar reader: .ics text in, the "calendars" answer
# out. The reader is compiled here again with coverage instrumentation.
pkg_check_modules(FUZZ_LIBICAL REQUIRED IMPORTED_TARGET libical)
pkg_check_modules(FUZZ_ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
find_package(OpenSSL REQUIRED)

set(recorder_src ${PROJECT_SOURCE_DIR}/recorder/QuilletRecorder)
quillet_add_fuzzer(fuzz_calendars ${CMAKE_CURRENT_SOURCE_DIR}/calendars.cpp
  ${recorder_src}/calendar_snapshot.cpp
  ${recorder_src}/ics_calendars.cpp
  ${recorder_src}/echo_text.cpp
  ${PROJECT_SOURCE_DIR}/core/src/base/utf8.cpp)
target_include_directories(fuzz_calendars PRIVATE ${PROJECT_SOURCE_DIR}/recorder ${PROJECT_SOURCE_DIR}/core/src)
target_link_libraries(fuzz_calendars PRIVATE nlohmann_json::nlohmann_json PkgConfig::FUZZ_LIBICAL
  PkgConfig::FUZZ_ICU_UC OpenSSL::Crypto)
