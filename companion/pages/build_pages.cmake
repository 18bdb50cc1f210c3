# Builds the interface pages: installs the pinned npm packages when
# node_modules is missing or was installed from another package-lock.json,
# then type-checks them and runs the Vite build into OUT.
#   cmake -DNODE=... -DNPM=... -DWEB=<pages/web> -DOUT=<output folder> -P build_pages.cmake
file(SHA256 ${WEB}/package-lock.json lock_hash)
set(stamp ${WEB}/node_modules/.quillet-lock)
set(installed "")
if(EXISTS ${stamp})
  file(READ ${stamp} installed)
endif()
if(NOT installed STREQUAL lock_hash)
  message(STATUS "Installing the pages' npm packages (npm ci)")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${WEB} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "npm ci failed in ${WEB}")
  endif()
  file(WRITE ${stamp} ${lock_hash})
endif()
execute_process(COMMAND ${NODE} node_modules/typescript/bin/tsc --noEmit -p .
  WORKING_DIRECTORY ${WEB} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the pages do not type-check")
endif()
execute_process(COMMAND ${NODE} node_modules/vite/bin/vite.js build --logLevel warn --outDir ${OUT} --emptyOutDir
  WORKING_DIRECTORY ${WEB} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the pages' build failed")
endif()
