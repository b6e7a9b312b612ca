// SPDX-License-Identifier: MIT
// The window layer: an application object, forms built from their layout
// tables, and the controls of gui/controls.h, over the backend that the
// build chose (HOF_GUI_BACKEND).
#pragma once

#include "gui/application.h"
#include "gui/form.h"
