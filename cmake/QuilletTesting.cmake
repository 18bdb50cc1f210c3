# quillet_add_test(<name> SOURCES <files...> LIBS <targets...> [LABEL unit|integration|e2e] [TSAN])
# One GoogleTest executable; every test case becomes a CTest test carrying the label.
# The executable joins the `<label>_tests` target. TSAN marks it for the
# ThreadSanitizer run: it joins the `tsan_tests` target too, and in a
# ThreadSanitizer build its tests are named "tsan.<suite>.<case>" (test
# properties cannot carry a second label through test discovery).
include(GoogleTest)
enable_testing()
find_package(GTest REQUIRED)

function(quillet_add_test name)
  cmake_parse_arguments(T "TSAN" "LABEL;TIMEOUT;LOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  quillet_unity(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_property(GLOBAL APPEND PROPERTY QUILLET_${T_LABEL}_TARGETS ${name})
  set(prefix "")
  if(T_TSAN)
    set_property(GLOBAL APPEND PROPERTY QUILLET_TSAN_TARGETS ${name})
    if(QUILLET_SANITIZE STREQUAL "thread")
      set(prefix "tsan.")
    endif()
  endif()
  set(lock)
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})  # tests sharing that resource never run at once
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${prefix}"
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${lock}
    DISCOVERY_TIMEOUT 60)
endfunction()

# quillet_add_test_support(<name> SOURCES <files...> LIBS <targets...>)
# A static library of test helpers that several test programs link, so that
# its sources are compiled once.
function(quillet_add_test_support name)
  cmake_parse_arguments(S "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${S_SOURCES})
  quillet_unity(${name})
  target_link_libraries(${name} PUBLIC ${S_LIBS} GTest::gtest GTest::gmock)
endfunction()

# Called once at the end of the top-level list file: one target per set of test
# executables (`tsan_tests`, `unit_tests`, `integration_tests`, `e2e_tests`), so
# that a build for one run compiles only what that run needs.
function(quillet_finish_tests)
  foreach(set TSAN unit integration e2e)
    get_property(targets GLOBAL PROPERTY QUILLET_${set}_TARGETS)
    string(TOLOWER ${set} target_name)
    add_custom_target(${target_name}_tests)
    if(targets)
      add_dependencies(${target_name}_tests ${targets})
    endif()
  endforeach()
endfunction()

# quillet_add_test_dirs(PREFIX <p> DIR <tests dir> LIBS <targets...> [TSAN_MODULES <modules...>])
# One test executable per module folder: <dir>/<module>/*_test.cpp are unit tests
# (<p>_<module>_test), *_itest.cpp integration tests (<p>_<module>_itest), and
# <dir>/<module>/support/*.cpp form the library <p>_<module>_support, compiled
# once and linked into both (and into other modules' tests that use it; its
# headers are found by name). The executables of the modules named in
# TSAN_MODULES also join the ThreadSanitizer run.
function(quillet_add_test_dirs)
  cmake_parse_arguments(D "" "PREFIX;DIR" "LIBS;TSAN_MODULES" ${ARGN})
  file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${D_DIR}/*)
  foreach(dir ${dirs})
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    get_filename_component(module ${dir} NAME)
    file(GLOB unit_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    file(GLOB integration_sources CONFIGURE_DEPENDS ${dir}/*_itest.cpp)
    file(GLOB support_sources CONFIGURE_DEPENDS ${dir}/support/*.cpp)
    set(tsan)
    if(module IN_LIST D_TSAN_MODULES)
      set(tsan TSAN)
    endif()
    set(support)
    if(support_sources AND (unit_sources OR integration_sources))
      set(support ${D_PREFIX}_${module}_support)
      quillet_add_test_support(${support} SOURCES ${support_sources} LIBS ${D_LIBS})
      target_include_directories(${support} PUBLIC ${dir}/support)
    endif()
    if(unit_sources)
      quillet_add_test(${D_PREFIX}_${module}_test SOURCES ${unit_sources}
        LIBS ${D_LIBS} ${support} ${tsan})
    endif()
    if(integration_sources)
      quillet_add_test(${D_PREFIX}_${module}_itest SOURCES ${integration_sources}
        LIBS ${D_LIBS} ${support} LABEL integration ${tsan})
    endif()
  endforeach()
endfunction()
