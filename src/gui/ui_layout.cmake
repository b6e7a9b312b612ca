# SPDX-License-Identifier: MIT
# Turns a Qt Designer form (.ui) into a C++ table of the form's layout, for a
# window layer that has no Designer of its own (the Win32 one). Needs CMake
# alone, so a Windows build has neither Qt nor Python to find.
#   cmake -DUI=form.ui -DOUT=form_layout.h -DNAME=TForm1 [-DDESIGNER=ui_form.h] -P ui_layout.cmake
# With DESIGNER, the uic header of the same form, the table also names the
# setupUi that builds the form on Qt.
#
# It reads what the layer builds the form from: the form's name, caption,
# client size and font; each control's name, kind, geometry, text and
# whether it is the default button; and the tab order. Anything else in the
# form is for Qt Designer and Qt alone.
file(READ ${UI} ui)

# XML text as the text of a C++ UTF-16 literal.
function(cxx_text out xml)
  string(REPLACE "&lt;" "<" s "${xml}")
  string(REPLACE "&gt;" ">" s "${s}")
  string(REPLACE "&quot;" "\"" s "${s}")
  string(REPLACE "&apos;" "'" s "${s}")
  string(REPLACE "&amp;" "&" s "${s}")
  string(REPLACE "\\" "\\\\" s "${s}")
  string(REPLACE "\"" "\\\"" s "${s}")
  string(REPLACE "\n" "\\n" s "${s}")
  set(${out} "u\"${s}\"" PARENT_SCOPE)
endfunction()

# One property's value, read from a widget's own part of the form.
function(ui_rect out part)
  if(NOT part MATCHES "<property name=\"geometry\">[ \r\n\t]*<rect>[ \r\n\t]*<x>([0-9-]+)</x>[ \r\n\t]*<y>([0-9-]+)</y>[ \r\n\t]*<width>([0-9]+)</width>[ \r\n\t]*<height>([0-9]+)</height>")
    message(FATAL_ERROR "${UI}: a widget without geometry")
  endif()
  set(${out} "${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, ${CMAKE_MATCH_4}" PARENT_SCOPE)
endfunction()
function(ui_string out part property)
  set(value "")
  if(part MATCHES "<property name=\"${property}\">[ \r\n\t]*<string[^>]*>([^<]*)</string>")
    set(value "${CMAKE_MATCH_1}")
  endif()
  cxx_text(text "${value}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The form's own properties come before its first control.
string(FIND "${ui}" "<widget class=\"QWidget\"" form_at)
string(SUBSTRING "${ui}" ${form_at} -1 form)
string(REGEX MATCH "name=\"([A-Za-z0-9_]+)\"" _ "${form}")
set(form_name ${CMAKE_MATCH_1})
string(REGEX REPLACE "^(<widget class=\"QWidget\"[^>]*>)" "" form_body "${form}")
string(FIND "${form_body}" "<widget " first_control)
string(SUBSTRING "${form_body}" 0 ${first_control} form_head)
ui_rect(form_rect "${form_head}")
string(REGEX MATCH "[0-9]+, [0-9]+$" client "${form_rect}")
ui_string(caption "${form_head}" windowTitle)
string(REGEX MATCH "<family>([^<]*)</family>" _ "${form_head}")
cxx_text(font_family "${CMAKE_MATCH_1}")
string(REGEX MATCH "<pointsize>([0-9]+)</pointsize>" _ "${form_head}")
set(font_points ${CMAKE_MATCH_1})

# The tab order, as the form lists it.
set(tabstops)
if(ui MATCHES "<tabstops>(.*)</tabstops>")
  string(REGEX MATCHALL "<tabstop>[A-Za-z0-9_]+</tabstop>" stops "${CMAKE_MATCH_1}")
  foreach(stop IN LISTS stops)
    string(REGEX REPLACE "</?tabstop>" "" stop "${stop}")
    list(APPEND tabstops ${stop})
  endforeach()
endif()

# The controls, in the order in which the form declares them.
set(kinds "QLineEdit=edit" "QLabel=label" "QPushButton=button" "QPlainTextEdit=memo")
string(SUBSTRING "${form_body}" ${first_control} -1 rest)
string(REPLACE "<widget " ";<widget " parts "${rest}")
set(rows "")
foreach(part IN LISTS parts)
  if(NOT part MATCHES "^<widget class=\"([A-Za-z]+)\" name=\"([A-Za-z0-9_]+)\"")
    continue()
  endif()
  set(class ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  set(kind "")
  foreach(k IN LISTS kinds)
    if(k MATCHES "^${class}=(.*)$")
      set(kind ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT kind)
    message(FATAL_ERROR "${UI}: ${name} is a ${class}, which the window layer does not have")
  endif()
  ui_rect(rect "${part}")
  if(kind STREQUAL "memo")
    ui_string(text "${part}" plainText)
  else()
    ui_string(text "${part}" text)
  endif()
  list(FIND tabstops ${name} tab)
  if(part MATCHES "<property name=\"default\">[ \r\n\t]*<bool>true</bool>")
    set(default true)
  else()
    set(default false)
  endif()
  string(APPEND rows "    {u\"${name}\", Kind::${kind}, {${rect}}, ${text}, ${tab}, ${default}},\n")
endforeach()

get_filename_component(ui_name ${UI} NAME)
set(designer_include "")
set(designer_setup "")
set(designer_field "")
if(DESIGNER)
  set(designer_include "#include \"${DESIGNER}\"\n")
  set(designer_setup "inline void ${NAME}_designer(QWidget* form) { Ui_${NAME}().setupUi(form); }\n\n")
  set(designer_field ", &${NAME}_designer")
endif()
set(header "// Made by ui_layout.cmake from ${ui_name}: edit the form, not this file.
#pragma once

#include \"gui/layout.h\"
${designer_include}
namespace gui::layouts {

inline constexpr ControlLayout ${NAME}_controls[] = {
${rows}};

${designer_setup}inline constexpr FormLayout ${NAME}{
    u\"${form_name}\", ${caption}, {${client}}, {${font_family}, ${font_points}}, ${NAME}_controls${designer_field}};

}  // namespace gui::layouts
")
# Rewritten only when it changes, so that a touched form rebuilds no more
# than it must.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${header}")
  file(WRITE ${OUT} "${header}")
endif()
