# quillet_add_test(<name> SOURCES <files...> LIBS <targets...> [LABEL unit|integration|e2e] [TSAN])
# One GoogleTest executable; every test case becomes a CTest test carrying the label.
# TSAN marks the executable for the ThreadSanitizer run: it joins the `tsan_tests`
# target and its tests also carry the label "tsan".
include(GoogleTest)
enable_testing()
find_package(GTest REQUIRED)

function(quillet_add_test name)
  cmake_parse_arguments(T "TSAN" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(labels ${T_LABEL})
  if(T_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY QUILLET_TSAN_TARGETS ${name})
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Called once at the end of the top-level list file.
function(quillet_finish_tests)
  get_property(targets GLOBAL PROPERTY QUILLET_TSAN_TARGETS)
  add_custom_target(tsan_tests)
  if(targets)
    add_dependencies(tsan_tests ${targets})
  endif()
endfunction()
