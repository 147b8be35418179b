# Script mode: installs the page's packages when they are missing or older than the lock file, then builds the page
# into OUT_DIR. Any failure fails the build; a page without its index.html is a failure too. Two build folders of one
# checkout share ui/node_modules: the lock keeps a second build from running npm ci over the first one's.
# npm and the page's tools start the first `node` on PATH: the one the build was configured with goes first.
if(NODE_DIR)
  set(ENV{PATH} "${NODE_DIR}:$ENV{PATH}")
endif()
set(ENV{NPM_CONFIG_UPDATE_NOTIFIER} false)
file(LOCK "${UI_DIR}/.npm-install.lock" GUARD PROCESS TIMEOUT 1800 RESULT_VARIABLE lock_rc)
if(NOT lock_rc EQUAL 0)
  message(FATAL_ERROR "could not take ${UI_DIR}/.npm-install.lock: ${lock_rc}")
endif()
if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json"
   OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${UI_DIR}/node_modules/.package-lock.json")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR} (status ${rc}): the page cannot be built")
  endif()
endif()
file(LOCK "${UI_DIR}/.npm-install.lock" RELEASE)
execute_process(COMMAND ${NPM} run build --silent -- --outDir ${OUT_DIR} --emptyOutDir WORKING_DIRECTORY ${UI_DIR}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the page did not build (npm run build, status ${rc})")
endif()
if(NOT EXISTS "${OUT_DIR}/index.html")
  message(FATAL_ERROR "the page's build left no index.html in ${OUT_DIR}")
endif()
