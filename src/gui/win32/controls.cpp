// SPDX-License-Identifier: MIT
// The controls over the system's own: EDIT, STATIC and BUTTON windows.
#include <windows.h>

#include "gui/controls.h"

namespace gui {

std::u16string Edit::text() const {
  std::u16string s(static_cast<std::size_t>(GetWindowTextLengthW(w_)), u'\0');
  const int n = GetWindowTextW(w_, reinterpret_cast<wchar_t*>(s.data()), static_cast<int>(s.size() + 1));
  s.resize(static_cast<std::size_t>(n));
  return s;
}

void Edit::clear() { SetWindowTextW(w_, L""); }

void Edit::set_focus() {
  SetFocus(w_);
  SendMessageW(w_, EM_SETSEL, 0, -1);
}

// The memo's line breaks are CR LF, as the text's.
void Memo::set_text(std::u16string_view text) {
  const std::u16string s(text);
  SetWindowTextW(w_, reinterpret_cast<const wchar_t*>(s.c_str()));
}

}  // namespace gui
