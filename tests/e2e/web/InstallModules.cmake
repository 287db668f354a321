# npm ci of the browser tests' packages (SOURCE's package.json and package-lock.json) into
# DESTINATION, when the lock differs from the one installed last. A failure is told and the
# build goes on: the browser tests then skip, saying what is missing.
set(lock ${SOURCE}/package-lock.json)
set(stamp ${DESTINATION}/installed-package-lock.json)
if(EXISTS ${stamp} AND EXISTS ${DESTINATION}/node_modules)
  file(SHA256 ${lock} want)
  file(SHA256 ${stamp} have)
  if(want STREQUAL have)
    return()
  endif()
endif()
file(MAKE_DIRECTORY ${DESTINATION})
file(REMOVE ${stamp})
file(COPY ${SOURCE}/package.json ${lock} DESTINATION ${DESTINATION})
execute_process(COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund
  WORKING_DIRECTORY ${DESTINATION} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  file(COPY_FILE ${lock} ${stamp})
else()
  message(WARNING "npm ci of the browser tests' packages failed (${result}); the browser tests "
                  "will be skipped until it works:\n${err}")
endif()
