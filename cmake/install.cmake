# SPDX-License-Identifier: MIT
# What `cmake --install` puts where. debian/ makes the Debian packages of
# it, through debhelper:
#   ruhmeshalle      the program (a game: /usr/games, manual section 6), its
#                    icons, desktop entry and AppStream data
#   libuhigh-dev     the model as a static library, its header, CMake package
#                    and pkg-config module, and the library's manual
#                    (docs/library.md) in share/doc/libuhigh-dev
# The packages' copyright and changelog are debian/'s own; debian/changelog
# is written from CHANGELOG.md here (the target debian-changelog), and the
# test debian_changelog checks that the two agree.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HOF_INSTALL_GAMESDIR games CACHE PATH "Games (GAMESDIR), where the program goes")
# As debian/control names them.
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

# The Debian packages' changelog, from CHANGELOG.md: written here, and into
# debian/changelog by the target debian-changelog.
set(hof_pkg ${PROJECT_BINARY_DIR}/packaging)
if(LINUX)
  configure_file(packaging/changelog.in ${hof_pkg}/changelog @ONLY)
  add_custom_target(debian-changelog
    COMMAND ${CMAKE_COMMAND} -E copy ${hof_pkg}/changelog ${PROJECT_SOURCE_DIR}/debian/changelog
    COMMENT "Writing debian/changelog from CHANGELOG.md" VERBATIM)
  if(HOF_TESTS)
    # debian/changelog is CHANGELOG.md's current release; where it is not,
    # the target debian-changelog writes it.
    add_test(NAME debian_changelog COMMAND diff -u ${PROJECT_SOURCE_DIR}/debian/changelog ${hof_pkg}/changelog)
    set_tests_properties(debian_changelog PROPERTIES TIMEOUT ${HOF_TEST_TIMEOUT})
  endif()
endif()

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
# prefix of that install (debhelper's /usr, or cmake --install --prefix), then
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

# `cmake --build <build> --target uninstall` removes what the last
# `cmake --install` of this build put under this build's prefix, and the
# folders it leaves empty (cmake/uninstall.cmake).
set(hof_kept_dirs ${HOF_INSTALL_GAMESDIR} ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_INCLUDEDIR}
  ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_DATADIR} ${CMAKE_INSTALL_MANDIR} ${CMAKE_INSTALL_DATADIR}/doc)
string(JOIN "|" hof_kept_dirs ${hof_kept_dirs})
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
    -DPREFIX=${CMAKE_INSTALL_PREFIX} "-DKEEP=${hof_kept_dirs}" -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  VERBATIM)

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
  # Both clean under mandoc's checks, down to its style messages.
  find_program(HOF_MANDOC mandoc)
  if(HOF_TESTS AND HOF_MANDOC)
    add_test(NAME manual_pages COMMAND ${HOF_MANDOC} -T lint -W style ${hof_pkg}/ruhmeshalle.6 ${hof_pkg}/de/ruhmeshalle.6)
    set_tests_properties(manual_pages PROPERTIES TIMEOUT ${HOF_TEST_TIMEOUT} FAIL_REGULAR_EXPRESSION "mandoc: ")
  elseif(HOF_TESTS)
    message(STATUS "Manual page check left out: mandoc not found (mandoc)")
  endif()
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

# The library's manual (its use, its errors, its memory, its threads and the
# way a save reaches the disk), docs/library.md, for the developers who have
# the package and not the sources: as it stands, with the version under its
# title.
file(READ ${PROJECT_SOURCE_DIR}/docs/library.md hof_manual)
string(FIND "${hof_manual}" "\n\n" hof_title_end)
if(NOT hof_manual MATCHES "^# " OR hof_title_end EQUAL -1)
  message(FATAL_ERROR "docs/library.md does not begin with its title")
endif()
string(SUBSTRING "${hof_manual}" 0 ${hof_title_end} hof_title)
math(EXPR hof_title_end "${hof_title_end} + 2")
string(SUBSTRING "${hof_manual}" ${hof_title_end} -1 hof_manual)
file(CONFIGURE OUTPUT ${hof_pkg}/library/library.md
  CONTENT "${hof_title}\n\nVersion ${PROJECT_VERSION}.\n\n${hof_manual}"
  @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/library.md)
install(FILES ${hof_pkg}/library/library.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${hof_library_package} COMPONENT development)

# --- Windows: the zip and the installer ---------------------------------------
include(${PROJECT_SOURCE_DIR}/packaging/windows.cmake)
