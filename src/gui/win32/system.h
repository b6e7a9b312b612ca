// SPDX-License-Identifier: MIT
// The system's DLLs, from the system's folder alone.
//
// Windows looks for a DLL named without a path in the program's folder
// first, and later in the current folder: where the program was unpacked
// (Downloads, say) and where it was started from, which others may write.
// So this backend never lets it:
//  - the program imports only DLLs that Windows keeps as known DLLs
//    (kernel32, user32, gdi32, advapi32, msvcrt), which it always takes
//    from the system's folder, their own dependencies too;
//  - before anything else of the program runs (a TLS callback, before the
//    run-time libraries start), the process's search is cut down to the
//    system's folder (SetDefaultDllDirectories), for every later load that
//    names no path, Windows' own loads on the program's behalf among them;
//  - each DLL that the backend loads itself, the common controls among
//    them, is asked for in the system's folder alone
//    (LOAD_LIBRARY_SEARCH_SYSTEM32), and Windows loads its dependencies
//    from there too.
// The common controls come in version 6, as the manifest asks: Windows
// redirects the name to its side-by-side copy before any folder is searched.
#pragma once

#include <windows.h>

#include <commctrl.h>

namespace gui::win32 {

// A DLL of the system's by its file name, loaded from the system's folder,
// or null where it is not there.
HMODULE system_dll(const wchar_t* name);

// A function of a system DLL (loaded as above) by its name, or null.
template <class Fn>
Fn system_function(const wchar_t* dll, const char* name) {
  HMODULE m = system_dll(dll);
  return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// The functions of the common controls (comctl32.dll) that the backend
// uses; the first use loads the DLL, and throws std::runtime_error where a
// function is missing.
struct CommonControls {
  decltype(&InitCommonControlsEx) initialize;
  decltype(&SetWindowSubclass) subclass;
  decltype(&DefSubclassProc) next;
  decltype(&RemoveWindowSubclass) unsubclass;
};
const CommonControls& common_controls();

}  // namespace gui::win32
