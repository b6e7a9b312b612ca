// SPDX-License-Identifier: MIT
// The main window's cases, run by the window test (window_test.cpp) on
// every backend through its driver (window_driver.h). Each test drives the
// real window with key and mouse input and reads back what it shows.
//
// Memo texts are written as the ranking gives them, lines ending in CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/layout.h"

namespace window_cases {

inline constexpr std::u16string_view header = u"********HALL OF FAME*********";

// The layout at 96 dpi. A label's width and height are those of the table;
// it sizes itself to its text, so only its left and top are checked, and
// that its text fits.
using Kind = gui::Kind;
struct Control {
  std::u16string_view name;
  Kind kind;
  int left, top, width, height;
  std::u16string_view text;
};
inline const std::vector<Control> controls = {
    {u"Edit1", Kind::edit, 384, 24, 185, 21, u"Edit1"},
    {u"Label1", Kind::label, 309, 27, 69, 13, u"Name Spieler: "},
    {u"Label2", Kind::label, 336, 61, 33, 13, u"Punkte"},
    {u"Edit2", Kind::edit, 384, 58, 185, 21, u"Edit1"},
    {u"Button1", Kind::button, 336, 104, 129, 33, u"Button1"},
    {u"Memo1", Kind::memo, 16, 8, 209, 305, u"Memo1"},
};
inline constexpr int client_width = 583, client_height = 332;
inline constexpr int font_pixels = 11;

// Tab from Edit1 runs through these and back to Edit1.
inline const std::vector<std::u16string_view> tab_order = {u"Edit2", u"Button1", u"Memo1", u"Edit1"};

// Points typed into Edit2 and taken with Enter.
struct Accepted {
  const char* name;
  std::u16string_view points;
  std::int32_t value;
};
inline const std::vector<Accepted> accepted = {
    {"decimal", u"42", 42},
    {"blank then 42", u" 42", 42},
    {"minus seven", u"-7", -7},
    {"plus", u"+5", 5},
    {"leading zeros", u"0042", 42},
    {"int32 max", u"2147483647", INT32_MAX},
    {"int32 min", u"-2147483648", INT32_MIN},
    {"dollar 2A", u"$2A", 42},
    {"x", u"x2a", 42},
    {"X", u"X2A", 42},
    {"0x", u"0x2A", 42},
    {"0X", u"0X2a", 42},
    {"eight F is -1", u"$FFFFFFFF", -1},
    {"minus eight F is 1", u"-$FFFFFFFF", 1},
    {"hex leading zeros", u"$000000000FFFFFFFF", -1},
    {"minus hex", u"-0x10", -16},
};

// Points that the press refuses with the error box. at_once: the button is
// clicked right after start-up, with the initial text; otherwise the text is
// typed into Edit2 and taken with Enter.
struct Refused {
  const char* name;
  std::u16string_view points;
  bool at_once;
};
inline const std::vector<Refused> refused = {
    {"initial text, at once", u"Edit1", true},
    {"empty", u"", false},
    {"spaces only", u"   ", false},
    {"trailing blank", u"42 ", false},
    {"fraction", u"4.2", false},
    {"eleven nines", u"99999999999", false},
    {"int32 max + 1", u"2147483648", false},
    {"int32 min - 1", u"-2147483649", false},
    {"nine hex digits", u"$1FFFFFFFF", false},
    {"blank after sign", u"- 5", false},
    {"sign alone", u"-", false},
    {"dollar alone", u"$", false},
    {"0x alone", u"0x", false},
    {"tab in front", u"\t42", false},
    {"umlaut", u"f\u00FCnf", false},
    {"markup shown as typed", u"<b>5</b>", false},
};

// The error box's text for refused points.
inline std::u16string refused_message(std::u16string_view points) {
  return u"'" + std::u16string(points) + u"' ist kein g\u00FCltiger Integerwert.";
}

inline std::u16string to_u16(int v) {
  const std::string s = std::to_string(v);
  return {s.begin(), s.end()};
}

// Presses of the button by mouse click, and the memo afterwards.
struct Presses {
  const char* name;
  std::vector<std::u16string> scores;  // name, points, name, points ...
  std::u16string memo;
};
inline std::vector<Presses> presses() {
  std::vector<Presses> rows = {
      {"Anna and Bob",
       {u"Anna", u"50", u"Bob", u"30"},
       std::u16string(header) + u"Platz 1: Anna : 50\r\nPlatz 2: Bob : 30\r\n"},
      // Stored as typed, blanks included.
      {"blanks kept",
       {u" Anna ", u"50", u"Bob", u"30"},
       std::u16string(header) + u"Platz 1:  Anna  : 50\r\nPlatz 2: Bob : 30\r\n"},
      {"-7 below 0",
       {u"A", u"-7", u"B", u"0"},
       std::u16string(header) + u"Platz 1: B : 0\r\nPlatz 2: A : -7\r\n"},
  };
  Presses eleven{"eleven presses", {}, std::u16string(header)};
  for (int i = 1; i <= 11; ++i) {
    eleven.scores.push_back(u"P" + to_u16(i));
    eleven.scores.push_back(to_u16(i * 10));
  }
  for (int i = 11; i >= 2; --i) {
    eleven.memo += u"Platz " + to_u16(12 - i) + u": P" + to_u16(i) + u" : " + to_u16(i * 10) + u"\r\n";
  }
  rows.push_back(eleven);
  return rows;
}

// A key pressed on a control with Edit2 holding "5": whether it presses the
// default button (with disabled, the button is disabled first).
enum class Key { enter, keypad_enter, space };
enum Modifier { none = 0, shift = 1, ctrl = 2, alt = 4 };
struct Enter {
  const char* name;
  std::u16string_view target;
  Key key;
  int modifiers;
  bool presses;
  bool disabled = false;
};
inline const std::vector<Enter> enter = {
    {"Return in Edit1", u"Edit1", Key::enter, none, true},
    {"keypad Enter in Edit2", u"Edit2", Key::keypad_enter, none, true},
    {"Return on Button1", u"Button1", Key::enter, none, true},
    {"Space on Button1", u"Button1", Key::space, none, true},
    {"Shift+Return in Edit2", u"Edit2", Key::enter, shift, false},
    {"Ctrl+Return in Edit1", u"Edit1", Key::enter, ctrl, false},
    {"Alt+Return in Edit2", u"Edit2", Key::enter, alt, false},
    {"Shift+Return on Button1", u"Button1", Key::enter, shift, false},
    {"Return in Memo1", u"Memo1", Key::enter, none, false},
    {"Return in Edit2, Button1 disabled", u"Edit2", Key::enter, none, false, true},
};

// Where the focus goes from Edit1 at the start; Button1 looks the default
// button wherever the focus is then, as in every dialog box.
enum class Move { none, tab, click_into_memo, after_the_box, back_from_button, onto_button };
struct DefaultLook {
  const char* name;
  Move move;
  std::u16string_view focus;  // where the focus is then
};
inline const std::vector<DefaultLook> default_look = {
    {"at the start", Move::none, u"Edit1"},
    {"after Tab to Edit2", Move::tab, u"Edit2"},
    {"after a click into the memo", Move::click_into_memo, u"Memo1"},
    {"after the error box", Move::after_the_box, u"Edit2"},
    {"after Shift+Tab back from the button", Move::back_from_button, u"Edit2"},
    {"on the button itself", Move::onto_button, u"Button1"},
};

// How the focus comes to Edit2 from Edit1, and whether its whole text is
// selected then.
enum class How { tab, tab_after_part, program, left_click, right_click, middle_click };
struct Selection {
  const char* name;
  How how;
  bool selected;
};
inline const std::vector<Selection> selection = {
    {"by Tab", How::tab, true},
    {"by Tab, a part selected before", How::tab_after_part, true},
    {"by the program", How::program, true},
    {"by a left click", How::left_click, false},
    {"by a right click", How::right_click, true},
    {"by a middle click", How::middle_click, true},
};

// The title rule on a program file's path. Backslashes separate folders on
// Windows alone.
struct Title {
  const char* name;
  std::u16string_view path;
  std::u16string_view title;
  bool windows_only = false;
};
inline const std::vector<Title> titles = {
    {"program", u"/usr/bin/ruhmeshalle", u"ruhmeshalle"},
    {"mixed case, extension", u"C:/Programme/RuhmesHalle.EXE", u"Ruhmeshalle"},
    {"backslashes", u"C:\\Programme\\RuhmesHalle.EXE", u"Ruhmeshalle", true},
    {"first character kept", u"/opt/hof/hALLE", u"halle"},
    {"cut at the first full stop", u"/opt/v1.2/Hof.Test.exe", u"Hof"},
    {"umlaut lowered", u"/x/\u00C4PFEL.exe", u"\u00C4pfel"},
    {"full stop first", u"/x/.hof", u""},
};

// An error's message as the box shows it.
struct Message {
  const char* name;
  std::u16string_view message;
  std::u16string_view shown;
};
inline const std::vector<Message> messages = {
    {"letter", u"Fehler", u"Fehler."},
    {"full stop", u"Fehler.", u"Fehler."},
    {"hyphen, below the stop", u"Fehler-", u"Fehler-"},
    {"exclamation, below", u"Fehler!", u"Fehler!"},
    {"quote, below", u"'x'", u"'x'"},
    {"slash, above", u"a/b/", u"a/b/."},
    {"umlaut", u"gr\u00F6\u00DF", u"gr\u00F6\u00DF."},
    {"empty", u"", u""},
};

}  // namespace window_cases
