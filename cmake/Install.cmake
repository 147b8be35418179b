# Installing on a Linux desktop: the app in bin/, its desktop entry, icons and AppStream data under share/, and a
# Debian package of the same files built by CPack (scripts/package.sh). Only the window app is installed: the
# headless driver and the tools are for development.
include(GNUInstallDirs)

set(PELKO_APP_ID dev.pelko.desktop)

if(TARGET pelko)
  install(TARGETS pelko RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${PELKO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${PELKO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The icon in the hicolor theme under the app's identifier: a bitmap at each size desktops ask for (16 to 256
# pixels, drawn from the vector one) and the vector one for every other size.
file(GLOB PELKO_ICON_FILES ${CMAKE_SOURCE_DIR}/icons/*x*.png)
foreach(icon ${PELKO_ICON_FILES})
  get_filename_component(size ${icon} NAME_WE)
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME ${PELKO_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${PELKO_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# --- the Debian package ---------------------------------------------------------------------------------------------
# Debian's own documents of a binary package: the copyright file and a compressed changelog.
set(PELKO_DEB_DOC_DIR ${CMAKE_BINARY_DIR}/packaging/doc)
file(MAKE_DIRECTORY ${PELKO_DEB_DOC_DIR})
add_custom_command(
  OUTPUT ${PELKO_DEB_DOC_DIR}/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${PELKO_DEB_DOC_DIR}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
# The manual page, compressed as Debian keeps them; it goes with every install (man finds ~/.local/share/man too).
add_custom_command(
  OUTPUT ${PELKO_DEB_DOC_DIR}/pelko.1.gz
  COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/pelko.1 > ${PELKO_DEB_DOC_DIR}/pelko.1.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/pelko.1
  VERBATIM)
add_custom_target(pelko-deb-docs ALL DEPENDS ${PELKO_DEB_DOC_DIR}/changelog.gz ${PELKO_DEB_DOC_DIR}/pelko.1.gz)
install(FILES ${PELKO_DEB_DOC_DIR}/pelko.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${PELKO_DEB_DOC_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pelko-desktop COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelko-desktop)
set(CPACK_PACKAGE_VENDOR Pelko)
set(CPACK_PACKAGE_CONTACT "Pelko <support@pelko.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pelko Desktop – AI CLI rental (buyer & seller)")
# Debian shows the long description as it stands: lines under 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Desktop client of the Pelko marketplace, where buyers rent time on sellers' AI"
  "coding agents. A buyer lends the rented agent a project folder: its file and"
  "command tools run on the buyer's machine under an approval policy, with"
  "checkpoints and a journal. A seller runs the agent on their own machine and"
  "serves buyers through an end-to-end encrypted channel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/" "${CMAKE_BINARY_DIR};${PROJECT_NAME};deb;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://pelko.dev)
# Dependencies come from the libraries the executable links (dpkg-shlibdeps), plus what it starts at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# bash is essential in Debian, so only git is named.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git")
# Secrets live in the desktop's Secret Service; GNOME's keyring is the usual one.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
include(CPack)
