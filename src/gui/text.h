// The string services of the window layer: Qt's UTF-16 text to and from the
// program's, and text to integer as the platform layer defines it.
#pragma once

#include <QString>
#include <cstdint>
#include <string_view>

namespace gui {

inline std::u16string_view view(const QString& s) {
  return {QStringView(s).utf16(), static_cast<std::size_t>(s.size())};
}

// platform::str_to_int on a control's text; throws platform::not_an_integer.
std::int32_t str_to_int(const QString& s);

// Text with CR LF line ends as a multi-line control shows it: Qt's text
// documents take CR and LF each as a line break of its own.
QString lines(std::u16string_view crlf_text);

}  // namespace gui
