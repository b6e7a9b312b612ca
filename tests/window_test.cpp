// SPDX-License-Identifier: MIT
// The main window, driven as a person would through the backend's driver
// (window_driver.h): its layout as its table gives it, the points it takes
// and refuses, the error box, the default button, focus, selection and tab
// order. The rows are those of window_cases.h; every backend runs them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "gui/window.h"
#include "support.h"
#include "text/utf8.h"
#include "uGUI.h"
#include "uGUI_layout.h"
#include "window_cases.h"
#include "window_driver.h"

namespace wc = window_cases;
using std::u16string;
using std::u16string_view;

// A row as gtest shows it in a failure: by its name.
namespace window_cases {
using test::PrintTo;
}  // namespace window_cases

namespace {

using driver::Key;
using driver::Mouse;
using test::PrintTo;

std::string utf8(u16string_view s) { return uhigh::to_utf8(s); }

u16string ranking() { return h1->ausgeben(); }

u16string ranked(u16string_view lines) { return u16string(wc::header) + u16string(lines); }

// Empties both fields, then types the score into them as a person does:
// a click into each field and the text.
void type_score(u16string_view name, u16string_view points) {
  driver::set_text(u"Edit1", u"");
  driver::set_text(u"Edit2", u"");
  driver::click(u"Edit1");
  driver::type(name);
  driver::click(u"Edit2");
  driver::type(points);
}

using Window = driver::MainForm;

template <class Row>
class WindowRows : public Window, public ::testing::WithParamInterface<Row> {};

// --- layout -----------------------------------------------------------------------

using Layout = WindowRows<wc::Control>;

// Each control's kind, place, size, text and font, and no text clipped: a
// label is as large as its text needs, its left and top kept.
TEST_P(Layout, Control) {
  const wc::Control& c = GetParam();
  const driver::Traits t = driver::traits(c.name);
  EXPECT_EQ(t.kind, c.kind);
  EXPECT_EQ(driver::text(c.name), c.text);
  const driver::Font f = driver::font(c.name);
  EXPECT_EQ(f.family, u"Tahoma");
  EXPECT_EQ(f.pixels, wc::font_pixels);
  // A line is as high as the font's pixels and its leading.
  EXPECT_GE(f.height, driver::scaled(wc::font_pixels));
  EXPECT_LE(f.height, driver::scaled(wc::font_pixels + 3));

  const driver::Rect r = driver::place(c.name);
  EXPECT_EQ(r.left, driver::scaled(c.left));
  EXPECT_EQ(r.top, driver::scaled(c.top));
  const int text = driver::text_width(c.name, c.text);
  if (c.kind == wc::Kind::label) {
    EXPECT_GE(r.width, text);
    EXPECT_GE(r.height, f.height);
    EXPECT_NEAR(r.width, driver::scaled(c.width), driver::scaled(8));
    EXPECT_FALSE(t.tab_stop);
    return;
  }
  EXPECT_EQ(r.width, driver::scaled(c.width));
  EXPECT_EQ(r.height, driver::scaled(c.height));
  EXPECT_TRUE(t.tab_stop);
  EXPECT_FALSE(t.read_only);
  EXPECT_FALSE(t.scroll_bars);
  switch (c.kind) {
    case wc::Kind::edit:
      EXPECT_FALSE(t.multi_line);
      EXPECT_LT(text, r.width - driver::scaled(8));
      EXPECT_LE(f.height, r.height);
      break;
    case wc::Kind::button:
      EXPECT_TRUE(t.looks_default);
      EXPECT_LT(text, r.width - driver::scaled(8));
      EXPECT_LT(f.height, r.height - driver::scaled(8));
      break;
    case wc::Kind::memo:
      EXPECT_TRUE(t.multi_line);
      EXPECT_TRUE(t.wraps_words);
      break;
    case wc::Kind::label:
      break;
  }
}
INSTANTIATE_TEST_SUITE_P(Rows, Layout, ::testing::ValuesIn(wc::controls), test::row_name());

// The form built is its table's: every control of it, of its kind, in its
// place with its text, in its tab order, and the marked default button.
TEST_F(Window, IsItsTable) {
  const gui::FormLayout& table = layouts::TForm1::form;
  ASSERT_EQ(table.controls.size(), wc::controls.size());
  for (const gui::ControlLayout& c : table.controls) {
    SCOPED_TRACE(utf8(c.name));
    EXPECT_EQ(driver::traits(c.name).kind, c.kind);
    EXPECT_EQ(driver::text(c.name), c.text);
    EXPECT_EQ(driver::font(c.name).family, table.font.family);
    const driver::Rect r = driver::place(c.name);
    EXPECT_EQ(r.left, driver::scaled(c.rect.left));
    EXPECT_EQ(r.top, driver::scaled(c.rect.top));
    if (c.kind != gui::Kind::label) {
      EXPECT_EQ(r.width, driver::scaled(c.rect.width));
      EXPECT_EQ(r.height, driver::scaled(c.rect.height));
    }
  }
  std::vector<const gui::ControlLayout*> tab;
  for (const gui::ControlLayout& c : table.controls) {
    if (c.tab_order >= 0) tab.push_back(&c);
  }
  std::sort(tab.begin(), tab.end(), [](auto* a, auto* b) { return a->tab_order < b->tab_order; });
  for (std::size_t i = 1; i <= tab.size(); ++i) {
    driver::key(Key::tab);
    EXPECT_EQ(driver::focus(), tab[i % tab.size()]->name);
  }
  const driver::Window w = driver::window();
  EXPECT_EQ(w.caption, table.caption);
  EXPECT_EQ(w.client_width, driver::scaled(table.client.width));
  EXPECT_EQ(w.client_height, driver::scaled(table.client.height));
  EXPECT_EQ(driver::font(u"Edit1").pixels, (table.font.points * 96 + 36) / 72);
  const auto marked = std::find_if(table.controls.begin(), table.controls.end(),
                                   [](const gui::ControlLayout& c) { return c.is_default; });
  ASSERT_NE(marked, table.controls.end());
  EXPECT_EQ(w.default_button, marked->name);
}

TEST_F(Window, Form) {
  const driver::Window w = driver::window();
  EXPECT_EQ(w.caption, u"Form1");
  EXPECT_EQ(w.client_width, driver::scaled(wc::client_width));
  EXPECT_EQ(w.client_height, driver::scaled(wc::client_height));
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.minimize_box);
  EXPECT_TRUE(w.maximize_box);
  EXPECT_TRUE(w.system_menu);
  EXPECT_EQ(w.default_button, u"Button1");
}

