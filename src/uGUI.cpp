// SPDX-License-Identifier: MIT
#include "uGUI.h"

#include "text/points.h"
#include "uGUI_layout.h"

TForm1* Form1 = nullptr;
std::unique_ptr<tHighscore> h1;

namespace ui = layouts::TForm1;

TForm1::TForm1()
    : gui::Form(ui::form),
      Edit1(control(ui::Edit1)),
      Label1(control(ui::Label1)),
      Label2(control(ui::Label2)),
      Edit2(control(ui::Edit2)),
      Button1(control(ui::Button1)),
      Memo1(control(ui::Memo1)) {
  // h1 is null until FormCreate has run, and Button1Click dereferences it, so creation has to come
  // before the first click.
  on_create(this, &TForm1::FormCreate);
  on_click(Button1, this, &TForm1::Button1Click);
}

void TForm1::FormCreate() { h1 = std::make_unique<tHighscore>(); }

void TForm1::Button1Click() {
  const std::u16string name = Edit1.text();
  // Parsed before the list, the memo or the fields are touched: if this throws, both inputs stay
  // as typed.
  const std::int32_t p = uhigh::str_to_int(Edit2.text());
  h1->dazu(p, name);
  Memo1.set_text(h1->ausgeben());
  Edit1.clear();
  Edit2.clear();
  Edit1.set_focus();
}
