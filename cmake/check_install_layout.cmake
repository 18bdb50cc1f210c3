# Installs the build into a fresh prefix and checks the tree: both programs
# side by side and runnable, the desktop entry naming the installed program,
# and the icon the entry names.
# cmake -DBUILD_DIR=<build folder> -DPREFIX=<empty folder to use> -P check_install_layout.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()

foreach(program quillet-companion quillet-recorder)
  if(NOT EXISTS "${PREFIX}/bin/${program}" OR IS_DIRECTORY "${PREFIX}/bin/${program}")
    fail("bin/${program} is missing")
  endif()
endforeach()
set(icon "${PREFIX}/share/icons/hicolor/scalable/apps/app.quillet.companion.svg")
if(NOT EXISTS "${icon}")
  fail("the icon is missing")
endif()

set(entry "${PREFIX}/share/applications/app.quillet.companion.desktop")
if(EXISTS "${entry}")
  file(STRINGS "${entry}" lines)
  foreach(wanted "Exec=${PREFIX}/bin/quillet-companion" "TryExec=${PREFIX}/bin/quillet-companion"
      "Icon=app.quillet.companion" "Type=Application")
    list(FIND lines "${wanted}" at)
    if(at EQUAL -1)
      fail("the desktop entry lacks \"${wanted}\"")
    endif()
  endforeach()
  find_program(VALIDATE desktop-file-validate)
  if(VALIDATE)
    execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE valid OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(NOT valid EQUAL 0)
      fail("desktop-file-validate: ${said}")
    endif()
  endif()
else()
  fail("the desktop entry is missing")
endif()

# The installed recorder runs from there: at the end of its input an idle
# recorder exits with 0.
execute_process(COMMAND "${PREFIX}/bin/quillet-recorder" INPUT_FILE /dev/null
  RESULT_VARIABLE ran OUTPUT_QUIET ERROR_QUIET TIMEOUT 30)
if(NOT ran EQUAL 0)
  fail("the installed recorder did not run: ${ran}")
endif()

# Nothing else is installed: the tree is what an update package holds.
file(GLOB_RECURSE everything RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT everything)
set(expected bin/quillet-companion bin/quillet-recorder share/applications/app.quillet.companion.desktop
  share/icons/hicolor/scalable/apps/app.quillet.companion.svg)
if(NOT everything STREQUAL expected)
  fail("unexpected tree: ${everything}")
endif()

if(failures)
  message(FATAL_ERROR "the installed tree is wrong:${failures}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
