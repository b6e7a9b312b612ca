/*
 * Parses integers through a view of Qt's string, without copying it, and turns CR LF into LF in a
 * fresh copy.
 */
#include "gui/text.h"

#include "platform/points.h"

namespace gui {

std::int32_t str_to_int(const QString& s) { return platform::str_to_int(view(s)); }

QString lines(std::u16string_view crlf_text) {
  QString out = QString::fromUtf16(crlf_text.data(), static_cast<qsizetype>(crlf_text.size()));
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return out;
}

}  // namespace gui
