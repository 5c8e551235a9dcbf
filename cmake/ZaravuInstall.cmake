# The install rules (packaging/) and the Debian package CPack makes of them:
# `cpack -G DEB` in the build folder.
add_subdirectory(packaging)

set(CPACK_PACKAGE_NAME zaravu)
set(CPACK_PACKAGE_VENDOR "Taller Zaravu")
set(CPACK_PACKAGE_CONTACT "Taller Zaravu <zaravu@zaravu.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Mail and chat between the workstations of a local network")
set(CPACK_PACKAGE_DESCRIPTION
  "Zaravu is a small messenger for the workstations of one office network. It lives in the desktop's notification area, keeps undelivered mail and sends it again, and chats with every workstation ticked in its list.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.zaravu.example/")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
# The package installs under /usr whatever the build's own prefix, with its
# autostart entry in /etc (see packaging/CMakeLists.txt).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The sounds play through the desktop's sound theme service.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sound-theme-freedesktop, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dunst | notification-daemon")
# cpack takes the package's times from SOURCE_DATE_EPOCH in its environment
# when it runs: the one this build was configured with, unless it is given.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} @zaravu_source_date_epoch@)\nendif()\n")
include(CPack)