TEST_F(Window, KeepsPlacesWhenResized) {
  std::vector<driver::Rect> before;
  for (const auto& c : wc::controls) before.push_back(driver::place(c.name));
  for (auto [width, height] : {std::pair{900, 640}, std::pair{300, 150}}) {
    driver::resize(width, height);
    for (std::size_t i = 0; i < wc::controls.size(); ++i) {
      EXPECT_EQ(driver::place(wc::controls[i].name), before[i]) << utf8(wc::controls[i].name);
    }
  }
}

TEST_F(Window, OpensWithEdit1Selected) {
  EXPECT_EQ(driver::focus(), u"Edit1");
  EXPECT_EQ(driver::selected(u"Edit1"), u"Edit1");
  driver::type(u"Anna");
  EXPECT_EQ(driver::text(u"Edit1"), u"Anna");
}

// --- points taken and refused ---------------------------------------------------------

using Accepted = WindowRows<wc::Accepted>;

// Typed into Edit2 and taken with Enter: the score is ranked and shown.
TEST_P(Accepted, ByEnter) {
  type_score(u"N", GetParam().points);
  const driver::Box box = driver::with_box([] { driver::key(Key::enter); });
  EXPECT_FALSE(box.shown) << utf8(box.text);
  EXPECT_EQ(driver::text(u"Memo1"), ranked(u"Platz 1: N : " + wc::to_u16(GetParam().value) + u"\r\n"));
}
INSTANTIATE_TEST_SUITE_P(Rows, Accepted, ::testing::ValuesIn(wc::accepted), test::row_name());

using Refused = WindowRows<wc::Refused>;

