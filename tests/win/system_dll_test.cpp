// SPDX-License-Identifier: MIT
// No DLL comes from the program's folder or from the folder it is started
// in: a DLL of each system name that the program loads once it runs (the
// common controls, the accessibility DLL and what they load in turn) is
// planted in both (planted_dll.cpp, which leaves a mark when loaded), Wine
// is told to prefer such a DLL to its own, as Windows does
// (WINEDLLOVERRIDES=...=n,b), and the program is started and driven down
// every path that loads one: its start-up, and a screen reader's
// WM_GETOBJECT to each control. No mark may appear.
//
// What Wine's own DLLs load for themselves, the program's search cut down
// or not, is Wine's doing and left out: their imports before any code of
// the program runs (advapi32, imm32, version, ...) and their delay-loaded
// ones, which Wine looks for in the program's folder whatever the process
// asked for (winex11.drv's ole32, uxtheme's msimg32). On Windows ole32 and
// the others are known DLLs, and a delay load is a LoadLibrary that the
// cut-down search holds.
#include <windows.h>

#include <oleacc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/win32/system.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// The system DLLs that the program, or a system DLL on its behalf, loads
// after its start-up has begun (seen under Wine with WINEDEBUG=+loaddll),
// by the names that the test command tells Wine to prefer a found DLL for:
// WINEDLLOVERRIDES=<name>,<name>,...=n,b, which Wine takes from a process's
// environment when it starts, so the test's own environment, which the
// program inherits. Wine's order for them is then Windows' own: the first
// that the search finds, and Wine's only where it finds none.
std::vector<std::wstring> loaded_later() {
  wchar_t value[1024] = L"";
  const DWORD n = GetEnvironmentVariableW(L"WINEDLLOVERRIDES", value, 1024);
  std::wstring list(value, n < 1024 ? n : 0);
  std::vector<std::wstring> names;
  if (list.size() < 4 || list.substr(list.size() - 4) != L"=n,b") return names;
  list.resize(list.size() - 4);
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(L',', at), list.size());
    names.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  return names;
}

// Copies of the planted DLL under each name in folder.
void plant(const fs::path& folder) {
  fs::create_directories(folder);
  for (const std::wstring& name : loaded_later()) fs::copy_file(HOF_PLANTED_DLL, folder / (name + L".dll"));
}

// The marks that planted DLLs left in folder.
std::vector<std::string> marks(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".loaded") found.push_back(e.path().filename().string());
  }
  return found;
}

using SystemDlls = test::TempDir;

// The harness itself: a planted DLL, loaded, leaves its mark (under a name
// that no DLL of Wine's has, which Wine would load in its place).
TEST_F(SystemDlls, APlantedDllLeavesAMarkWhenLoaded) {
  fs::copy_file(HOF_PLANTED_DLL, dir / L"hof_planted.dll");
  HMODULE m = LoadLibraryW((dir / L"hof_planted.dll").c_str());
  ASSERT_TRUE(m);
  FreeLibrary(m);
  EXPECT_EQ(marks(dir), std::vector<std::string>{"hof_planted.dll.loaded"});
}

// The backend's start-up (this test links it) cut the search down to the
// system's folder: a DLL that only the current folder holds is not found.
TEST_F(SystemDlls, TheSearchLeavesTheCurrentFolderOut) {
  fs::copy_file(HOF_PLANTED_DLL, dir / L"hof_planted.dll");
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  HMODULE m = LoadLibraryW(L"hof_planted.dll");
  fs::current_path(before);
  if (m) FreeLibrary(m);
  EXPECT_FALSE(m);
  EXPECT_TRUE(marks(dir).empty());
  // The system's own are found, from the system's folder.
  EXPECT_TRUE(gui::win32::system_dll(L"oleacc.dll"));
}

// A system DLL is asked for in the system's folder alone, whatever the
// process's search: here widened again to a folder that holds a planted
// DLL, which the process's own search then finds.
TEST_F(SystemDlls, AreLookedForInTheSystemsFolderAlone) {
  fs::copy_file(HOF_PLANTED_DLL, dir / L"hof_planted.dll");
  DLL_DIRECTORY_COOKIE added = AddDllDirectory(dir.c_str());
  ASSERT_TRUE(added);
  ASSERT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  HMODULE widened = LoadLibraryW(L"hof_planted.dll");
  EXPECT_TRUE(widened) << "the widened search finds no planted DLL";
  if (widened) FreeLibrary(widened);
  fs::remove(dir / L"hof_planted.dll.loaded");
  HMODULE m = gui::win32::system_dll(L"hof_planted.dll");
  if (m) FreeLibrary(m);
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  RemoveDllDirectory(added);
  EXPECT_FALSE(m);
  EXPECT_TRUE(marks(dir).empty());
}

struct Found {
  DWORD pid;
  HWND form = nullptr;
};

BOOL CALLBACK find_form(HWND h, LPARAM lp) {
  auto& f = *reinterpret_cast<Found*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t name[32] = L"";
  GetClassNameW(h, name, 32);
  if (pid != f.pid || std::wstring(name) != L"TForm1" || !IsWindowVisible(h)) return TRUE;
  f.form = h;
  return FALSE;
}

// What a screen reader asks each control of the form: its accessible
// object (WM_GETOBJECT), then its description, which only the program's
// own object gives. The descriptions found, in z-order.
std::vector<std::wstring> read_descriptions(HWND form) {
  std::vector<std::wstring> found;
  for (HWND c = GetWindow(form, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    IAccessible* acc = nullptr;
    if (FAILED(AccessibleObjectFromWindow(c, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&acc))) ||
        !acc) {
      continue;
    }
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    if (SUCCEEDED(acc->get_accDescription(self, &text)) && text && *text) found.emplace_back(text);
    SysFreeString(text);
    acc->Release();
  }
  return found;
}

TEST_F(SystemDlls, NoneFromTheProgramsFolderOrTheCurrentFolder) {
  const fs::path app = dir / "app", current = dir / "current";
  plant(app);
  plant(current);
  fs::copy_file(HOF_PROGRAM, app / "ruhmeshalle.exe");

  ASSERT_GE(loaded_later().size(), 4u) << "WINEDLLOVERRIDES names the DLLs to plant";
  std::wstring command = L"\"" + (app / "ruhmeshalle.exe").wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, current.c_str(), &si, &pi);
  ASSERT_TRUE(started);

  Found found{pi.dwProcessId};
  for (int i = 0; i < 200 && !found.form; ++i) {
    Sleep(50);
    EnumWindows(&find_form, reinterpret_cast<LPARAM>(&found));
  }
  EXPECT_TRUE(found.form) << "the program shows no window";
  if (found.form) {
    WaitForInputIdle(pi.hProcess, 5000);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_TRUE(SUCCEEDED(com));
    // The button and the memo describe themselves: the program's own
    // accessible objects answered, through the system's oleacc.
    if (SUCCEEDED(com)) {
      EXPECT_EQ(read_descriptions(found.form).size(), 2u);
      CoUninitialize();
    }
    PostMessageW(found.form, WM_CLOSE, 0, 0);
  }
  if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  EXPECT_EQ(marks(app), std::vector<std::string>{}) << "loaded from the program's folder";
  EXPECT_EQ(marks(current), std::vector<std::string>{}) << "loaded from the current folder";
}

}  // namespace
