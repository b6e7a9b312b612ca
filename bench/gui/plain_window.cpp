// SPDX-License-Identifier: MIT
// The baseline of the start-up benchmark: the program's window built directly
// on Qt Widgets, with nothing of ours. The same six controls in the same
// places with the same texts, the same font (the Tahoma-compatible one where
// it is installed) and the same icon; no window layer, no model, no .ui file.
// What the program takes beyond this is what our layer, the model and the
// program's own start-up add.
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);

  QIcon icon;
  for (const int size : {16, 24, 32, 48, 256}) {
    icon.addFile(QStringLiteral(":/MAINICON/ruhmeshalle-%1.png").arg(size));
  }
  QApplication::setWindowIcon(icon);
  const QString tahoma = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
  if (QFile::exists(tahoma)) QFontDatabase::addApplicationFont(tahoma);

  QWidget window;
  window.setWindowTitle(QStringLiteral("Form1"));
  window.resize(583, 332);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  window.setFont(font);
  window.setBackgroundRole(QPalette::Button);
  window.setAutoFillBackground(true);

  auto* edit1 = new QLineEdit(QStringLiteral("Edit1"), &window);
  edit1->setGeometry(384, 24, 185, 21);
  auto* label1 = new QLabel(QStringLiteral("Name Spieler: "), &window);
  label1->move(309, 27);
  label1->resize(label1->sizeHint());
  auto* label2 = new QLabel(QStringLiteral("Punkte"), &window);
  label2->move(336, 61);
  label2->resize(label2->sizeHint());
  auto* edit2 = new QLineEdit(QStringLiteral("Edit1"), &window);
  edit2->setGeometry(384, 58, 185, 21);
  auto* button1 = new QPushButton(QStringLiteral("Button1"), &window);
  button1->setGeometry(336, 104, 129, 33);
  button1->setDefault(true);
  auto* memo1 = new QPlainTextEdit(QStringLiteral("Memo1"), &window);
  memo1->setGeometry(16, 8, 209, 305);
  memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo1->setTabChangesFocus(true);

  QWidget::setTabOrder(edit1, edit2);
  QWidget::setTabOrder(edit2, button1);
  QWidget::setTabOrder(button1, memo1);
  edit1->setFocus();

  window.show();
  return QApplication::exec();
}
