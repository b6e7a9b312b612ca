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
#include <cstdio>
#include <cstring>

#include "gui/qt/start.h"

namespace {

// --version and --help answer on the terminal and end the program before
// anything of Qt starts, so that they need no display. Any other argument
// is Qt's.
constexpr char usage[] = "Aufruf: " HOF_NAME
                         " [Qt-Optionen]\n"
                         "Bestenliste f\u00FCr Spielergebnisse: \u00F6ffnet ein Fenster, in dem Name und\n"
                         "Punkte eines Spielers in eine Rangliste der zehn besten Ergebnisse kommen.\n"
                         "Nichts wird gespeichert.\n"
                         "\n"
                         "  --help     diese Hilfe zeigen und beenden\n"
                         "  --version  Version und Build zeigen und beenden\n"
                         "\n"
                         "Es gelten die Optionen jedes Qt-Programms, etwa -platform NAME und\n"
                         "-display ANZEIGE.\n";

// The answer to the first of the two among the arguments, or nullptr.
const char* answer(int argc, char* argv[]) {
  static const char version[] =
      HOF_NAME " " HOF_VERSION "\nBuild " HOF_BUILD_DATE ", Qt " HOF_QT_VERSION "\n";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return usage;
    if (std::strcmp(argv[i], "--version") == 0) return version;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (const char* text = answer(argc, argv)) {
    return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
  }
  gui::Application Application({argc, argv});
  return start(Application);
}
#else
#error "No window backend: HOF_GUI_BACKEND names the one to build"
#endif
