// SPDX-License-Identifier: MIT
// Qt's start-up arguments: main's, which must outlive the application.
#pragma once

namespace gui {

struct Start {
  int& argc;
  char** argv;
};

}  // namespace gui
