// SPDX-License-Identifier: MIT
// The controls over Qt Widgets.
#include <QLineEdit>
#include <QPlainTextEdit>

#include "gui/controls.h"

namespace gui {

std::u16string Edit::text() const { return w_->text().toStdU16String(); }

void Edit::clear() { w_->clear(); }

void Edit::set_focus() { w_->setFocus(Qt::OtherFocusReason); }

// A text document takes CR LF as one line break.
void Memo::set_text(std::u16string_view text) {
  w_->setPlainText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace gui
