// SPDX-License-Identifier: MIT
// The window layer: an application object, forms built from their layouts,
// and the controls of gui/controls.h. One backend is built in: the system's
// own controls on Windows (HOF_GUI_WIN32), Qt Widgets everywhere else.
#pragma once

#ifdef HOF_GUI_WIN32
#include "gui/win32/application.h"
#include "gui/win32/form.h"
#else
#include "gui/application.h"
#include "gui/form.h"
#endif