// The error box, and nothing changed by the refused press: the list, the
// memo and both fields keep what they had, and the focus is back where it
// was, in Edit2 without its text selected, so that the next key does not
// replace what was typed.
TEST_P(Refused, ShowsTheErrorBox) {
  const wc::Refused& row = GetParam();
  const u16string memo = driver::text(u"Memo1");
  const u16string name = driver::text(u"Edit1");
  const driver::Box box = driver::with_box([&] {
    if (row.at_once) {
      driver::click(u"Button1");
    } else {
      driver::key(Key::tab);
      driver::set_text(u"Edit2", u"");
      driver::type(row.points);
      driver::key(Key::enter);
    }
  });
  ASSERT_TRUE(box.shown);
  EXPECT_EQ(box.text, wc::refused_message(row.points));
  // The title rule on the test's file, Window_Test.
  EXPECT_EQ(box.title, u"Window_test");
  EXPECT_TRUE(box.error_icon);
  EXPECT_EQ(box.buttons, 1);
  EXPECT_EQ(box.button_text, u"OK");
  EXPECT_TRUE(box.owned_by_form);
  EXPECT_TRUE(box.form_blocked);
  EXPECT_TRUE(box.plain_text);
  EXPECT_EQ(box.edit2_while_shown, row.points);

  EXPECT_EQ(ranking(), wc::header);
  EXPECT_EQ(driver::text(u"Memo1"), memo);
  EXPECT_EQ(driver::text(u"Edit1"), name);
  EXPECT_EQ(driver::text(u"Edit2"), row.points);
  EXPECT_EQ(driver::focus(), row.at_once ? u"Button1" : u"Edit2");
  if (!row.at_once) {
    EXPECT_EQ(driver::selected(u"Edit2"), u"") << "Edit2's text is selected after the box";
  }

  // The window works as before.
  type_score(u"Anna", u"50");
  const driver::Box none = driver::with_box([] { driver::key(Key::enter); });
  EXPECT_FALSE(none.shown);
  EXPECT_EQ(driver::text(u"Memo1"), ranked(u"Platz 1: Anna : 50\r\n"));
}
INSTANTIATE_TEST_SUITE_P(Rows, Refused, ::testing::ValuesIn(wc::refused), test::row_name());

// --- presses, memo, keys, focus -------------------------------------------------------

using Presses = WindowRows<wc::Presses>;

// Each press by mouse click: the memo shows the whole ranking, both fields
// are empty and the focus is back in Edit1.
TEST_P(Presses, ByClick) {
  const auto& scores = GetParam().scores;
  for (std::size_t i = 0; i < scores.size(); i += 2) {
    type_score(scores[i], scores[i + 1]);
    const driver::Box box = driver::with_box([] { driver::click(u"Button1"); });
    ASSERT_FALSE(box.shown) << utf8(box.text);
    EXPECT_EQ(driver::text(u"Edit1"), u"");
    EXPECT_EQ(driver::text(u"Edit2"), u"");
    EXPECT_EQ(driver::focus(), u"Edit1");
  }
  EXPECT_EQ(driver::text(u"Memo1"), GetParam().memo);
}
INSTANTIATE_TEST_SUITE_P(Rows, Presses, ::testing::ValuesIn(wc::presses()), test::row_name());

TEST_F(Window, MemoTextIsReplaced) {
  driver::click(u"Memo1");
  driver::key(Key::end, wc::ctrl);
  driver::type(u" getippt");
  driver::key(Key::enter);
  driver::type(u"noch mehr Text");
  const u16string typed = u"Memo1 getippt\r\nnoch mehr Text";
  EXPECT_EQ(driver::text(u"Memo1"), typed);

  // A refused press keeps it; the next good press replaces all of it.
  const driver::Box box = driver::with_box([] { driver::click(u"Button1"); });
  EXPECT_TRUE(box.shown);
  EXPECT_EQ(driver::text(u"Memo1"), typed);
  type_score(u"Anna", u"50");
  const driver::Box none = driver::with_box([] { driver::click(u"Button1"); });
  EXPECT_FALSE(none.shown);
  EXPECT_EQ(driver::text(u"Memo1"), ranked(u"Platz 1: Anna : 50\r\n"));
}

// A name of twenty wide letters (Æ, one byte each in the ANSI code page) is
// broken where it must, not clipped: every line of the memo fits its width.
TEST_F(Window, MemoWrapsWithoutClipping) {
  type_score(u16string(20, u'\u00C6'), u"5");
  const driver::Box box = driver::with_box([] { driver::click(u"Button1"); });
  EXPECT_FALSE(box.shown);
  const std::vector<u16string> lines = driver::lines(u"Memo1");
  EXPECT_GE(lines.size(), 3u);
  for (const u16string& line : lines) {
    EXPECT_LE(driver::text_width(u"Memo1", line), driver::line_room(u"Memo1")) << utf8(line);
  }
}

using EnterKeys = WindowRows<wc::Enter>;

