# SPDX-License-Identifier: MIT
# Read by cpack for each generator. A Debian package's synopsis is the first
# line of its own description; CPack would put the project's summary in
# front of it, giving both packages the same one.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()

# The files' times in every package, and the time that strip and the tools
# the generators run stamp: the build's one time, unless the caller set
# SOURCE_DATE_EPOCH for cpack itself.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_HOF_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_HOF_SOURCE_DATE_EPOCH}")
endif()
