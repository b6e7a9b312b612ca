# SPDX-License-Identifier: MIT
# One time for everything the build and the packages stamp: the files' times
# in the zip and the installer, and the Windows program's link time. It is
# SOURCE_DATE_EPOCH as the caller sets it when configuring or packaging (as
# dpkg-buildpackage does, from debian/changelog); otherwise the time of the
# checkout's last commit, or, without git, the current release's date in
# CHANGELOG.md. So two builds of one commit, in any folders, give the same
# bytes.
#
# HOF_SOURCE_DATE_EPOCH holds it. cpack sets it in its environment (see
# packaging/cpack_options.cmake) for every generator and the tools they run;
# a custom command that stamps a time runs its tool through
#   ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${HOF_SOURCE_DATE_EPOCH} ...
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(HOF_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  set(HOF_SOURCE_DATE_EPOCH)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE hof_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE hof_git_status ERROR_QUIET)
    if(hof_git_status EQUAL 0 AND hof_commit_time MATCHES "^[0-9]+$")
      set(HOF_SOURCE_DATE_EPOCH ${hof_commit_time})
      # A new commit changes the time: configure again after one.
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE hof_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(EXISTS "${hof_git_dir}/logs/HEAD")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${hof_git_dir}/logs/HEAD")
      endif()
    endif()
  endif()
  if(NOT HOF_SOURCE_DATE_EPOCH)
    # Midnight UTC of the release's date: days since 1970-01-01 by the
    # civil-calendar formula, in whole numbers.
    include(${PROJECT_SOURCE_DIR}/packaging/release.cmake)
    string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ ${HOF_RELEASE_DATE})
    math(EXPR y "${CMAKE_MATCH_1}")
    math(EXPR m "${CMAKE_MATCH_2}")
    math(EXPR d "${CMAKE_MATCH_3}")
    if(m LESS_EQUAL 2)
      math(EXPR y "${y} - 1")
    endif()
    math(EXPR era "${y} / 400")
    math(EXPR yoe "${y} - ${era} * 400")
    if(m GREATER 2)
      math(EXPR mp "${m} - 3")
    else()
      math(EXPR mp "${m} + 9")
    endif()
    math(EXPR doy "(153 * ${mp} + 2) / 5 + ${d} - 1")
    math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
    math(EXPR HOF_SOURCE_DATE_EPOCH "(${era} * 146097 + ${doe} - 719468) * 86400")
  endif()
endif()
message(STATUS "SOURCE_DATE_EPOCH for the packages: ${HOF_SOURCE_DATE_EPOCH}")
# Its day, in UTC, which the program names as its build (--version):
# string(TIMESTAMP) takes the time from SOURCE_DATE_EPOCH where that is set.
set(hof_caller_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${HOF_SOURCE_DATE_EPOCH})
string(TIMESTAMP HOF_BUILD_DATE "%Y-%m-%d" UTC)
if(hof_caller_epoch STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} "${hof_caller_epoch}")
endif()
