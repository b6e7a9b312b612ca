// SPDX-License-Identifier: MIT
// UTF-16 to UTF-8, for the texts of errors.
#pragma once

#include <string>
#include <string_view>

namespace uhigh {

// s as UTF-8. A lone surrogate becomes U+FFFD, and so does a NUL, which would
// cut a message where what() is read as a C string.
std::string to_utf8(std::u16string_view s);

}  // namespace uhigh