// Enter in a field or on the button presses the default button, without
// Shift, Ctrl or Alt, and not while it is disabled; in the memo it makes a
// line break.
TEST_P(EnterKeys, PressesTheDefaultButton) {
  const wc::Enter& row = GetParam();
  driver::set_text(u"Edit2", u"5");
  if (row.disabled) driver::enable(u"Button1", false);
  driver::set_focus(row.target);
  if (row.target == u"Memo1") driver::caret_to_end(u"Memo1");
  const Key k = row.key == wc::Key::space          ? Key::space
                : row.key == wc::Key::keypad_enter ? Key::keypad_enter
                                                   : Key::enter;
  const driver::Box box = driver::with_box([&] { driver::key(k, row.modifiers); });
  EXPECT_FALSE(box.shown) << utf8(box.text);
  if (row.presses) {
    EXPECT_EQ(driver::text(u"Memo1"), ranked(u"Platz 1: Edit1 : 5\r\n"));
  } else {
    EXPECT_EQ(ranking(), wc::header);
    EXPECT_EQ(driver::text(u"Memo1"), row.target == u"Memo1" ? u"Memo1\r\n" : u"Memo1");
  }
}
INSTANTIATE_TEST_SUITE_P(Rows, EnterKeys, ::testing::ValuesIn(wc::enter), test::row_name());

using DefaultLook = WindowRows<wc::DefaultLook>;

// Button1 looks the button that Enter presses wherever the focus goes, not
// only while it has the focus itself.
TEST_P(DefaultLook, KeptWhereverTheFocusIs) {
  switch (GetParam().move) {
    case wc::Move::none:
      break;
    case wc::Move::tab:
      driver::key(Key::tab);
      break;
    case wc::Move::click_into_memo:
      driver::click(u"Memo1");
      break;
    case wc::Move::after_the_box: {
      driver::key(Key::tab);
      const driver::Box box = driver::with_box([] { driver::key(Key::enter); });
      EXPECT_TRUE(box.shown);
      break;
    }
    case wc::Move::back_from_button:
      driver::key(Key::tab);
      driver::key(Key::tab);
      ASSERT_EQ(driver::focus(), u"Button1");
      driver::key(Key::tab, wc::shift);
      break;
    case wc::Move::onto_button:
      driver::key(Key::tab);
      driver::key(Key::tab);
      break;
  }
  EXPECT_EQ(driver::focus(), GetParam().focus);
  EXPECT_TRUE(driver::traits(u"Button1").looks_default);
}
INSTANTIATE_TEST_SUITE_P(Rows, DefaultLook, ::testing::ValuesIn(wc::default_look), test::row_name());

// Tab runs Edit1, Edit2, Button1, Memo1 and back, through the memo too,
// each field with its whole text selected and the memo with nothing
// selected; Shift+Tab goes back.
TEST_F(Window, TabOrder) {
  for (u16string_view name : wc::tab_order) {
    driver::key(Key::tab);
    EXPECT_EQ(driver::focus(), name);
    const bool field = driver::traits(name).kind == wc::Kind::edit;
    EXPECT_EQ(driver::selected(name), field ? driver::text(name) : u"") << utf8(name);
  }
  EXPECT_EQ(driver::text(u"Memo1"), u"Memo1");
  driver::key(Key::tab, wc::shift);
  EXPECT_EQ(driver::focus(), u"Memo1");
  EXPECT_EQ(driver::selected(u"Memo1"), u"");
}

using Selection = WindowRows<wc::Selection>;

// Edit2 selects its whole text when the focus comes to it from Edit1, unless
// by a click of the left button.
TEST_P(Selection, WhenTheFocusComes) {
  ASSERT_EQ(driver::focus(), u"Edit1");
  const int x = driver::scaled(4), y = driver::scaled(10);
  switch (GetParam().how) {
    case wc::How::tab_after_part:
      driver::select(u"Edit2", 1, 2);
      driver::key(Key::tab);
      break;
    case wc::How::tab:
      driver::key(Key::tab);
      break;
    case wc::How::program:
      Form1->Edit2.set_focus();
      break;
    case wc::How::left_click:
      driver::click_at(u"Edit2", Mouse::left, x, y);
      break;
    case wc::How::right_click:
      driver::click_at(u"Edit2", Mouse::right, x, y);
      break;
    case wc::How::middle_click:
      driver::click_at(u"Edit2", Mouse::middle, x, y);
      if (!driver::middle_button_focuses()) {
        EXPECT_EQ(driver::focus(), u"Edit1");
        return;
      }
      break;
  }
  EXPECT_EQ(driver::focus(), u"Edit2");
  EXPECT_EQ(driver::text(u"Edit2"), u"Edit1");
  EXPECT_EQ(driver::selected(u"Edit2"), GetParam().selected ? u"Edit1" : u"");
}
INSTANTIATE_TEST_SUITE_P(Rows, Selection, ::testing::ValuesIn(wc::selection), test::row_name());

// --- the default button of other forms --------------------------------------------------

