# SPDX-License-Identifier: MIT
# Where the library's archive and public headers are installed, and the
# export set that the target uhigh joins.
#
# Built on its own (HOF_INSTALL), the set is uHighTargets, installed with the
# CMake package by cmake/install.cmake. Taken in by another project, nothing
# is installed unless that project installs targets of its own that link
# uHigh::uhigh: then it names its export set before taking the folder in,
#
#   set(UHIGH_EXPORT_SET myTargets)
#   add_subdirectory(ruhmeshalle)
#   install(TARGETS mylib EXPORT myTargets)
#   install(EXPORT myTargets NAMESPACE my:: DESTINATION ...)
#
# and uhigh joins that set (as my::uhigh), installed with it into the
# parent's library and include folders. No cache variable of the parent's
# is set: without GNUInstallDirs of its own, the folders are lib and include.
if(NOT HOF_INSTALL AND NOT DEFINED UHIGH_EXPORT_SET)
  return()
endif()
if(NOT DEFINED UHIGH_EXPORT_SET)
  set(UHIGH_EXPORT_SET uHighTargets)
endif()
if(PROJECT_IS_TOP_LEVEL)
  include(GNUInstallDirs)
endif()
set(hof_libdir lib)
set(hof_includedir include)
if(DEFINED CMAKE_INSTALL_LIBDIR)
  set(hof_libdir ${CMAKE_INSTALL_LIBDIR})
endif()
if(DEFINED CMAKE_INSTALL_INCLUDEDIR)
  set(hof_includedir ${CMAKE_INSTALL_INCLUDEDIR})
endif()

install(TARGETS uhigh EXPORT ${UHIGH_EXPORT_SET}
  ARCHIVE DESTINATION ${hof_libdir} COMPONENT development
  INCLUDES DESTINATION ${hof_includedir}/uhigh ${hof_includedir})
install(FILES ${HOF_PUBLIC_HEADERS} DESTINATION ${hof_includedir}/uhigh COMPONENT development)
