# SPDX-License-Identifier: MIT
# Read by cpack. The files' times in the zip, and the time that strip
# stamps into the program's PE header: the build's one time, unless the
# caller set SOURCE_DATE_EPOCH for cpack itself.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_HOF_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_HOF_SOURCE_DATE_EPOCH}")
endif()
# The zip stores its files' times as DOS times, which are local ones: in UTC
# here, so that the zip is the same whatever the builder's time zone.
set(ENV{TZ} UTC)
