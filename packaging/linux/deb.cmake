# The Debian package ("make deb"): CPack's DEB generator over the install rules, so the package
# holds exactly what `cmake --install` lays out. It is built from a build folder of its own,
# configured with CMAKE_INSTALL_PREFIX=/usr (scripts/build-deb.sh does all of it).
#
# What the package leaves to the machine's own packages: the dependencies come from the shared
# libraries the program and its modules link (dpkg-shlibdeps); the desktop database that maps
# the "quorvane-desktop" scheme to the entry, the icon cache and the manual-page index are
# refreshed by the file triggers of desktop-file-utils, gtk-update-icon-cache and man-db, so the
# package needs no maintainer scripts.

set(QUORVANE_PACKAGE_MAINTAINER "${QUORVANE_PRODUCT_NAME} <desktop@quorvane.co>" CACHE STRING
    "Maintainer named in the Debian package")

# Debian orders versions almost as semantic versions do once the pre-release's "-" becomes "~"
# (which sorts before the release). A hyphen inside the pre-release has no such spelling; the
# package step refuses that version rather than build a package apt would order wrongly.
set(QUORVANE_DEB_VERSION "${QUORVANE_VERSION_MAJOR}.${QUORVANE_VERSION_MINOR}.${QUORVANE_VERSION_PATCH}")
set(QUORVANE_DEB_VERSION_PROBLEM "")
if(NOT QUORVANE_VERSION_PRE_RELEASE STREQUAL "")
  string(APPEND QUORVANE_DEB_VERSION "~${QUORVANE_VERSION_PRE_RELEASE}")
  if(QUORVANE_VERSION_PRE_RELEASE MATCHES "-")
    set(QUORVANE_DEB_VERSION_PROBLEM "the pre-release part of ${QUORVANE_VERSION} holds a hyphen, which a Debian version cannot order as a semantic version does")
  endif()
endif()
if(NOT QUORVANE_VERSION_BUILD STREQUAL "")
  string(APPEND QUORVANE_DEB_VERSION "+${QUORVANE_VERSION_BUILD}")
endif()

# The Debian changelog (required in every package), one entry for this version, dated like the
# commit it is built from so that the same sources give the same package.
execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" log -1 --format=%cD
                OUTPUT_VARIABLE QUORVANE_DEB_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE git_result ERROR_QUIET)
if(NOT git_result EQUAL 0 OR QUORVANE_DEB_DATE STREQUAL "")
  string(TIMESTAMP QUORVANE_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
set(QUORVANE_DEB_CHANGELOG "${CMAKE_CURRENT_BINARY_DIR}/changelog")
file(CONFIGURE OUTPUT "${QUORVANE_DEB_CHANGELOG}" @ONLY CONTENT
"quorvane (@QUORVANE_DEB_VERSION@) unstable; urgency=medium

  * @QUORVANE_PRODUCT_NAME@ @QUORVANE_VERSION@.

 -- @QUORVANE_PACKAGE_MAINTAINER@  @QUORVANE_DEB_DATE@
")
add_custom_command(OUTPUT "${QUORVANE_DEB_CHANGELOG}.gz"
  COMMAND gzip -9 -n -c "${QUORVANE_DEB_CHANGELOG}" > "${QUORVANE_DEB_CHANGELOG}.gz"
  DEPENDS "${QUORVANE_DEB_CHANGELOG}"
  COMMENT "Compressing the changelog")
add_custom_target(quorvane_changelog ALL DEPENDS "${QUORVANE_DEB_CHANGELOG}.gz")
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/copyright" "${QUORVANE_DEB_CHANGELOG}.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/quorvane")

# Checks that need the package step itself: a package for /usr only, and a version Debian orders.
set(QUORVANE_DEB_CHECKS "${CMAKE_CURRENT_BINARY_DIR}/deb_checks.cmake")
file(CONFIGURE OUTPUT "${QUORVANE_DEB_CHECKS}" @ONLY CONTENT
[=[if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT "@CMAKE_INSTALL_PREFIX@" STREQUAL "/usr")
    message(FATAL_ERROR "A Debian package installs under /usr, but this build folder is "
      "configured for @CMAKE_INSTALL_PREFIX@: configure it with -DCMAKE_INSTALL_PREFIX=/usr "
      "(scripts/build-deb.sh does).")
  endif()
  if(NOT "@QUORVANE_DEB_VERSION_PROBLEM@" STREQUAL "")
    message(FATAL_ERROR "No Debian package: @QUORVANE_DEB_VERSION_PROBLEM@.")
  endif()
endif()
]=])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "${QUORVANE_PRODUCT_NAME}")
set(CPACK_PACKAGE_VERSION "${QUORVANE_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "window of its own for the ${QUORVANE_PRODUCT_NAME} web application")
# Lines of the long description stay within 80 columns, as package tools show them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "${QUORVANE_PRODUCT_NAME} desktop opens the ${QUORVANE_PRODUCT_NAME} web application in a window of its own."
  "Links that leave the application go to the desktop's web browser, files the"
  "application offers are saved into the download folder, and a sign-in made in"
  "the web browser comes back to the window through links of the"
  "${QUORVANE_DEEP_LINK_SCHEME} scheme. One window runs per user, and it opens where it was"
  "last closed.")
set(CPACK_PACKAGE_CONTACT "${QUORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${QUORVANE_DEB_VERSION}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# quorvane_<version>_<architecture>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Installed under DESTDIR with the configured prefix, so the desktop entry names /usr/bin/quorvane
# and not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PROJECT_CONFIG_FILE "${QUORVANE_DEB_CHECKS}")
include(CPack)
