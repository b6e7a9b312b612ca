// SPDX-License-Identifier: MIT
// A control's accessible object: Windows' standard one (CreateStdAccessibleObject)
// behind a small object of ours that answers the name and description itself
// and hands every other question to it.
#include "gui/win32/accessible.h"

#include <oleacc.h>

#include "gui/win32/system.h"

#include <atomic>
#include <string>

namespace gui::win32 {

namespace {

// The system's calls, from oleacc.dll (which loads ole32 and oleaut32), each
// DLL from the system's folder.
struct Calls {
  // A pointer stays null when its DLL or its export is not found, so calls() checks them before
  // anyone uses the table.
  decltype(&CreateStdAccessibleObject) create = nullptr;
  decltype(&LresultFromObject) lresult = nullptr;
  decltype(&SysAllocStringLen) alloc = nullptr;
  decltype(&CoInitializeEx) initialize = nullptr;
};

const Calls* calls() {
  static const Calls found = [] {
    Calls c;
    c.create = system_function<decltype(c.create)>(L"oleacc.dll", "CreateStdAccessibleObject");
    c.lresult = system_function<decltype(c.lresult)>(L"oleacc.dll", "LresultFromObject");
    c.alloc = system_function<decltype(c.alloc)>(L"oleaut32.dll", "SysAllocStringLen");
    c.initialize = system_function<decltype(c.initialize)>(L"ole32.dll", "CoInitializeEx");
    // The object is handed over through COM, on this thread's apartment.
    if (c.initialize) c.initialize(nullptr, COINIT_APARTMENTTHREADED);
    return c;
  }();
  return found.create && found.lresult && found.alloc ? &found : nullptr;
}

// CHILDID_SELF is 0 and means the control itself. Other ids mean elements inside it, which the
// layout's texts do not describe.
bool self(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// Lives by its COM reference count: created with one reference, it deletes itself when the last is
// released. It holds one reference to the inner object all that time, so the forwarding methods
// need no null check.
class Described final : public IAccessible, public IOleWindow {
 public:
  // Takes over the caller's reference to inner without an AddRef. The texts are copied, as a
  // client may ask for them long after the views have ended.
  Described(HWND hwnd, IAccessible* inner, std::u16string_view name, std::u16string_view description)
      : hwnd_(hwnd), inner_(inner), name_(name), description_(description) {}

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // Both bases derive from IUnknown, so a direct cast to it would be ambiguous. Going through
    // IAccessible each time also gives the one IUnknown pointer per object by which COM compares
    // identity.
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
    } else if (iid == __uuidof(IOleWindow)) {
      *out = static_cast<IOleWindow*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result of the decrement is kept in a local, since refs_ may not be read once the object
    // is deleted.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IOleWindow: the control's window.
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
    if (!out) return E_POINTER;
    *out = hwnd_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // The name and the description, where the layout gives them.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* out) override {
    // With a name of "Amount", child 0 gets "Amount", while child 1 gets whatever Windows answers.
    return self(child) && !name_.empty() ? text(name_, out) : inner_->get_accName(child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* out) override {
    // Decided apart from the name: a control given only a name keeps Windows' answer for its
    // description.
    return self(child) && !description_.empty() ? text(description_, out)
                                                : inner_->get_accDescription(child, out);
  }

  // Everything else is Windows' own.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { return inner_->GetTypeInfoCount(n); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID lcid, ITypeInfo** out) override {
    return inner_->GetTypeInfo(i, lcid, out);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT n, LCID lcid,
                                          DISPID* ids) override {
    return inner_->GetIDsOfNames(iid, names, n, lcid, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* info, UINT* arg) override {
    return inner_->Invoke(id, iid, lcid, flags, params, result, info, arg);
  }
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** out) override { return inner_->get_accParent(out); }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* n) override { return inner_->get_accChildCount(n); }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    return inner_->get_accChild(child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* out) override {
    return inner_->get_accValue(child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* out) override {
    return inner_->get_accRole(child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* out) override {
    return inner_->get_accState(child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* out) override {
    return inner_->get_accHelp(child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return inner_->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* out) override {
    return inner_->get_accKeyboardShortcut(child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override { return inner_->get_accFocus(out); }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override { return inner_->get_accSelection(out); }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* out) override {
    return inner_->get_accDefaultAction(child, out);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long how, VARIANT child) override {
    return inner_->accSelect(how, child);
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* x, long* y, long* w, long* h, VARIANT child) override {
    return inner_->accLocation(x, y, w, h, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long dir, VARIANT start, VARIANT* out) override {
    return inner_->accNavigate(dir, start, out);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* out) override {
    return inner_->accHitTest(x, y, out);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return inner_->accDoDefaultAction(child);
  }
  // Reaches only the inner object; a name from the layout is const here and goes on being the
  // answer of get_accName.
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
    return inner_->put_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return inner_->put_accValue(child, value);
  }

 private:
  // Private, so that the object can be neither placed on the stack nor deleted from outside;
  // Release is the way to end it.
  ~Described() { inner_->Release(); }

  // The BSTR is a new allocation that the client owns and frees. calls() cannot be null here,
  // because an object is created only after it has succeeded.
  static HRESULT text(const std::u16string& s, BSTR* out) {
    if (!out) return E_POINTER;
    *out = calls()->alloc(reinterpret_cast<const OLECHAR*>(s.data()), static_cast<UINT>(s.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  // Starts at 1, the creator's own reference, which accessible_object gives up.
  std::atomic<ULONG> refs_ = 1;
  HWND hwnd_;
  IAccessible* inner_;
  const std::u16string name_, description_;
};

}  // namespace

LRESULT accessible_object(HWND control, WPARAM wp, LPARAM lp, std::u16string_view name,
                          std::u16string_view description) {
  // The object id is 32 bits wide and OBJID_CLIENT is -4. In a 64-bit process lp may hold it as
  // 0xFFFFFFFC without sign extension, which would differ from -4 unless cut to a LONG first.
  if (static_cast<LONG>(lp) != OBJID_CLIENT || (name.empty() && description.empty())) return 0;
  const Calls* c = calls();
  IAccessible* inner = nullptr;
  if (!c ||
      FAILED(c->create(control, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&inner))) ||
      !inner) {
    return 0;
  }
  auto* object = new Described(control, inner, name, description);
  // The cast picks one of the two IUnknown bases. The call takes references of its own for the
  // client.
  const LRESULT result = c->lresult(__uuidof(IAccessible), wp, static_cast<IAccessible*>(object));
  // Gives up the creator's reference. If the call above kept one, the object lives on until the
  // client is done; if it failed and kept none, the count goes from 1 to 0 and the inner object is
  // released too.
  object->Release();
  return result;
}

}  // namespace gui::win32
