// SPDX-License-Identifier: MIT
// UTF-16 to UTF-8, as the errors' texts and get_name_utf8 use it: each
// length of encoding at both of its ends, surrogate pairs at both ends of
// their range, and what a lone surrogate and a NUL become.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support.h"
#include "text/utf8.h"

namespace {

using namespace std::string_view_literals;
using test::PrintTo;

struct Encoded {
  const char* name;
  std::u16string_view text;
  std::string_view bytes;
};

class ToUtf8 : public ::testing::TestWithParam<Encoded> {};

std::string hex_bytes(std::string_view s) {
  std::string out;
  for (const char c : s) out += test::hex(static_cast<unsigned char>(c)).substr(2) + " ";
  return out;
}

TEST_P(ToUtf8, GivesTheBytes) {
  EXPECT_EQ(hex_bytes(uhigh::to_utf8(GetParam().text)), hex_bytes(GetParam().bytes));
}

const Encoded encoded[] = {
    {"Empty", u"", ""},
    {"LastOfOneByte", u"\u007F", "\x7F"},
    {"FirstOfTwoBytes", u"\u0080", "\xC2\x80"},
    {"LastOfTwoBytes", u"\u07FF", "\xDF\xBF"},
    {"FirstOfThreeBytes", u"\u0800", "\xE0\xA0\x80"},
    {"LastBeforeTheSurrogates", u"\uD7FF", "\xED\x9F\xBF"},
    {"FirstAfterTheSurrogates", u"\uE000", "\xEE\x80\x80"},
    {"LastOfThreeBytes", u"\uFFFF", "\xEF\xBF\xBF"},
    {"FirstPair", u"\xD800\xDC00", "\xF0\x90\x80\x80"},
    {"LastPair", u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
    {"PairAmongText", u"a\xD83D\xDE00z", "a\xF0\x9F\x98\x80z"},
    // Lone surrogates, high or low, at either end of their ranges.
    {"LoneFirstHigh", u"\xD800x", "\xEF\xBF\xBDx"},
    {"LoneLastHigh", u"\xDBFFx", "\xEF\xBF\xBDx"},
    {"LoneFirstLow", u"\xDC00", "\xEF\xBF\xBD"},
    {"LoneLastLow", u"\xDFFF", "\xEF\xBF\xBD"},
    {"HighAtTheEnd", u"x\xD83D", "x\xEF\xBF\xBD"},
    {"LowBeforeHigh", u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"TwoHighs", u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
    // A NUL would end what() where it is read as a C string.
    {"Nul", u"a\0z"sv, "a\xEF\xBF\xBDz"},
};

INSTANTIATE_TEST_SUITE_P(Utf8, ToUtf8, ::testing::ValuesIn(encoded), test::row_name());

}  // namespace
