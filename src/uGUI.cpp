#include "uGUI.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "gui/text.h"
#include "ui_uGUI.h"

TForm1* Form1 = nullptr;
std::unique_ptr<tHighscore> h1;

TForm1::TForm1() : ui(std::make_unique<Ui_TForm1>()) {
  ui->setupUi(this);
  Edit1 = ui->Edit1;
  Label1 = ui->Label1;
  Label2 = ui->Label2;
  Edit2 = ui->Edit2;
  Button1 = ui->Button1;
  Memo1 = ui->Memo1;

  on_create(this, &TForm1::FormCreate);
  bind(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() { h1 = std::make_unique<tHighscore>(); }

void TForm1::Button1Click() {
  const QString name = Edit1->text();
  const std::int32_t p = gui::str_to_int(Edit2->text());
  h1->dazu(p, name.toStdU16String());
  Memo1->setPlainText(gui::lines(h1->ausgeben()));
  Edit1->clear();
  Edit2->clear();
  Edit1->setFocus();
}
