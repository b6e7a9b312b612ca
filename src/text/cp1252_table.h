// SPDX-License-Identifier: MIT
// Conversion tables of Windows code page 1252 with Windows' best fit, the
// ANSI code page that the program uses where the system has none.
#pragma once

#include <cstdint>

namespace uhigh::cp1252 {

// UTF-16 code unit u becomes pages[page_of[u >> 8]][u & 0xFF].
extern const std::uint8_t page_of[256];
extern const std::uint8_t pages[17][256];

// Byte b becomes the code unit to_utf16[b]; every byte has one.
extern const char16_t to_utf16[256];

}  // namespace uhigh::cp1252
