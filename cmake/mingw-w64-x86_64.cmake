# SPDX-License-Identifier: MIT
# Cross-building for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64).
# The programs run under Wine through tools/wine-run.sh, so ctest and the
# tests' discovery work as on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix flavour: its standard library has std::thread and std::mutex.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs: libgcc, libstdc++ and winpthread linked in, so no
# MinGW DLL has to be found beside them.
#
# Small in memory, too. Each function and object in a section of its own, so
# that the linker drops what nothing uses (of the static C++ library above
# all). Sections on whole pages in the file as in memory: the loader maps an
# image whose file alignment is a page's straight from the file, sharing it,
# where it copies any other into the process's private memory.
#
# Hardened as Debian builds for Linux: stack protection (GCC's libssp,
# linked in statically as the rest) and the checked string and memory
# functions of MinGW's headers (_FORTIFY_SOURCE, which they honour where
# the optimizer runs); and the image asks for ASLR with addresses above
# 4 GiB and for DEP by name (--dynamicbase, --high-entropy-va, --nxcompat),
# not through the linker's defaults. The test program_resources reads them
# back from the program's header.
set(hof_flags "-ffunction-sections -fdata-sections -fstack-protector-strong -D_FORTIFY_SOURCE=2")
set(CMAKE_C_FLAGS_INIT "${hof_flags}")
set(CMAKE_CXX_FLAGS_INIT "${hof_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-static -Wl,--gc-sections -Wl,--file-alignment,4096 -Wl,--section-alignment,4096 -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh")
