// SPDX-License-Identifier: MIT
// The system's ANSI code page: the 8-bit code page in which the program
// stores player names.
//
// On Windows this is the code page that GetACP reports when the program
// starts, converted by the system itself. Elsewhere there is no such thing, so
// the program uses Windows code page 1252 (Western European) with Windows'
// best-fit substitutes for characters that it lacks and "?" for the rest.
// Either way each call converts exactly as the system would with no
// conversion flags and no default character of our own.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace uhigh {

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
