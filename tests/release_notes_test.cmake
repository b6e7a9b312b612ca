# SPDX-License-Identifier: MIT
# packaging/release.cmake reads CHANGELOG.md as a developer writes it: each
# row gives it a CHANGELOG.md of its own (in OUT, the test's folder) and
# checks the release's date, its items as Debian's lines and AppStream's,
# and the release before it, which the build's refusal of a version that
# raises only the fourth field rests on.
#   cmake -DSRC=<source folder> -DOUT=<folder> -P release_notes_test.cmake
# With -DROW_DIR and -DROW_VERSION it reads one row's file and prints what
# it found (the rows run it so, each in a process of its own, since a
# refusal ends the process).
cmake_minimum_required(VERSION 3.25)

if(DEFINED ROW_DIR)
  set(PROJECT_SOURCE_DIR ${ROW_DIR})
  set(PROJECT_VERSION ${ROW_VERSION})
  include(${SRC}/packaging/release.cmake)
  file(WRITE ${ROW_DIR}/found
    "date ${HOF_RELEASE_DATE}\nrfc ${HOF_RELEASE_DATE_RFC}\nprevious ${HOF_PREVIOUS_RELEASE}\n"
    "debian\n${HOF_RELEASE_DEBIAN}appstream\n${HOF_RELEASE_APPSTREAM}\n")
  return()
endif()

set(failed 0)
# row <name> <version> <changelog> <expected: what the row's run prints, or
# "refused: <text>" for a build that stops with that text>
function(row name version changelog expected)
  string(MAKE_C_IDENTIFIER "${name}" id)
  set(dir ${OUT}/${id})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/CHANGELOG.md "${changelog}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${SRC} -DROW_DIR=${dir} -DROW_VERSION=${version}
    -P ${CMAKE_CURRENT_LIST_FILE} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected MATCHES "^refused: (.*)")
    set(text "${CMAKE_MATCH_1}")
    # CMake wraps a message's lines.
    string(REGEX REPLACE "[ \n]+" " " out "${out}")
    string(FIND "${out}" "${text}" at)
    if(status EQUAL 0 OR at EQUAL -1)
      message("FAIL: ${name}: not refused with \"${text}\" (exit ${status}): ${out}")
      set(failed 1 PARENT_SCOPE)
      return()
    endif()
  else()
    set(found)
    if(status EQUAL 0)
      file(READ ${dir}/found found)
    endif()
    if(NOT status EQUAL 0 OR NOT found STREQUAL expected)
      message("FAIL: ${name} (exit ${status}): ${out}\nfound:\n${found}\nexpected:\n${expected}")
      set(failed 1 PARENT_SCOPE)
      return()
    endif()
  endif()
  message("ok: ${name}")
endfunction()

set(head "# Changelog\n\n## [Unreleased]\n\n- Not yet.\n\n")
set(older "## [1.0.0.0] - 2026-12-21\n\n### Added\n\n- The first.\n")
# What each row of 1.1.0.0 of 2026-12-22 finds before its items.
set(dated "date 2026-12-22\nrfc Tue, 22 Dec 2026 00:00:00 +0000\nprevious 1.0.0.0\n")

row("a plain entry, its German twin and the release before it" 1.1.0.0
  "${head}## [1.1.0.0] - 2026-12-22\n\n### Fixed\n\n- One; two,\n  continued.\n- Three.\n\n### Deutsch\n\n- Eins.\n\n${older}"
  "${dated}debian
  * One; two, continued.
  * Three.
appstream
<ul>
          <li>One; two, continued.</li>
          <li>Three.</li>
        </ul>
        <ul xml:lang=\"de\">
          <li>Eins.</li>
        </ul>
")

# CMake's lists do not split inside square brackets: a lone bracket in an
# item once joined every line after it into that item, the German list
# and the next heading with them.
row("an item with a lone ] and one with a lone [" 1.1.0.0
  "${head}## [1.1.0.0] - 2026-12-22\n\n### Fixed\n\n- A ] alone; [x] and \\[y].\n- Then [ alone.\n\n### Deutsch\n\n- Eins ].\n\n${older}"
  "${dated}debian
  * A ] alone; [x] and \\[y].
  * Then [ alone.
appstream
<ul>
          <li>A ] alone; [x] and \\[y].</li>
          <li>Then [ alone.</li>
        </ul>
        <ul xml:lang=\"de\">
          <li>Eins ].</li>
        </ul>
")

row("a long item with a lone ] wrapped for Debian" 1.1.0.0
  "${head}## [1.1.0.0] - 2026-12-22\n\n- Words ] words words words words words words words words words words words words words.\n\n${older}"
  "${dated}debian
  * Words ] words words words words words words words words words words words
    words words.
appstream
<ul>
          <li>Words ] words words words words words words words words words words words words words.</li>
        </ul>
")

row("a version that raises only the fourth field, after an item with a lone ]" 1.0.0.1
  "${head}## [1.0.0.1] - 2026-12-22\n\n- A lone ] here.\n\n${older}"
  "refused: raises none of the first three fields of the release before it, 1.0.0.0")

row("no entry for the version" 1.2.0.0 "${head}${older}"
  "refused: CHANGELOG.md has no dated entry with items for version 1.2.0.0")

if(failed)
  message(FATAL_ERROR "release notes: some rows failed")
endif()
