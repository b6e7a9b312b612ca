// SPDX-License-Identifier: MIT
// The Qt widgets behind a form, for the Qt backend itself and for tests
// that drive the window as the window system would.
#pragma once

#include <cstddef>

class QAccessibleInterface;
class QObject;
class QString;
class QWidget;

namespace gui {

class Form;
class FormBackend;

namespace qt {

// The form's top-level widget, and the widget of a control by its index in
// the form's layout.
QWidget* window_of(const Form& form);
QWidget* control_of(const Form& form, std::size_t index);
// The top-level widget of a form's backend, for the application.
QWidget* window_of(FormBackend& form);

// A form is a frame to assistive tools, named by its caption; Qt would make
// a plain top-level widget a client area without a name.
QAccessibleInterface* form_accessible(const QString& class_name, QObject* object);

}  // namespace qt
}  // namespace gui
