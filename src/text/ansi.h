// SPDX-License-Identifier: MIT
// The system's ANSI code page: the 8-bit code page in which the program
// stores player names.
//
// On Windows this is the code page that GetACP reports when the program
// starts, converted by the system itself. Elsewhere there is no such thing,
// so the program takes the one that Windows (and Wine) gives the player's
// locale, as the environment names it when the program starts: 1250, 1251,
// 1252, 1253, 1254, 1257, 932 or 936, and 1252 for every other locale
// (text/code_pages.h). Either way each call converts exactly as the system
// would with no conversion flags and no default character of our own.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace uhigh {

// The ANSI code page's number, the same for the whole run.
unsigned ansi_code_page();

// Converts UTF-16 text to ANSI bytes into out and returns the number of bytes
// written. When the result does not fit in out, the result is 0 and the
// content of out is undefined (the system's conversion fails as a whole
// then). Never fails otherwise: every code unit converts, lone surrogates
// included.
std::size_t to_ansi(std::u16string_view text, std::span<char> out);

// Converts ANSI bytes to UTF-16 and appends them to out: at most one code
// unit for each byte.
void append_utf16(std::span<const char> ansi, std::u16string& out);

}  // namespace uhigh
