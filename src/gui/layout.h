// SPDX-License-Identifier: MIT
// A form's layout as data: what the window layer builds a form from.
//
// Sizes and places are in pixels as designed at 96 dpi; the layer scales
// them to the monitor. The table of a form is made at build time from its
// Designer file (ui_layout.cmake), so the form has one layout that every
// backend of the layer uses: Qt reads the Designer file itself, Win32 this
// table.
#pragma once

#include <span>
#include <string_view>

#ifndef HOF_GUI_WIN32
class QWidget;
#endif

namespace gui {

// The kinds of control the layer has.
enum class Kind { edit, label, button, memo };

struct Rect {
  int left, top, width, height;
};

struct Size {
  int width, height;
};

struct Font {
  std::u16string_view family;
  int points;  // at 96 dpi, 72 points are 96 pixels
};

struct ControlLayout {
  std::u16string_view name;
  Kind kind;
  Rect rect;
  std::u16string_view text;  // caption or initial text
  int tab_order;             // -1: no tab stop
  bool is_default;           // the button that Enter presses
};

struct FormLayout {
  std::u16string_view name;
  std::u16string_view caption;
  Size client;
  Font font;
  std::span<const ControlLayout> controls;  // in the order the form declares them
#ifndef HOF_GUI_WIN32
  // Qt reads the Designer file itself, through the setupUi of its uic class.
  void (*designer)(QWidget* form);
#endif
};

}  // namespace gui
