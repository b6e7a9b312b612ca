# SPDX-License-Identifier: MIT
# What Windows users get: the zip ruhmeshalle-<version>-win64.zip (cpack)
# and the installer ruhmeshalle-<version>-win64.msi (wixl, part of the
# build), each with the program and its German texts for players,
# LIESMICH.txt and LIZENZ.txt, with Windows' line ends. The static program
# needs nothing beside it.
if(NOT (PROJECT_IS_TOP_LEVEL AND WIN32 AND TARGET ruhmeshalle))
  return()
endif()

set(hof_win ${PROJECT_BINARY_DIR}/packaging/windows)
file(READ ${PROJECT_SOURCE_DIR}/packaging/windows/LIESMICH.txt hof_text)
file(CONFIGURE OUTPUT ${hof_win}/LIESMICH.txt CONTENT "${hof_text}" @ONLY NEWLINE_STYLE CRLF)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE hof_text)
file(CONFIGURE OUTPUT ${hof_win}/LIZENZ.txt CONTENT "${hof_text}" @ONLY NEWLINE_STYLE CRLF)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/packaging/windows/LIESMICH.txt ${PROJECT_SOURCE_DIR}/LICENSE)

# The program's PE header carries a time: GNU ld and strip stamp
# SOURCE_DATE_EPOCH where it is set, else the clock. Its link is told the
# build's one time, and so is each strip below (cpack's through
# packaging/cpack_options.cmake). The other programs (tests, benchmarks) are
# not shipped, and keep the clock's.
if(NOT MSVC)
  set_property(TARGET ruhmeshalle PROPERTY RULE_LAUNCH_LINK
    "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${HOF_SOURCE_DATE_EPOCH}")
endif()

# --- the zip -----------------------------------------------------------------
# Its files are under one folder, ruhmeshalle-<version>-win64, which
# unpacking makes. A stripped install (cpack's, or cmake --install --strip)
# stamps the program's PE header anew: with the build's one time, unless the
# caller set SOURCE_DATE_EPOCH.
install(CODE "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} \"${HOF_SOURCE_DATE_EPOCH}\")
endif()" COMPONENT windows)
install(TARGETS ruhmeshalle RUNTIME DESTINATION . COMPONENT windows)
install(FILES ${hof_win}/LIESMICH.txt ${hof_win}/LIZENZ.txt DESTINATION . COMPONENT windows)
set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL windows)
set(CPACK_PACKAGE_FILE_NAME ruhmeshalle-${PROJECT_VERSION}-win64)
set(CPACK_ARCHIVE_FILE_NAME ruhmeshalle-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
# The zip and the strip before it are stamped with the build's one time
# (cmake/reproducible.cmake), which packaging/cpack_options.cmake puts in
# cpack's environment.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_options.cmake)
set(CPACK_HOF_SOURCE_DATE_EPOCH "${HOF_SOURCE_DATE_EPOCH}")
include(CPack)

# --- the installer -------------------------------------------------------------
find_program(HOF_WIXL wixl)
find_program(HOF_MSIBUILD msibuild)
find_program(HOF_FAKETIME faketime)
if(NOT HOF_WIXL OR NOT HOF_MSIBUILD)
  message(STATUS "Windows installer left out: wixl or msibuild not found (wixl, msitools)")
  return()
endif()
set(hof_stage ${hof_win}/stage)
set(hof_msi ${PROJECT_BINARY_DIR}/ruhmeshalle-${PROJECT_VERSION}-win64.msi)
set(hof_msi_template ${PROJECT_SOURCE_DIR}/packaging/windows/ruhmeshalle.wxs.in)
set(hof_msi_script ${PROJECT_SOURCE_DIR}/packaging/windows/msi.cmake)
add_custom_command(OUTPUT ${hof_msi}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${hof_stage}
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${HOF_SOURCE_DATE_EPOCH}
    ${CMAKE_STRIP} -o ${hof_stage}/ruhmeshalle.exe $<TARGET_FILE:ruhmeshalle>
  COMMAND ${CMAKE_COMMAND} -E copy ${HOF_RESOURCES}/ruhmeshalle.ico ${hof_win}/LIESMICH.txt
    ${hof_win}/LIZENZ.txt ${hof_stage}
  COMMAND ${CMAKE_COMMAND} -DWIXL=${HOF_WIXL} -DMSIBUILD=${HOF_MSIBUILD} -DFAKETIME=${HOF_FAKETIME}
    -DTEMPLATE=${hof_msi_template} -DSTAGE=${hof_stage} -DVERSION=${PROJECT_VERSION} -DOUT=${hof_msi}
    -DSOURCE_DATE_EPOCH=${HOF_SOURCE_DATE_EPOCH}
    -P ${hof_msi_script}
  DEPENDS ruhmeshalle ${hof_msi_template} ${hof_msi_script} ${HOF_RESOURCES}/ruhmeshalle.ico
    ${hof_win}/LIESMICH.txt ${hof_win}/LIZENZ.txt
  COMMENT "Building the installer ruhmeshalle-${PROJECT_VERSION}-win64.msi"
  VERBATIM)
add_custom_target(msi ALL DEPENDS ${hof_msi})
