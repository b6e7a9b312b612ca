# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, and the Debian packages CPack builds of it:
#   ruhmeshalle      the program (a game: /usr/games, manual section 6), its
#                    icons, desktop entry and AppStream data
#   libuhigh-dev     the model as a static library, its header, CMake package
#                    and pkg-config module
# Each package also has its copyright file and changelog in share/doc.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HOF_INSTALL_GAMESDIR games CACHE PATH "Games (GAMESDIR), where the program goes")
set(HOF_MAINTAINER "Ruhmeshalle authors <maintainers@ruhmeshalle.de>")
set(hof_program_package ruhmeshalle)
set(hof_library_package libuhigh-dev)
set(hof_program OFF)
if(TARGET ruhmeshalle AND LINUX)
  set(hof_program ON)
endif()

include(${PROJECT_SOURCE_DIR}/packaging/release.cmake)

# A text file as Debian keeps documentation: gzip -9, without name or time.
function(hof_gzip target in out)
  find_program(HOF_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${out}
    COMMAND ${HOF_GZIP} -9 -n -c ${in} > ${out}
    DEPENDS ${in} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
endfunction()

# The copyright and changelog of each package, in share/doc/<package>, as
# Debian keeps them.
set(hof_pkg ${PROJECT_BINARY_DIR}/packaging)
if(LINUX)
  configure_file(packaging/copyright.in ${hof_pkg}/copyright @ONLY)
  configure_file(packaging/changelog.in ${hof_pkg}/changelog @ONLY)
  hof_gzip(hof_changelog ${hof_pkg}/changelog ${hof_pkg}/changelog.gz)
endif()
function(hof_package_docs component package)
  if(NOT LINUX)
    return()
  endif()
  install(FILES ${hof_pkg}/copyright ${hof_pkg}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  # Lintian's overrides for the package, in the package alone.
  if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/lintian/${package})
    install(FILES packaging/lintian/${package}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endfunction()

# Stripped as Debian strips (CPack's own strip keeps the compiler's notes
# and, in a static library, the debugging information): for a stripped
# install, as CPack makes one.
function(hof_strip_installed component file)
  if(NOT LINUX OR NOT CMAKE_STRIP)
    return()
  endif()
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" ${ARGN} --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\" COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT ${component})
endfunction()

# A file that names the install's own folders: configured now from template
# (its @HOF_PREFIX@ kept), and again when installing, with HOF_PREFIX the
# prefix of that install (cpack's /usr, or cmake --install --prefix), then
# installed into destination under the prefix as name.
function(hof_install_with_prefix component template destination name)
  set(HOF_PREFIX @HOF_PREFIX@)
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/with-prefix/${name})
  configure_file(${template} ${stage}.in @ONLY)
  install(CODE "
    set(HOF_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${stage}.in\" \"${stage}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" TYPE FILE FILES \"${stage}\")
  " COMPONENT ${component})
endfunction()

# A folder of the install as the files above name it: dir if absolute, else
# dir under the prefix.
function(hof_prefixed out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "@HOF_PREFIX@/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# --- the program -------------------------------------------------------------
if(hof_program)
  install(TARGETS ruhmeshalle RUNTIME DESTINATION ${HOF_INSTALL_GAMESDIR} COMPONENT program)
  hof_strip_installed(program ${HOF_INSTALL_GAMESDIR}/ruhmeshalle)
  foreach(size 16 24 32 48 256)
    install(FILES resources/icon/ruhmeshalle-${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      RENAME ${HOF_APP_ID}.png COMPONENT program)
  endforeach()
  install(FILES resources/ruhmeshalle.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${HOF_APP_ID}.svg COMPONENT program)
  # The desktop entry starts the program by its absolute path, since the
  # games folder is not on every PATH (root's, some session managers').
  hof_prefixed(HOF_EXEC ${HOF_INSTALL_GAMESDIR}/ruhmeshalle)
  hof_install_with_prefix(program resources/linux/ruhmeshalle.desktop.in
    ${CMAKE_INSTALL_DATADIR}/applications ${HOF_APP_ID}.desktop)
  configure_file(resources/linux/ruhmeshalle.metainfo.xml.in ${HOF_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${HOF_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT program)

  # The manual page in English and in German.
  configure_file(packaging/ruhmeshalle.6.in ${hof_pkg}/ruhmeshalle.6 @ONLY)
  hof_gzip(hof_manpage ${hof_pkg}/ruhmeshalle.6 ${hof_pkg}/ruhmeshalle.6.gz)
  install(FILES ${hof_pkg}/ruhmeshalle.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT program)
  configure_file(packaging/ruhmeshalle.de.6.in ${hof_pkg}/de/ruhmeshalle.6 @ONLY)
  hof_gzip(hof_manpage_de ${hof_pkg}/de/ruhmeshalle.6 ${hof_pkg}/de/ruhmeshalle.6.gz)
  install(FILES ${hof_pkg}/de/ruhmeshalle.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/de/man6 COMPONENT program)
  hof_package_docs(program ${hof_program_package})
endif()

# --- the model as a library --------------------------------------------------
# The archive and headers: cmake/install_library.cmake.
set(HOF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/uHigh)
hof_strip_installed(development ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:uhigh>
  --strip-debug --enable-deterministic-archives)
install(EXPORT uHighTargets NAMESPACE uHigh:: DESTINATION ${HOF_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/uHighConfig.cmake.in uHighConfig.cmake INSTALL_DESTINATION ${HOF_CMAKE_DIR})
write_basic_package_version_file(uHighConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/uHighConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/uHighConfigVersion.cmake
  DESTINATION ${HOF_CMAKE_DIR} COMPONENT development)

# The pkg-config module names the install's prefix, so that its paths are
# plain ones that pkg-config can compare with the system's folders; a staged
# install (DESTDIR) is used through PKG_CONFIG_SYSROOT_DIR.
foreach(dir INCLUDEDIR LIBDIR)
  set(HOF_PC_${dir} ${CMAKE_INSTALL_${dir}})
  if(NOT IS_ABSOLUTE "${HOF_PC_${dir}}")
    set(HOF_PC_${dir} "\${prefix}/${HOF_PC_${dir}}")
  endif()
endforeach()
# As the CMake package does (src/CMakeLists.txt), a shared object that
# links the library is told to keep all of it to itself.
set(HOF_PC_LIBS_EXTRA)
if(NOT WIN32 AND NOT APPLE)
  set(HOF_PC_LIBS_EXTRA " -Wl,--exclude-libs,libuhigh.a")
endif()
hof_install_with_prefix(development packaging/uhigh.pc.in ${CMAKE_INSTALL_LIBDIR}/pkgconfig uhigh.pc)
hof_package_docs(development ${hof_library_package})

# Every package is stamped with the build's one time (cmake/reproducible.cmake),
# which packaging/cpack_options.cmake puts in cpack's environment.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_options.cmake)
set(CPACK_HOF_SOURCE_DATE_EPOCH "${HOF_SOURCE_DATE_EPOCH}")

# --- Debian packages -----------------------------------------------------------
if(PROJECT_IS_TOP_LEVEL AND LINUX)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ruhmeshalle)
  set(CPACK_PACKAGE_VENDOR "The Ruhmeshalle authors")
  set(CPACK_PACKAGE_CONTACT "${HOF_MAINTAINER}")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SOURCE ruhmeshalle)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_STRIP_FILES ON)
  # Each package has a synopsis of its own; CPack would put the project's
  # summary in front of each (see packaging/cpack_options.cmake).

  set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME ${hof_program_package})
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION games)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
  # Beside the libraries that dpkg-shlibdeps finds: Qt's platform plugins,
  # without which no window opens; Qt's German texts, which the window shows;
  # and the Tahoma-compatible font the form is laid out for (another font
  # runs the label into the field beside it).
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, fonts-wine")
  set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "hall of fame of game scores, in German
Type a player's name and points into the window and press the button:
the score joins a table ordered by points that keeps the ten best, and the
whole ranking shows in the same window. Nothing is kept between runs.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${hof_library_package})
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libstdc++-12-dev | libstdc++-dev")
  # Installable for several architectures side by side.
  set(CPACK_HOF_MULTIARCH_SAME_PACKAGE ${hof_library_package})
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/multiarch.cmake)
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "static C++20 library of a hall-of-fame score table
The bounded, sorted table of game scores behind the ruhmeshalle program,
with its ranking text and its file form of 25-byte records. Use it with
find_package(uHigh) and uHigh::uhigh in CMake, or with pkg-config uhigh.")

  set(CPACK_COMPONENTS_ALL development)
  if(hof_program)
    list(APPEND CPACK_COMPONENTS_ALL program)
  endif()
  include(CPack)
endif()

# --- Windows: the zip and the installer ---------------------------------------
include(${PROJECT_SOURCE_DIR}/packaging/windows.cmake)
