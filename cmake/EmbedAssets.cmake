# Compresses the page's build output with Brotli and writes a C++ table of the files into the build tree, so the
# executable serves its page without reading anything from disk.
set(PELKO_UI_DIST "${CMAKE_SOURCE_DIR}/ui/dist" CACHE PATH "Folder with the built page")
set(PELKO_PLACEHOLDER_DIR "${CMAKE_SOURCE_DIR}/src/desktop/placeholder")

find_program(NPM_PROGRAM npm)
if(PELKO_BUILD_UI AND NPM_PROGRAM AND EXISTS "${CMAKE_SOURCE_DIR}/ui/package.json")
  file(GLOB_RECURSE UI_INPUTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/ui/src/*
    ${CMAKE_SOURCE_DIR}/ui/public/*
    ${CMAKE_SOURCE_DIR}/ui/index.html
    ${CMAKE_SOURCE_DIR}/ui/package.json
    ${CMAKE_SOURCE_DIR}/ui/package-lock.json
    ${CMAKE_SOURCE_DIR}/ui/vite.config.ts)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/ui.stamp
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${CMAKE_SOURCE_DIR}/ui -DNPM=${NPM_PROGRAM} -P ${CMAKE_SOURCE_DIR}/cmake/BuildUi.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui.stamp
    DEPENDS ${UI_INPUTS}
    COMMENT "Building the page")
  set(ASSET_DIR "${PELKO_UI_DIST}")
  set(ASSET_DEPENDS ${CMAKE_BINARY_DIR}/ui.stamp)
else()
  set(ASSET_DIR "${PELKO_PLACEHOLDER_DIR}")
  file(GLOB_RECURSE ASSET_DEPENDS CONFIGURE_DEPENDS ${PELKO_PLACEHOLDER_DIR}/*)
endif()

add_executable(pelko-embed ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(pelko-embed PRIVATE PkgConfig::BROTLI)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
target_link_libraries(pelko-embed PRIVATE PkgConfig::BROTLIENC OpenSSL::Crypto)

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp
  COMMAND pelko-embed ${ASSET_DIR} ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp
  DEPENDS pelko-embed ${ASSET_DEPENDS}
  COMMENT "Embedding the page")

file(GLOB ICON_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/icons/*.png)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/embedded_icons.cpp
  COMMAND pelko-embed ${CMAKE_SOURCE_DIR}/icons ${CMAKE_BINARY_DIR}/generated/embedded_icons.cpp icons
  DEPENDS pelko-embed ${ICON_FILES}
  COMMENT "Embedding the icons")
