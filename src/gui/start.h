// SPDX-License-Identifier: MIT
// What the program's entry hands the window layer at start-up, as its
// backend needs it.
#pragma once

#if defined(HOF_GUI_QT)
#include "gui/qt/start.h"
#elif defined(HOF_GUI_WIN32)
#include "gui/win32/start.h"
#else
#error "No window backend: HOF_GUI_BACKEND names the one to build"
#endif
