// SPDX-License-Identifier: MIT
// The main window: the name and points fields, the button that adds the
// score to the hall of fame, and the memo that shows the ranking.
//
// The controls and their places come from the layout uGUI.ui, through its
// table uGUI_layout.h; the window holds no scores itself, the single list h1
// does. Written against the window layer alone, it is the same on every
// system.
#pragma once

#include <memory>

#include "gui/window.h"
#include "uHigh.h"

class TForm1 : public gui::Form {
 public:
  TForm1();

  // The controls, in the order in which the layout declares them.
  gui::Edit Edit1;
  gui::Label Label1;
  gui::Label Label2;
  gui::Edit Edit2;
  gui::Button Button1;
  gui::Memo Memo1;

  // OnCreate: the window's list of scores, new and empty.
  void FormCreate();

  // OnClick of Button1, and Enter in a field or on the button: adds the
  // name of Edit1 with the points of Edit2 and shows the ranking. Points
  // that are not a number end it with uhigh::not_an_integer before
  // anything changes.
  void Button1Click();
};

// The main form, created at start-up and owned by the application object.
extern TForm1* Form1;

// The program's single list of scores, created by FormCreate and kept until
// the program ends.
extern std::unique_ptr<tHighscore> h1;
