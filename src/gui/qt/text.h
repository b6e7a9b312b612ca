// SPDX-License-Identifier: MIT
// The window layer's texts (UTF-16) as Qt's strings, for the Qt backend and
// its tests.
#pragma once

#include <QString>
#include <string_view>

namespace gui::qt {

inline QString q(std::u16string_view s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace gui::qt
