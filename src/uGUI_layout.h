// SPDX-License-Identifier: MIT
// The layout of uGUI.ui, written by tools/gen_layout.py: edit the form in
// Designer and run the tool again; the layout test checks that this table is
// the form's.
#pragma once

#include "gui/layout.h"

namespace layouts::TForm1 {

// clang-format off
inline constexpr gui::ControlLayout controls[] = {
    {u"Edit1", gui::Kind::edit, {384, 24, 185, 21}, u"Edit1", 0, false, u"", u"", u""},
    {u"Label1", gui::Kind::label, {309, 27, 69, 13}, u"Name Spieler: ", -1, false, u"Edit1", u"", u""},
    {u"Label2", gui::Kind::label, {336, 61, 33, 13}, u"Punkte", -1, false, u"Edit2", u"", u""},
    {u"Edit2", gui::Kind::edit, {384, 58, 185, 21}, u"Edit1", 1, false, u"", u"", u""},
    {u"Button1", gui::Kind::button, {336, 104, 129, 33}, u"Button1", 2, true, u"", u"", u"Trägt den Namen und die Punkte in die Rangliste ein"},
    {u"Memo1", gui::Kind::memo, {16, 8, 209, 305}, u"Memo1", 3, false, u"", u"Rangliste", u"Zeigt die Rangliste: jeder Platz mit Name und Punkten, die meisten Punkte zuerst"},
};

inline constexpr gui::FormLayout form{u"TForm1", u"Form1", u"Form1", {583, 332}, {u"Tahoma", 8}, controls};

// The controls by name, each of its kind.
inline constexpr gui::Id<gui::Kind::edit> Edit1{0};
inline constexpr gui::Id<gui::Kind::label> Label1{1};
inline constexpr gui::Id<gui::Kind::label> Label2{2};
inline constexpr gui::Id<gui::Kind::edit> Edit2{3};
inline constexpr gui::Id<gui::Kind::button> Button1{4};
inline constexpr gui::Id<gui::Kind::memo> Memo1{5};
// clang-format on

}  // namespace layouts::TForm1
