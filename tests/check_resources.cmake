# SPDX-License-Identifier: MIT
# Checks the Windows resources (icon, version, manifest), in one of two ways:
#  - in the resource script: compiles it with the MinGW resource compiler,
#    decompiles the result and checks what it holds;
#      cmake -DWINDRES=... -DRC=... -DOUT=... -DNAME=... -DVERSION=a.b.c.d -P check_resources.cmake
#  - in the built program itself, with icoutils (wrestool, icotool), and its
#    imports (the system's known DLLs alone) and hardening (ASLR, DEP, stack
#    protection).
#      cmake -DEXE=... -DOBJDUMP=... -DOUT=... -DNAME=... -DVERSION=a.b.c.d -P check_resources.cmake
cmake_minimum_required(VERSION 3.25)

function(expect_in what text)
  foreach(e IN LISTS ARGN)
    string(FIND "${text}" "${e}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${what} lacks: ${e}")
    endif()
  endforeach()
endfunction()

function(run out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed:\n${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The version block's texts: what Explorer's details and installers show.
set(version_texts
  CompanyName "The Ruhmeshalle authors"
  FileDescription "${NAME}"
  FileVersion "${VERSION}"
  InternalName "${NAME}"
  LegalCopyright "Copyright (c) The Ruhmeshalle authors, MIT licence"
  OriginalFilename "${NAME}.exe"
  ProductName "${NAME}"
  ProductVersion "${VERSION}")

# Each text as "<prefix><key><between><value><suffix>", into out.
function(version_lines out prefix between suffix)
  set(lines)
  set(pairs ${version_texts})
  while(pairs)
    list(POP_FRONT pairs key value)
    list(APPEND lines "${prefix}${key}${between}${value}${suffix}")
  endwhile()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

if(EXE)
  find_program(WRESTOOL wrestool)
  find_program(ICOTOOL icotool)
  find_program(STRINGS strings)
  if(NOT WRESTOOL OR NOT ICOTOOL)
    message(FATAL_ERROR "wrestool and icotool are missing (icoutils)")
  endif()

  # The icon MAINICON, with its five sizes.
  run(list ${WRESTOOL} -l ${EXE})
  expect_in("${EXE}'s resources" "${list}" "--type=14 --name='MAINICON'" "--type=16 --name=1" "--type=24 --name=1")
  run(_ ${WRESTOOL} -x --type=14 --name=MAINICON -o ${OUT}-icon.ico ${EXE})
  run(icons ${ICOTOOL} -l ${OUT}-icon.ico)
  foreach(size 16 24 32 48 256)
    expect_in("MAINICON" "${icons}" "--width=${size} --height=${size}")
  endforeach()

  # The version block: its fixed part (the signature, then file and product
  # version as two 32-bit halves each), its texts and its translation.
  run(_ ${WRESTOOL} -x --raw --type=16 -o ${OUT}-version.bin ${EXE})
  file(READ ${OUT}-version.bin version HEX)
  string(REPLACE "." ";" v "${VERSION}")
  list(GET v 0 v0)
  list(GET v 1 v1)
  list(GET v 2 v2)
  list(GET v 3 v3)
  function(word16 out n)
    math(EXPR lo "${n} % 256" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR hi "${n} / 256" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" lo "${lo}")
    string(REGEX REPLACE "^0x" "" hi "${hi}")
    string(LENGTH "${lo}" l)
    if(l EQUAL 1)
      set(lo "0${lo}")
    endif()
    string(LENGTH "${hi}" l)
    if(l EQUAL 1)
      set(hi "0${hi}")
    endif()
    set(${out} "${lo}${hi}" PARENT_SCOPE)
  endfunction()
  word16(w0 ${v0})
  word16(w1 ${v1})
  word16(w2 ${v2})
  word16(w3 ${v3})
  set(fixed "${w1}${w0}${w3}${w2}")
  expect_in("The version block" "${version}" "bd04effe00000100${fixed}${fixed}" "0904e404")
  run(texts ${STRINGS} -el ${OUT}-version.bin)
  string(REPLACE "\n" ";" texts "${texts}")
  string(JOIN "|" joined ${texts})
  version_lines(texts "|" "|" "|")
  expect_in("The version block's texts" "|${joined}|" "|040904E4|" ${texts} "|Translation|")

  # The manifest, as the program carries it.
  run(_ ${WRESTOOL} -x --raw --type=24 --name=1 -o ${OUT}-manifest.xml ${EXE})
  file(READ ${OUT}-manifest.xml manifest)
  expect_in("The manifest" "${manifest}"
    ">True/PM</dpiAware>" ">PerMonitorV2</dpiAwareness>"
    "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""
    "level=\"asInvoker\" uiAccess=\"false\""
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}" "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}" "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")

  # Nothing but the system's known DLLs, which Windows takes from its own
  # folder whatever lies beside the program, and their dependencies too: no
  # MinGW runtime, and no other system DLL (the common controls among
  # them), whose own imports Windows would look for in the program's folder
  # first; those the program loads at run time from the system's folder.
  run(dump ${OBJDUMP} -p ${EXE})
  string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${dump}")
  set(known kernel32.dll user32.dll gdi32.dll msvcrt.dll advapi32.dll)
  foreach(d IN LISTS dlls)
    string(REGEX REPLACE "DLL Name: *" "" d "${d}")
    string(STRIP "${d}" d)
    string(TOLOWER "${d}" d)
    if(NOT d IN_LIST known)
      message(FATAL_ERROR "${EXE} imports ${d}, which is not one of the system's known DLLs")
    endif()
  endforeach()

  # The hardening that the build asks for: ASLR, above 4 GiB too, with the
  # relocations it needs, and DEP in the header; stack protection linked in.
  string(REGEX MATCH "DllCharacteristics[ \t]+([0-9a-fA-F]+)" _ "${dump}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "${EXE}'s header has no DllCharacteristics")
  endif()
  math(EXPR characteristics "0x${CMAKE_MATCH_1}")
  foreach(flag HIGH_ENTROPY_VA:0x20 DYNAMIC_BASE:0x40 NX_COMPAT:0x100)
    string(REPLACE ":" ";" flag "${flag}")
    list(GET flag 0 name)
    list(GET flag 1 bit)
    math(EXPR set "${characteristics} & ${bit}")
    if(set EQUAL 0)
      message(FATAL_ERROR "${EXE}'s header lacks ${name} (DllCharacteristics 0x${CMAKE_MATCH_1})")
    endif()
  endforeach()
  if(NOT dump MATCHES "Entry 5 [0-9a-fA-F]+ 0*[1-9a-fA-F][0-9a-fA-F]* Base Relocation Directory")
    message(FATAL_ERROR "${EXE} has no relocations, so no ASLR whatever its header says")
  endif()
  run(symbols ${OBJDUMP} -t ${EXE})
  if(NOT symbols MATCHES " __stack_chk_fail\n")
    message(FATAL_ERROR "${EXE} has no stack protection (no __stack_chk_fail linked in)")
  endif()
  message(STATUS "${EXE} holds icon, version and manifest, imports the system's known DLLs alone and is hardened")
  return()
endif()

if(NOT WINDRES)
  message(FATAL_ERROR "x86_64-w64-mingw32-windres is missing (binutils-mingw-w64-x86-64)")
endif()

execute_process(COMMAND ${WINDRES} -O res -i ${RC} -o ${OUT}.res
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "windres failed on ${RC}:\n${err}")
endif()
execute_process(COMMAND ${WINDRES} -i ${OUT}.res -O rc -o ${OUT}.rc
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "windres could not read back ${OUT}.res:\n${err}")
endif()
file(READ ${OUT}.rc decompiled)

string(REPLACE "." ", " version_commas "${VERSION}")
set(expected
  "\"MAINICON\" 14 /* RT_GROUP_ICON */"
  "Has 5 elements"
  "FILEVERSION ${version_commas}"
  "PRODUCTVERSION ${version_commas}"
  "BLOCK \"040904E4\""
  "VALUE \"Translation\", 0x409, 1252"
  "1 24 /* RT_MANIFEST */"
  ">True/PM<"
  "level=\"\"asInvoker\"\" uiAccess=\"\"false\"\""
  "version=\"\"6.0.0.0\"\""
  "name=\"\"${NAME}\"\" version=\"\"${VERSION}\"\""
)
version_lines(texts "VALUE \"" "\", \"" "\"")
list(APPEND expected ${texts})
foreach(e IN LISTS expected)
  string(FIND "${decompiled}" "${e}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "The compiled resources lack: ${e}")
  endif()
endforeach()
message(STATUS "Resources of ${RC} compile and hold icon, version and manifest")
