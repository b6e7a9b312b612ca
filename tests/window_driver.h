// SPDX-License-Identifier: MIT
// What the window tests (window_test.cpp) do to the main window and read
// back from it, as a person and the window system would: one interface,
// with a driver per backend. Both build the main form in the test's own
// process, as the program does (MainForm below). The Qt one
// (qt/window_driver.cpp) sends Qt's own key and mouse events on the
// offscreen platform; the Windows one (win/window_driver.cpp) sends real
// input (SendInput) to that form's window under Wine and reads it back with
// the system's messages. Only its Starts rows run the program itself, to
// see it open its window as asked.
//
// Controls are named as in the layout. Places and sizes are the window's
// own pixels: scaled() turns a length as designed at 96 dpi into them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gui/form.h"
#include "uGUI.h"
#include "window_cases.h"

namespace driver {

using window_cases::Kind;

// Shows a form built already and waits until it is active, its focus on
// its first control; the driver drives that form until the next one. With
// none, the form is gone and its messages are handled.
void show(gui::Form* form);

// The main form, built and shown to the driver as the program has it, for
// each test.
class MainForm : public ::testing::Test {
 protected:
  void SetUp() override {
    form = gui::build_form<TForm1>();
    Form1 = form.get();
    show(form.get());
  }
  void TearDown() override {
    Form1 = nullptr;
    form.reset();
    show(nullptr);
  }
  std::unique_ptr<TForm1> form;
};

// --- input -------------------------------------------------------------------

enum class Key { enter, keypad_enter, space, tab, end, nine };
enum class Mouse { left, right, middle };

// A key with the modifiers of window_cases (shift, ctrl, alt) held, to the
// control that has the focus.
void key(Key k, int modifiers = window_cases::none);
// Text typed at the caret of the control that has the focus. A tab cannot
// be typed into a field (it moves the focus): such text is pasted.
void type(std::u16string_view text);
// A click at the middle of a control, or at a point of its own (the
// window's pixels); a right click's menu is closed again.
void click(std::u16string_view control, Mouse button = Mouse::left);
void click_at(std::u16string_view control, Mouse button, int x, int y);

// --- the program's own doing, not input ---------------------------------------

void set_text(std::u16string_view control, std::u16string_view text);
// Moves the focus as a program does (not by Tab or a click).
void set_focus(std::u16string_view control);
void select(std::u16string_view control, int from, int to);
// Puts the caret at the end of a memo's text.
void caret_to_end(std::u16string_view control);
void enable(std::u16string_view control, bool on);
void resize(int width, int height);

// --- what the window shows ------------------------------------------------------

std::u16string text(std::u16string_view control);  // a memo's lines end in CR LF
std::u16string focus();                            // the focused control's name, or u""
std::u16string selected(std::u16string_view control);

struct Rect {
  int left, top, width, height;
  bool operator==(const Rect&) const = default;
};
Rect place(std::u16string_view control);

// What a control is: its kind and what that kind's look and behaviour are.
struct Traits {
  Kind kind;
  bool multi_line = false;
  bool scroll_bars = false;
  bool wraps_words = false;
  bool read_only = false;
  bool tab_stop = false;
  bool looks_default = false;  // a push button drawn as the one Enter presses
};
Traits traits(std::u16string_view control);

struct Font {
  std::u16string family;
  int pixels;  // the height it was asked for, at 96 dpi
  int height;  // a line's height, the window's pixels
};
Font font(std::u16string_view control);
// The width of text in a control's font, the window's pixels.
int text_width(std::u16string_view control, std::u16string_view text);
// The memo's lines as it breaks them, and the width they have.
std::vector<std::u16string> lines(std::u16string_view memo);
int line_room(std::u16string_view memo);

struct Window {
  std::u16string caption;
  int client_width, client_height;
  bool resizable, minimize_box, maximize_box, system_menu;
  std::u16string default_button;  // the control that Enter presses
};
Window window();

// A length as designed at 96 dpi in the window's pixels.
int scaled(int length);
// Whether the middle button gives an edit field the focus: Qt's fields take
// it, the system's do not.
bool middle_button_focuses();

// --- the error box ----------------------------------------------------------------

struct Box {
  bool shown = false;
  std::u16string text;
  std::u16string title;
  bool error_icon = false;
  int buttons = 0;
  std::u16string button_text;
  bool owned_by_form = false;
  bool form_blocked = false;         // the form takes no input while it is open
  bool plain_text = false;           // shown as it is, never as markup
  std::u16string edit2_while_shown;  // after a key meant for the form
};
// Runs action, which may open the error box; the box is read, sent a key
// meant for the window behind it and closed with its OK button, so that no
// test is left waiting on it.
Box with_box(const std::function<void()>& action);

}  // namespace driver
