// Start-up: the application, then the main form, then the message loop
// until the main form is closed. Nothing is saved on the way out.
#include "gui/application.h"
#include "uGUI.h"

int main(int argc, char* argv[]) {
  gui::Application Application(argc, argv);
  Application.initialize();
  Application.set_main_form_on_taskbar(true);
  Application.create_form(Form1);
  return Application.run();
}
