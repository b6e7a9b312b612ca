# SPDX-License-Identifier: MIT
# The current release's date and notes, read from CHANGELOG.md, the one
# place they are written: its entry "## [<version>] - <YYYY-MM-DD>" and the
# list items below it. Sets
#   HOF_RELEASE_DATE       2026-12-21 (also the manual pages', as mandoc reads it)
#   HOF_RELEASE_DATE_RFC   Mon, 21 Dec 2026 00:00:00 +0000 (Debian changelog)
#   HOF_RELEASE_APPSTREAM  the items as an AppStream <ul>, then the German
#                          ones (under "### Deutsch") as one with xml:lang="de"
#   HOF_RELEASE_DEBIAN     the items as a Debian changelog's "  * " lines
#   HOF_PREVIOUS_RELEASE   the version of the entry below it, if any
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
# Semicolons, CMake's list separator, are kept aside as %SEMICOLON% while the
# lines are taken apart, and so are square brackets, as %LSQB% and %RSQB%:
# CMake's lists do not split at a semicolon inside brackets, so a lone "]"
# or "[" in an item would join every line after it into that item (and hide
# the next release's heading).
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md hof_text)
string(REPLACE ";" "%SEMICOLON%" hof_text "${hof_text}")
string(REPLACE "[" "%LSQB%" hof_text "${hof_text}")
string(REPLACE "]" "%RSQB%" hof_text "${hof_text}")
# The item's own text again, once it is no longer a list's element.
macro(hof_release_restore var)
  string(REPLACE "%SEMICOLON%" ";" ${var} "${${var}}")
  string(REPLACE "%LSQB%" "[" ${var} "${${var}}")
  string(REPLACE "%RSQB%" "]" ${var} "${${var}}")
endmacro()
string(REPLACE "\n" ";" hof_lines "${hof_text}")

set(hof_in_release FALSE)
set(hof_items)
set(hof_items_de)
set(hof_list hof_items)
set(HOF_RELEASE_DATE)
set(HOF_PREVIOUS_RELEASE)
foreach(line IN LISTS hof_lines)
  if(line MATCHES "^## %LSQB%([^%]*)%RSQB%( - ([0-9]+-[0-9]+-[0-9]+))?")
    if(hof_in_release)
      set(HOF_PREVIOUS_RELEASE ${CMAKE_MATCH_1})
      break()
    endif()
    if(CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
      set(hof_in_release TRUE)
      set(HOF_RELEASE_DATE ${CMAKE_MATCH_3})
    endif()
  elseif(hof_in_release AND line MATCHES "^### (.*)")
    if(CMAKE_MATCH_1 STREQUAL "Deutsch")
      set(hof_list hof_items_de)
    else()
      set(hof_list hof_items)
    endif()
  elseif(hof_in_release AND line MATCHES "^- (.*)")
    list(APPEND ${hof_list} "${CMAKE_MATCH_1}")
  elseif(hof_in_release AND ${hof_list} AND line MATCHES "^  +(.*)")
    list(POP_BACK ${hof_list} last)
    list(APPEND ${hof_list} "${last} ${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT HOF_RELEASE_DATE OR NOT hof_items)
  message(FATAL_ERROR "CHANGELOG.md has no dated entry with items for version ${PROJECT_VERSION}")
endif()
# Windows Installer tells versions apart by their first three fields alone:
# a release that raised only the fourth would install beside the one before
# it instead of replacing it. So each release raises one of the three over
# the release before it (the next entry in CHANGELOG.md).
if(HOF_PREVIOUS_RELEASE)
  string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+" hof_current_three "${PROJECT_VERSION}")
  string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+" hof_previous_three "${HOF_PREVIOUS_RELEASE}")
  if(NOT hof_current_three VERSION_GREATER hof_previous_three)
    message(FATAL_ERROR "Version ${PROJECT_VERSION} raises none of the first three fields of the release "
      "before it, ${HOF_PREVIOUS_RELEASE} (CHANGELOG.md). Windows Installer compares only those three: its "
      "installer would install beside that release's instead of replacing it. Raise the major, minor or "
      "patch version.")
  endif()
endif()

# The weekday (Sakamoto's method) and month names for the other forms.
string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ ${HOF_RELEASE_DATE})
math(EXPR y "${CMAKE_MATCH_1}")
math(EXPR m "${CMAKE_MATCH_2}")
math(EXPR d "${CMAKE_MATCH_3}")
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
math(EXPR mi "${m} - 1")
list(GET month_offsets ${mi} offset)
set(yy ${y})
if(m LESS 3)
  math(EXPR yy "${y} - 1")
endif()
math(EXPR weekday "(${yy} + ${yy} / 4 - ${yy} / 100 + ${yy} / 400 + ${offset} + ${d}) % 7")
set(weekdays Sun Mon Tue Wed Thu Fri Sat)
list(GET weekdays ${weekday} wd)
set(months January February March April May June July August September October November December)
list(GET months ${mi} month)
string(SUBSTRING ${month} 0 3 mon)
set(dd ${d})
if(d LESS 10)
  set(dd 0${d})
endif()
set(HOF_RELEASE_DATE_RFC "${wd}, ${dd} ${mon} ${y} 00:00:00 +0000")

set(HOF_RELEASE_DEBIAN)
foreach(item IN LISTS hof_items)
  # Wrapped to 78 columns, continued under the text.
  string(REPLACE " " ";" words "${item}")
  set(line "  *")
  foreach(word IN LISTS words)
    hof_release_restore(word)
    string(LENGTH "${line} ${word}" width)
    if(width GREATER 78)
      string(APPEND HOF_RELEASE_DEBIAN "${line}\n")
      set(line "   ")
    endif()
    string(APPEND line " ${word}")
  endforeach()
  string(APPEND HOF_RELEASE_DEBIAN "${line}\n")
endforeach()
# An AppStream list of items, in the language given by its start tag.
function(hof_appstream_list out start)
  set(text "${${out}}${start}")
  foreach(item IN LISTS ARGN)
    string(REPLACE "&" "&amp;" xml "${item}")
    string(REPLACE "<" "&lt;" xml "${xml}")
    string(REPLACE ">" "&gt;" xml "${xml}")
    string(APPEND text "\n          <li>${xml}</li>")
  endforeach()
  set(${out} "${text}\n        </ul>" PARENT_SCOPE)
endfunction()
set(HOF_RELEASE_APPSTREAM)
hof_appstream_list(HOF_RELEASE_APPSTREAM "<ul>" ${hof_items})
if(hof_items_de)
  string(APPEND HOF_RELEASE_APPSTREAM "\n        ")
  hof_appstream_list(HOF_RELEASE_APPSTREAM "<ul xml:lang=\"de\">" ${hof_items_de})
endif()
hof_release_restore(HOF_RELEASE_APPSTREAM)
