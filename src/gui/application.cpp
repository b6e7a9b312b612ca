// SPDX-License-Identifier: MIT
#include "gui/application.h"

namespace gui {

namespace {

// Folders end at a slash; on Windows at a backslash too.
#ifdef _WIN32
constexpr std::u16string_view separators = u"\\/";
#else
constexpr std::u16string_view separators = u"/";
#endif

}  // namespace

Application* Application::instance_ = nullptr;

std::u16string title_from_path(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(separators);
  std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  // With no full stop, find gives npos and the whole name stays; "/opt/MyTool.v2.exe" gives
  // "MyTool", then "Mytool".
  name = name.substr(0, name.find(u'.'));
  // An empty name, as from ".profile", must leave here, since front() below needs a character.
  if (name.size() <= 1) return std::u16string(name);
  return name.front() + to_lower(name.substr(1));
}

std::u16string message_text(std::u16string_view message) {
  std::u16string text(message);
  // The full stop is 46: "Failed" gains one, while "Done!" (33) stays as it is.
  if (!text.empty() && text.back() > u'.') text += u'.';
  return text;
}

// Without an application the error is dropped; an exception escaping from show_exception would
// terminate the program.
void handle_exception(const std::exception& e) noexcept {
  if (Application* app = Application::instance()) app->show_exception(e);
}

Application::Application(const Start& start) : backend_(make_app_backend(start)) { instance_ = this; }

Application::~Application() {
  // Forms go while instance() still finds the application and backend_ still exists.
  forms_.clear();
  instance_ = nullptr;
}

void Application::initialize() {
  backend_->initialize();
  title_ = title_from_path(backend_->program_path());
}

int Application::run() {
  if (forms_.empty()) return 0;
  return backend_->run(forms_.front()->backend());
}

void Application::show_exception(const std::exception& e) {
  // Before the first form exists, the box gets no main form.
  backend_->show_error(forms_.empty() ? nullptr : &forms_.front()->backend(), title_,
                       message_text(from_utf8(e.what())));
}

}  // namespace gui
