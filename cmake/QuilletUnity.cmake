# Unity builds: a target's sources compile in batches (QUILLET_UNITY_BATCH), each batch one
# unit, so the heavy headers they share are read once a batch instead of once a
# source. Names that a source keeps to itself (its anonymous namespace, its
# statics) must then differ from those of the other sources of its target and
# namespace. CI builds this way (scripts/test); a local build compiles source
# by source unless configured with -DQUILLET_UNITY=ON.
if(QUILLET_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a batch a coroutine frame that holds a type of its source's anonymous
  # namespace looks to g++ like a header's type using it; that warns of nothing.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

# quillet_unity(<target>): the target's sources compile in batches. A source
# that includes Xlib's headers compiles on its own, since their macros (None,
# Status, Bool, ...) would reach the sources after it.
function(quillet_unity target)
  if(NOT QUILLET_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUILLET_UNITY_BATCH})
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} OUTPUT_VARIABLE path)
    if(NOT EXISTS ${path})
      continue()  # generated
    endif()
    file(STRINGS ${path} xlib REGEX "^#include <X11/" LIMIT_COUNT 1)
    if(xlib)
      set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
