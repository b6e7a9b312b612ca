# SPDX-License-Identifier: MIT
# Builds the Windows installer from the program and its texts:
#   cmake -DWIXL=... -DMSIBUILD=... [-DMSIINFO=...] [-DFAKETIME=...]
#         -DTEMPLATE=ruhmeshalle.wxs.in -DSTAGE=<folder> -DVERSION=a.b.c.d
#         -DOUT=<file.msi> [-DSOURCE_DATE_EPOCH=<seconds>] -P msi.cmake
# STAGE holds ruhmeshalle.exe, ruhmeshalle.ico, LIESMICH.txt and LIZENZ.txt.
# The same inputs give the same installer: its product code comes from the
# version, its package code from the contents, and its dates and those of
# the files in it from SOURCE_DATE_EPOCH: the environment's where it is set,
# else the one given (the build gives its own, cmake/reproducible.cmake).
# msiinfo is looked for beside msibuild unless given.
cmake_minimum_required(VERSION 3.25)

foreach(v WIXL MSIBUILD TEMPLATE STAGE VERSION OUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "msi.cmake needs -D${v}=...")
  endif()
endforeach()

set(HOF_MSI_NAME "Ruhmeshalle")
set(HOF_MSI_COMPANY "The Ruhmeshalle authors")
set(HOF_MSI_DESCRIPTION "Bestenliste für Spielergebnisse")
set(HOF_MSI_COMMENTS "Bestenliste für Spielergebnisse. MIT-Lizenz, siehe LIZENZ.txt.")
# The package's own comment, which the file's properties show: wixl writes
# the summary's texts in UTF-8 whatever code page it names for them (1252),
# so this one keeps to ASCII, which reads alike in both.
set(HOF_MSI_SUMMARY_COMMENTS "Bestenliste von Spielergebnissen. MIT-Lizenz, siehe LIZENZ.txt.")
if(NOT HOF_MSI_SUMMARY_COMMENTS MATCHES "^[ -~]*$")
  message(FATAL_ERROR "the package's comment is not ASCII: ${HOF_MSI_SUMMARY_COMMENTS}")
endif()
set(HOF_MSI_VERSION ${VERSION})

# Windows Installer tells versions apart by their first three fields; each
# version has a product code of its own, derived from the fixed upgrade code
# (the template's).
file(READ ${TEMPLATE} template)
if(NOT template MATCHES "UpgradeCode=\"([0-9A-F-]+)\"")
  message(FATAL_ERROR "${TEMPLATE} names no UpgradeCode")
endif()
set(upgrade_code ${CMAKE_MATCH_1})
string(UUID HOF_MSI_PRODUCT_CODE NAMESPACE ${upgrade_code} NAME "product ${VERSION}" TYPE SHA1 UPPER)
set(files ruhmeshalle.exe ruhmeshalle.ico LIESMICH.txt LIZENZ.txt)
set(contents "${VERSION}")
foreach(f IN LISTS files)
  file(SHA256 ${STAGE}/${f} hash)
  string(APPEND contents " ${hash}")
endforeach()
string(UUID package_code NAMESPACE ${upgrade_code} NAME "package ${contents}" TYPE SHA1 UPPER)

# wixl takes the files from the folder of the .wxs: a copy of its own, whose
# times can be set without touching the build's.
set(work ${OUT}.files)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
file(COPY_FILE ${TEMPLATE} ${work}/template.wxs.in)
foreach(f IN LISTS files)
  file(COPY_FILE ${STAGE}/${f} ${work}/${f})
endforeach()
configure_file(${TEMPLATE} ${work}/ruhmeshalle.wxs @ONLY)
file(REMOVE ${work}/template.wxs.in)

# The times that wixl and faketime read or write as local ones (the
# fake clock's start, the cabinet's DOS file times) are UTC, whatever the
# builder's time zone; and the tools speak in one language.
set(ENV{TZ} UTC)
set(ENV{LC_ALL} C)
set(fake)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "${SOURCE_DATE_EPOCH}" STREQUAL "")
  # string(TIMESTAMP) below reads it from here too.
  set(ENV{SOURCE_DATE_EPOCH} ${SOURCE_DATE_EPOCH})
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  foreach(f IN LISTS files)
    execute_process(COMMAND touch -d @$ENV{SOURCE_DATE_EPOCH} ${work}/${f} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  # wixl dates the package by the clock alone.
  if(FAKETIME)
    string(TIMESTAMP when "%Y-%m-%d %H:%M:%S" UTC)
    set(fake ${FAKETIME} -f "@${when}")
  else()
    message(WARNING "faketime not found: the installer carries the time it was built")
  endif()
endif()

execute_process(COMMAND ${fake} ${WIXL} -a x64 -o ${OUT} ruhmeshalle.wxs WORKING_DIRECTORY ${work}
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wixl failed on ${work}/ruhmeshalle.wxs:\n${out}${err}")
endif()
# wixl gives no file a version; the program's is the product's (its version
# block's, resources/ruhmeshalle.rc.in), in US English. Without it Windows
# Installer takes the program for an unversioned file, which it replaces by
# its dates alone.
if(NOT MSIINFO)
  get_filename_component(msitools ${MSIBUILD} DIRECTORY)
  find_program(MSIINFO msiinfo HINTS ${msitools} REQUIRED)
endif()
execute_process(COMMAND ${MSIINFO} export ${OUT} File OUTPUT_VARIABLE table RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "msiinfo could not read the File table of ${OUT}:\n${err}")
endif()
# Tab-separated rows after three lines of heading; the columns are File,
# Component_, FileName, FileSize, Version, Language, Attributes, Sequence.
string(REGEX REPLACE "(\nruhmeshalle\.exe\t[^\t]*\t[^\t]*\t[0-9]+)\t\t\t"
  "\\1\t${VERSION}\t1033\t" versioned "${table}")
if(versioned STREQUAL table)
  message(FATAL_ERROR "the File table of ${OUT} has no unversioned row ruhmeshalle.exe:\n${table}")
endif()
# msibuild on the installer, or an error that says what it could not do.
function(hof_msibuild what)
  execute_process(COMMAND ${fake} ${MSIBUILD} ${OUT} ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "msibuild could not ${what} of ${OUT}:\n${err}")
  endif()
endfunction()
file(WRITE ${work}/File.idt "${versioned}")
hof_msibuild("write the File table" -i ${work}/File.idt)
# The database's code page is the one its strings are in, the template's:
# wixl writes them in it, but leaves the database's own at 0, which a
# system reads as its ANSI code page (Cyrillic, say, on a Russian one).
if(NOT template MATCHES "<Product [^>]*Codepage=\"([0-9]+)\"")
  message(FATAL_ERROR "${TEMPLATE} names no Codepage of its Product")
endif()
file(WRITE ${work}/_ForceCodepage.idt "\r\n\r\n${CMAKE_MATCH_1}\t_ForceCodepage\r\n")
hof_msibuild("set the code page" -i ${work}/_ForceCodepage.idt)
# wixl makes a random package code; this one is the contents'.
hof_msibuild("set the package code" -s "${HOF_MSI_NAME} ${VERSION}" "${HOF_MSI_COMPANY}" "x64\;1031" "{${package_code}}")
file(REMOVE_RECURSE ${work})
