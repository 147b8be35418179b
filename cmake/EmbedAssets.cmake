# Builds the page with npm into the build folder and writes a C++ table of its files, Brotli-compressed, so the
# executable serves its page without reading anything from disk. A build that cannot build the page fails: the app
# is never built around a stand-in page.
#
# The page's output belongs to this build folder alone (build/<folder>/page), so the page tests, the browser
# scenarios or another build folder writing ui/dist never make this one rebuild its page or relink the app. Its
# inputs are the page's sources and configuration, listed by name; node_modules is not one of them (npm ci runs
# again when package-lock.json changes).
set(PELKO_PAGE_DIR "${CMAKE_BINARY_DIR}/page")

if(PELKO_BUILD_UI)
  # The page's tools (Vite 8 and its bundler) need Node.js 20.19 or later (22.12 or later in the 22 line); an older
  # one is named here, before anything is built, rather than failing deep in the page's build. The scripts put a
  # new enough one first on PATH (scripts/node-env.sh); npm is taken from beside it.
  find_program(NODE_PROGRAM node)
  if(NOT NODE_PROGRAM)
    message(FATAL_ERROR "Node.js was not found, and the app cannot be built without its page: the page's tools need "
      "Node.js 20.19 or later (bash scripts/run.sh installs one). A build of the core alone takes "
      "-DPELKO_BUILD_UI=OFF -DPELKO_BUILD_DESKTOP=OFF.")
  endif()
  execute_process(COMMAND ${NODE_PROGRAM} --version OUTPUT_VARIABLE node_version OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE node_rc)
  string(REGEX REPLACE "^v" "" node_version "${node_version}")
  if(NOT node_rc EQUAL 0 OR NOT node_version MATCHES "^[0-9]+\\.[0-9]+"
     OR node_version VERSION_LESS 20.19
     OR (node_version VERSION_GREATER_EQUAL 21 AND node_version VERSION_LESS 22.12))
    message(FATAL_ERROR "Node.js ${node_version} (${NODE_PROGRAM}) is too old to build the page: its tools need "
      "Node.js 20.19 or later (22.12 or later in the 22 line). bash scripts/run.sh installs one for this checkout "
      "when the machine's is older; a build folder configured before keeps the Node.js it found: configure it again "
      "with -DNODE_PROGRAM=<a newer node> or remove it.")
  endif()
  get_filename_component(PELKO_NODE_DIR "${NODE_PROGRAM}" DIRECTORY)
  find_program(NPM_PROGRAM npm HINTS "${PELKO_NODE_DIR}" NO_DEFAULT_PATH)
  find_program(NPM_PROGRAM npm)
  if(NOT NPM_PROGRAM)
    message(FATAL_ERROR "npm was not found, and the app cannot be built without its page: install Node.js and npm "
      "(bash scripts/install-deps.sh). A build of the core alone takes -DPELKO_BUILD_UI=OFF -DPELKO_BUILD_DESKTOP=OFF.")
  endif()
  message(STATUS "The page is built with Node.js ${node_version} (${NODE_PROGRAM})")
  if(NOT EXISTS "${CMAKE_SOURCE_DIR}/ui/package.json")
    message(FATAL_ERROR "The page's sources (ui/package.json) are missing.")
  endif()
  file(GLOB_RECURSE UI_INPUTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/ui/src/*
    ${CMAKE_SOURCE_DIR}/ui/public/*)
  list(APPEND UI_INPUTS
    ${CMAKE_SOURCE_DIR}/ui/index.html
    ${CMAKE_SOURCE_DIR}/ui/package.json
    ${CMAKE_SOURCE_DIR}/ui/package-lock.json
    ${CMAKE_SOURCE_DIR}/ui/tsconfig.json
    ${CMAKE_SOURCE_DIR}/ui/vite.config.ts)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/page.stamp
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${CMAKE_SOURCE_DIR}/ui -DNPM=${NPM_PROGRAM} -DNODE_DIR=${PELKO_NODE_DIR}
      -DOUT_DIR=${PELKO_PAGE_DIR}
      -P ${CMAKE_SOURCE_DIR}/cmake/BuildUi.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/page.stamp
    DEPENDS ${UI_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/BuildUi.cmake
    COMMENT "Building the page")
endif()

add_executable(pelko-embed ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(pelko-embed PRIVATE PkgConfig::BROTLI)
target_compile_options(pelko-embed PRIVATE ${PELKO_WARNINGS})
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
target_link_libraries(pelko-embed PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)

if(PELKO_BUILD_UI)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp
    COMMAND pelko-embed ${PELKO_PAGE_DIR} ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp
    DEPENDS pelko-embed ${CMAKE_BINARY_DIR}/page.stamp
    COMMENT "Embedding the page")
else()
  # A build of the core without the window (benchmark drivers, sanitizer builds): no page at all.
  if(PELKO_BUILD_DESKTOP)
    message(FATAL_ERROR "The app cannot be built without its page: PELKO_BUILD_UI=OFF needs PELKO_BUILD_DESKTOP=OFF.")
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp CONTENT [[
// Generated for a build without the page (PELKO_BUILD_UI=OFF): no files.
#include "assets/embedded.hpp"

namespace pelko::assets {
std::span<const Asset> table() { return {}; }
}  // namespace pelko::assets
]])
endif()

file(GLOB ICON_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/icons/*.png)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/embedded_icons.cpp
  COMMAND pelko-embed ${CMAKE_SOURCE_DIR}/icons ${CMAKE_BINARY_DIR}/generated/embedded_icons.cpp icons
  DEPENDS pelko-embed ${ICON_FILES}
  COMMENT "Embedding the icons")
