# Script mode: installs the page's packages when they are missing or older than the lock file, then builds it.
if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json"
   OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${UI_DIR}/node_modules/.package-lock.json")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()
execute_process(COMMAND ${NPM} run build --silent WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page did not build")
endif()
