// SPDX-License-Identifier: MIT
// A form's layout as data: what every backend of the window layer builds a
// form from.
//
// Sizes and places are in pixels as designed at 96 dpi; the backends scale
// them to the monitor. A form's table is written by tools/gen_layout.py from
// its Qt Designer file and checked in beside it, together with a typed id
// for each control, so that the form's code names only controls that exist,
// each as the kind it is.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace gui {

// The kinds of control the layer has. What a kind does beyond its place and
// text (a memo wraps its lines and has no scroll bars, Tab leaves it; an edit
// field selects its text when the focus comes to it) is each backend's code
// for that kind: one row of the backend's table of kinds.
enum class Kind { edit, label, button, memo };
inline constexpr std::size_t kind_count = 4;

// Whether a backend's table of kinds has one row for each kind, in the order
// of Kind, so that a kind's row is rows[kind].
template <class Row, std::size_t N>
constexpr bool one_row_per_kind(const Row (&rows)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (rows[i].kind != static_cast<Kind>(i)) return false;
  }
  return N == kind_count;
}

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
  std::u16string_view text;   // caption or initial text; & marks a mnemonic
  int tab_order;              // -1: after those in tab order
  bool is_default;            // the button that Enter presses
  std::u16string_view buddy;  // a label's: the control it names
  std::u16string_view accessible_name;
  std::u16string_view accessible_description;
};

struct FormLayout {
  std::u16string_view class_name;  // also the class of its window
  std::u16string_view name;
  std::u16string_view caption;
  Size client;
  Font font;
  std::span<const ControlLayout> controls;  // in the order the form declares them
};

// A control of a form's table, by its index there and typed by its kind.
template <Kind K>
struct Id {
  std::size_t index;
};

}  // namespace gui