// A form whose buttons write their names to a log when they are pressed.
class Probe : public gui::Form {
 public:
  explicit Probe(const gui::FormLayout& layout) : gui::Form(layout) {
    for (std::size_t i = 0; i < layout.controls.size(); ++i) {
      if (layout.controls[i].kind != gui::Kind::button) continue;
      buttons_.push_back(std::make_unique<Recorder>(Recorder{layout.controls[i].name, &log}));
      on_click(control(gui::Id<gui::Kind::button>{i}), buttons_.back().get(), &Recorder::pressed);
    }
  }
  std::vector<u16string_view> log;

 private:
  struct Recorder {
    u16string_view name;
    std::vector<u16string_view>* log;
    void pressed() { log->push_back(name); }
  };
  std::vector<std::unique_ptr<Recorder>> buttons_;
};

constexpr gui::ControlLayout second_marked[] = {
    {u"Edit1", gui::Kind::edit, {8, 8, 120, 21}, u"", 0, false, u"", u"", u""},
    {u"First", gui::Kind::button, {8, 40, 80, 25}, u"First", 1, false, u"", u"", u""},
    {u"Second", gui::Kind::button, {96, 40, 80, 25}, u"Second", 2, true, u"", u"", u""},
};
constexpr gui::ControlLayout none_marked[] = {
    {u"Edit1", gui::Kind::edit, {8, 8, 120, 21}, u"", 0, false, u"", u"", u""},
    {u"First", gui::Kind::button, {8, 40, 80, 25}, u"First", 1, false, u"", u"", u""},
    {u"Second", gui::Kind::button, {96, 40, 80, 25}, u"Second", 2, false, u"", u"", u""},
};

struct Marked {
  const char* name;
  std::span<const gui::ControlLayout> controls;
  u16string_view pressed;  // by Enter in Edit1; none for u""
};
const Marked marked[] = {
    {"the marked one, not the first", second_marked, u"Second"},
    {"none marked, none pressed", none_marked, u""},
};

using DefaultButtons = ::testing::TestWithParam<Marked>;

TEST_P(DefaultButtons, EnterPressesTheMarkedOne) {
  const gui::FormLayout layout{u"TProbe", u"Probe", u"Probe", {200, 80}, {u"Tahoma", 8}, GetParam().controls};
  Probe form(layout);
  form.finish_layout();
  form.created();
  driver::show(&form);
  ASSERT_EQ(driver::focus(), u"Edit1");
  const driver::Box box = driver::with_box([] { driver::key(Key::enter); });
  EXPECT_FALSE(box.shown);
  const u16string_view pressed = GetParam().pressed;
  EXPECT_EQ(form.log, pressed.empty() ? std::vector<u16string_view>{} : std::vector{pressed});
  EXPECT_EQ(driver::window().default_button, pressed);
  EXPECT_EQ(driver::traits(u"Second").looks_default, !pressed.empty());
  EXPECT_FALSE(driver::traits(u"First").looks_default);
  driver::show(nullptr);
}
INSTANTIATE_TEST_SUITE_P(Rows, DefaultButtons, ::testing::ValuesIn(marked), test::row_name());

// A control that the form's table does not have, or not of that kind, is an
// error in every build, never a null control.
TEST_F(Window, MissingControlsAreErrors) {
  EXPECT_THROW(form->control(gui::Id<gui::Kind::edit>{6}), std::logic_error);
  EXPECT_THROW(form->control(gui::Id<gui::Kind::memo>{0}), std::logic_error);
  EXPECT_NO_THROW(form->control(layouts::TForm1::Memo1));
}

// --- the application --------------------------------------------------------------------

using Titles = ::testing::TestWithParam<wc::Title>;
TEST_P(Titles, Rule) {
#ifndef _WIN32
  if (GetParam().windows_only) GTEST_SKIP() << "folders end at a backslash on Windows alone";
#endif
  EXPECT_EQ(gui::title_from_path(GetParam().path), GetParam().title);
}
INSTANTIATE_TEST_SUITE_P(Rows, Titles, ::testing::ValuesIn(wc::titles), test::row_name());

using Messages = ::testing::TestWithParam<wc::Message>;
TEST_P(Messages, FullStop) { EXPECT_EQ(gui::message_text(GetParam().message), GetParam().shown); }
INSTANTIATE_TEST_SUITE_P(Rows, Messages, ::testing::ValuesIn(wc::messages), test::row_name());

TEST(Application, StartedAsTheProgramIs) {
  const gui::Application* app = gui::Application::instance();
  ASSERT_TRUE(app);
  EXPECT_TRUE(app->main_form_on_taskbar());
  EXPECT_EQ(app->title(), u"Window_test");
}

}  // namespace
