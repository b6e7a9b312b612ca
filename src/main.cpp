// SPDX-License-Identifier: MIT
// Start-up: the application, then the main form, then the message loop
// until the main form is closed. Nothing is saved on the way out.
#include "gui/window.h"
#include "uGUI.h"

namespace {

int start(gui::Application& Application) {
  Application.initialize();
  Application.set_main_form_on_taskbar(true);
  Application.create_form(Form1);
  return Application.run();
}

}  // namespace

#if defined(HOF_GUI_WIN32)
#include <windows.h>

#include "gui/win32/start.h"

// The window opens as the program was asked to show it (show).
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
  gui::Application Application({show});
  return start(Application);
}
#elif defined(HOF_GUI_QT)
#include "gui/qt/start.h"

int main(int argc, char* argv[]) {
  gui::Application Application({argc, argv});
  return start(Application);
}
#else
#error "No window backend: HOF_GUI_BACKEND names the one to build"
#endif
