// SPDX-License-Identifier: MIT
#include "gui/form.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>

#include "text/utf8.h"

namespace gui {

namespace {

std::size_t first_default(const FormLayout& layout) {
  for (std::size_t i = 0; i < layout.controls.size(); ++i) {
    if (layout.controls[i].kind == Kind::button && layout.controls[i].is_default) return i;
  }
  // The largest std::size_t, so a caller's "index < size" test rejects it without a separate case.
  return static_cast<std::size_t>(-1);
}

}  // namespace

// The order of the members matters: the backend's constructor already reads layout() and
// default_button() from this half-built form, so both must be set before it runs.
Form::Form(const FormLayout& layout)
    : layout_(layout),
      default_button_(first_default(layout)),
      backend_(make_form_backend(*this)),
      clicks_(layout.controls.size()) {}

Form::~Form() = default;

void Form::check(std::size_t index, Kind kind) const {
  // The range test comes first, as the other two rely on a valid index.
  if (index < layout_.controls.size() && layout_.controls[index].kind == kind &&
      backend_->has_control(index)) {
    return;
  }
  throw std::logic_error("The form " + uhigh::to_utf8(layout_.name) + " has no control " +
                         std::to_string(index) + " of that kind");
}

// A std::exception from the handler stops in guarded(), so build_form() still returns the form.
void Form::created() {
  if (on_create_) guarded(on_create_);
}

void Form::clicked(std::size_t index) {
  // A button with no bound handler has an empty function here, and its click does nothing.
  if (index < clicks_.size() && clicks_[index]) guarded(clicks_[index]);
}

std::size_t find_control(const FormLayout& layout, std::u16string_view name) {
  for (std::size_t i = 0; i < layout.controls.size(); ++i) {
    if (layout.controls[i].name == name) return i;
  }
  return static_cast<std::size_t>(-1);
}

std::vector<std::size_t> tab_order(const FormLayout& layout) {
  std::vector<std::size_t> order(layout.controls.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto rank = [&](std::size_t i) {
    const int t = layout.controls[i].tab_order;
    return t < 0 ? INT32_MAX : t;
  };
  // Stable, so equal ranks stay as declared: tab orders 2, -1, 0, -1 give the indexes 2, 0, 1, 3.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
  return order;
}

// The handles' operations, on the backend of their form.
std::u16string Edit::text() const { return form().backend().text(index()); }
void Edit::clear() { form().backend().set_text(index(), u""); }
void Edit::set_focus() { form().backend().focus(index()); }
void Memo::set_text(std::u16string_view text) { form().backend().set_text(index(), text); }

}  // namespace gui
