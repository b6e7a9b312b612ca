// SPDX-License-Identifier: MIT
// For reference beside the start-up benchmark's baseline: the least a Qt
// Widgets program does to show a window, one empty top-level widget.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QWidget window;
  window.show();
  return QApplication::exec();
}
