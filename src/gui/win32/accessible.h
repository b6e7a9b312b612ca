// SPDX-License-Identifier: MIT
// What screen readers learn of a control through Active Accessibility (and
// UI Automation, which reads it from there): Windows' own accessible object
// for it, with the layout's accessible name and description in place of
// Windows' own. Windows names a field by the label before it and describes
// no control; the layout may say more.
#pragma once

#include <windows.h>

#include <string_view>

namespace gui::win32 {

// The answer to a control's WM_GETOBJECT (wp, lp) for its client object,
// or 0 where the layout gives neither a name nor a description, or for any
// other object: the control's own window procedure then answers. The
// system's accessibility DLL is loaded at the first request, so that the
// program starts without it.
LRESULT accessible_object(HWND control, WPARAM wp, LPARAM lp, std::u16string_view name,
                          std::u16string_view description);

}  // namespace gui::win32
