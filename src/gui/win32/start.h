// SPDX-License-Identifier: MIT
// Windows's start-up argument: how the main form is first shown, as the
// program was asked to (wWinMain's last argument).
#pragma once

namespace gui {

struct Start {
  int show;
};

}  // namespace gui
