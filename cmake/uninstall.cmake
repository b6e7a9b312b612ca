# SPDX-License-Identifier: MIT
# Removes what an install put into its prefix: the files that
# install_manifest.txt lists, then each folder that is left empty, up to
# (not including) the prefix's own folders (games, include, lib, share and
# the like), which others' files share.
#   cmake -DMANIFEST=<build>/install_manifest.txt -DPREFIX=<prefix>
#         -DKEEP=<folders under the prefix, |-separated> -P uninstall.cmake
# DESTDIR in the environment is honoured as by the install.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} not found: nothing was installed from this build (cmake --install writes it)")
endif()
set(root "$ENV{DESTDIR}")
cmake_path(NORMAL_PATH PREFIX OUTPUT_VARIABLE prefix)
string(REGEX REPLACE "/$" "" prefix "${prefix}")
set(kept "${root}${prefix}")
string(REPLACE "|" ";" keep "${KEEP}")
foreach(dir IN LISTS keep)
  # The folder and each one above it, up to the prefix.
  while(NOT dir STREQUAL "" AND NOT dir STREQUAL ".")
    list(APPEND kept "${root}${prefix}/${dir}")
    cmake_path(GET dir PARENT_PATH dir)
  endwhile()
endforeach()

file(STRINGS "${MANIFEST}" files)
set(folders)
foreach(file IN LISTS files)
  # The manifest names the files with DESTDIR already in front.
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
  cmake_path(GET file PARENT_PATH folder)
  list(APPEND folders "${folder}")
endforeach()
list(REMOVE_DUPLICATES folders)
# The deepest first, so that a folder's empty subfolders are gone before it.
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  while(IS_DIRECTORY "${folder}" AND NOT folder IN_LIST kept)
    string(FIND "${folder}/" "${root}${prefix}/" at)
    file(GLOB left "${folder}/*" "${folder}/.*")
    if(NOT at EQUAL 0 OR left)
      break()
    endif()
    message(STATUS "Removing ${folder}/")
    file(REMOVE_RECURSE "${folder}")
    cmake_path(GET folder PARENT_PATH folder)
  endwhile()
endforeach()
