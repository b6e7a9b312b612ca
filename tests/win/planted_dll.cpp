// SPDX-License-Identifier: MIT
// A DLL that a test plants under a system DLL's name where the program must
// never look for one: loaded, it leaves a file beside itself, named as it
// is with ".loaded" after the name. It exports nothing and needs nothing
// but kernel32: no run-time library of its own.
#include <windows.h>

extern "C" BOOL WINAPI planted_main(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH + 8];
    const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      lstrcpyW(path + n, L".loaded");
      HANDLE mark =
          CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
    }
  }
  return TRUE;
}
