# What `cmake --install` puts where, and the Debian packages CPack builds of it:
#   ruhmeshalle      the program, its icons, desktop entry and AppStream data
#   libuhigh-dev     the model as a static library, its header and CMake package
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HOF_APP_ID "de.ruhmeshalle.ruhmeshalle")

# --- the program -------------------------------------------------------------
if(TARGET ruhmeshalle AND NOT WIN32)
  install(TARGETS ruhmeshalle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programm)
  foreach(size 16 24 32 48 256)
    install(FILES resources/icon/ruhmeshalle-${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      RENAME ${HOF_APP_ID}.png COMPONENT programm)
  endforeach()
  install(FILES resources/ruhmeshalle.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${HOF_APP_ID}.svg COMPONENT programm)
  configure_file(resources/linux/ruhmeshalle.desktop.in ${HOF_APP_ID}.desktop @ONLY)
  configure_file(resources/linux/ruhmeshalle.metainfo.xml.in ${HOF_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${HOF_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT programm)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${HOF_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT programm)
endif()

# --- the model as a library --------------------------------------------------
set(HOF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/uHigh)
install(TARGETS uhigh EXPORT uHighTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT entwicklung
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/uhigh)
install(FILES src/uHigh.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/uhigh COMPONENT entwicklung)
install(EXPORT uHighTargets NAMESPACE uHigh:: DESTINATION ${HOF_CMAKE_DIR} COMPONENT entwicklung)
configure_package_config_file(cmake/uHighConfig.cmake.in uHighConfig.cmake INSTALL_DESTINATION ${HOF_CMAKE_DIR})
write_basic_package_version_file(uHighConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/uHighConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/uHighConfigVersion.cmake
  DESTINATION ${HOF_CMAKE_DIR} COMPONENT entwicklung)

# --- Debian packages -----------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ruhmeshalle)
set(CPACK_PACKAGE_VENDOR "Ruhmeshalle")
set(CPACK_PACKAGE_CONTACT "Ruhmeshalle <ruhmeshalle@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ruhmeshalle: a hall of fame of game scores")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)

set(CPACK_DEBIAN_PROGRAMM_PACKAGE_NAME ruhmeshalle)
set(CPACK_DEBIAN_PROGRAMM_PACKAGE_SHLIBDEPS ON)
# Beside the libraries that dpkg-shlibdeps finds: Qt's platform plugins,
# without which no window opens, and the Tahoma-compatible font the form is
# laid out for.
set(CPACK_DEBIAN_PROGRAMM_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PROGRAMM_PACKAGE_RECOMMENDS "fonts-wine")
set(CPACK_DEBIAN_PROGRAMM_PACKAGE_SECTION games)
set(CPACK_COMPONENT_PROGRAMM_DESCRIPTION
  "Hall of fame of game scores (German)\nType a player's name and points; the window keeps the ten best in order.")

set(CPACK_DEBIAN_ENTWICKLUNG_PACKAGE_NAME libuhigh-dev)
set(CPACK_DEBIAN_ENTWICKLUNG_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_ENTWICKLUNG_PACKAGE_DEPENDS "libstdc++-12-dev | libstdc++-dev")
set(CPACK_COMPONENT_ENTWICKLUNG_DESCRIPTION
  "Hall-of-fame model as a static C++20 library\nThe bounded, sorted score table with its ranking text and file form; find_package(uHigh) and link uHigh::uhigh.")

set(CPACK_COMPONENTS_ALL entwicklung)
if(TARGET ruhmeshalle AND NOT WIN32)
  list(APPEND CPACK_COMPONENTS_ALL programm)
endif()

# --- Windows: one zip of the program, its README and licence ----------------------
# ruhmeshalle-<version>-win64.zip: the static program needs nothing beside it.
if(WIN32 AND TARGET ruhmeshalle)
  install(TARGETS ruhmeshalle RUNTIME DESTINATION . COMPONENT windows)
  install(FILES README.md DESTINATION . COMPONENT windows)
  if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
    install(FILES LICENSE DESTINATION . COMPONENT windows)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL windows)
  set(CPACK_PACKAGE_FILE_NAME ruhmeshalle-${PROJECT_VERSION}-win64)
  set(CPACK_ARCHIVE_FILE_NAME ruhmeshalle-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
endif()
include(CPack)
