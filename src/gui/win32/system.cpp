// SPDX-License-Identifier: MIT
// The system's DLLs, from the system's folder alone (see system.h).
#include "gui/win32/system.h"

#include <stdexcept>

namespace gui::win32 {

namespace {

// Whether this Windows knows the LOAD_LIBRARY_SEARCH flags: Windows 8 and
// later, and Vista and 7 with the update of 2011 (KB2533623), which brought
// AddDllDirectory and SetDefaultDllDirectories with them. Without them
// only the current folder can be taken out of the search.
bool search_flags_known() {
  static const bool known = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory") != nullptr;
  return known;
}

// The process's search cut down to the system's folder, at its start: as a
// TLS callback of the program, which Windows runs once the program's
// imports are loaded and before its entry point, so before any constructor
// of the C and C++ run-time libraries or of the program.
void NTAPI restrict_search(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_PROCESS_ATTACH) return;
  using Fn = BOOL(WINAPI*)(DWORD);
  const auto set_default = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (!set_default || !set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryW(L"");
}

}  // namespace

// The callback's entry in the list that the program's TLS directory points
// to (.CRT$XLA to .CRT$XLZ, in the order of the sections' names).
#if defined(_MSC_VER)
#pragma comment(linker, "/INCLUDE:_tls_used")
#pragma comment(linker, "/INCLUDE:hof_restrict_search")
#pragma const_seg(".CRT$XLB")
extern "C" const PIMAGE_TLS_CALLBACK hof_restrict_search = restrict_search;
#pragma const_seg()
#else
extern "C" [[gnu::section(".CRT$XLB"), gnu::used]] const PIMAGE_TLS_CALLBACK hof_restrict_search =
    restrict_search;
#endif

HMODULE system_dll(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, search_flags_known() ? LOAD_LIBRARY_SEARCH_SYSTEM32 : 0);
}

const CommonControls& common_controls() {
  static const CommonControls found = [] {
    constexpr const wchar_t* dll = L"comctl32.dll";
    CommonControls c{
        system_function<decltype(&InitCommonControlsEx)>(dll, "InitCommonControlsEx"),
        system_function<decltype(&SetWindowSubclass)>(dll, "SetWindowSubclass"),
        system_function<decltype(&DefSubclassProc)>(dll, "DefSubclassProc"),
        system_function<decltype(&RemoveWindowSubclass)>(dll, "RemoveWindowSubclass"),
    };
    if (!c.initialize || !c.subclass || !c.next || !c.unsubclass) {
      throw std::runtime_error("The common controls (comctl32.dll) are missing from the system's folder");
    }
    return c;
  }();
  return found;
}

}  // namespace gui::win32
