# Compiles the Windows resource script (icon, version, manifest) with the
# MinGW resource compiler, decompiles the result and checks what it holds.
#   cmake -DWINDRES=... -DRC=... -DOUT=... -DNAME=... -DVERSION=a.b.c.d -P check_resources.cmake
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
  "VALUE \"FileDescription\", \"${NAME}\""
  "VALUE \"ProductName\", \"${NAME}\""
  "VALUE \"FileVersion\", \"${VERSION}\""
  "VALUE \"ProductVersion\", \"${VERSION}\""
  "VALUE \"Translation\", 0x409, 1252"
  "1 24 /* RT_MANIFEST */"
  ">True/PM<"
  "level=\"\"asInvoker\"\" uiAccess=\"\"false\"\""
  "version=\"\"6.0.0.0\"\""
  "name=\"\"${NAME}\"\" version=\"\"${VERSION}\"\""
)
foreach(e IN LISTS expected)
  string(FIND "${decompiled}" "${e}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "The compiled resources lack: ${e}")
  endif()
endforeach()
message(STATUS "Resources of ${RC} compile and hold icon, version and manifest")
