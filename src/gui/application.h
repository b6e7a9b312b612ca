// SPDX-License-Identifier: MIT
// The application object of the window layer: what the program needs from
// its platform to start, run and report errors, on top of Qt Widgets.
//
// It gives the program its title (from the running file's name), its icon
// (the PNGs under the resource prefix ":/MAINICON"), its version, and the
// Tahoma-compatible font where one is installed; it creates and owns the
// forms, runs the message loop, and is the default handler for errors that
// end an event handler. For the desktop it names the program's desktop entry,
// shows Qt's own texts in German, and presents each form to assistive tools
// as a frame named by its caption.
//
// Every handler that a form binds runs inside guarded() (gui/guarded.h),
// which hands any std::exception to the application's default handler.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <memory>
#include <vector>

#include "gui/build_form.h"
#include "gui/form.h"

namespace gui {

// The title rule: the file's name without its folder, cut before its first
// full stop, every character after the first in lower case.
QString title_from_path(const QString& path);

// An error's message as the handler shows it: with a full stop appended
// when its last character's code is above that of the full stop.
QString message_text(const QString& message);

class Application {
 public:
  // argc must outlive the application, as Qt requires.
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The one application object of the program, or none before and after it.
  static Application* instance() { return instance_; }

  void initialize();

  // Every form of this layer is a top-level window of its own and so gets
  // its own taskbar button; the setting is kept for the program to state it
  // before the main form is created, as the start-up does.
  void set_main_form_on_taskbar(bool on) { main_form_on_taskbar_ = on; }
  bool main_form_on_taskbar() const { return main_form_on_taskbar_; }

  // Creates a form of class F, owned by the application, and points ref at
  // it. The first form created is the main form.
  template <class F>
  void create_form(F*& ref) {
    std::unique_ptr<F> form = build_form<F>();
    ref = form.get();
    forms_.push_back(std::move(form));
  }

  // Shows the main form and runs the message loop until it is closed;
  // returns the loop's exit code.
  int run();

  const QString& title() const { return title_; }

  // The default handler: a modal message box with the error icon and an OK
  // button, the title as caption and message_text(e.what()) as text. When it
  // closes, the focus is back where it was.
  void show_exception(const std::exception& e);

 private:
  static Application* instance_;

  QApplication qt_;
  QString title_;
  bool main_form_on_taskbar_ = false;
  std::vector<std::unique_ptr<Form>> forms_;  // destroyed before qt_
};

}  // namespace gui
