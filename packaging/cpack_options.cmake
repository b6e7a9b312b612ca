# SPDX-License-Identifier: MIT
# Read by cpack for each generator. A Debian package's synopsis is the first
# line of its own description; CPack would put the project's summary in
# front of it, giving both packages the same one.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
