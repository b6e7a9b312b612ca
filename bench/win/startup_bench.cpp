// SPDX-License-Identifier: MIT
// Start-up of the Windows program against a minimal Win32 program with one
// empty window, both started in turns in the same run: the time until the
// window is shown and the program waits for input (WaitForInputIdle), and
// the peak private memory (commit) by then. Reported as ratios to the
// baseline, with the medians behind them. Not a test: run it by hand, under
// Wine on a display (see README).
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Sample {
  double ms;
  double peak_private_kib;
};

struct Found {
  DWORD pid;
  HWND hwnd = nullptr;
};

BOOL CALLBACK find_window(HWND h, LPARAM lp) {
  auto& f = *reinterpret_cast<Found*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid == f.pid && IsWindowVisible(h) && !GetWindow(h, GW_OWNER)) {
    f.hwnd = h;
    return FALSE;
  }
  return TRUE;
}

Sample run(const wchar_t* program) {
  std::wstring command = std::wstring(L"\"") + program + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  LARGE_INTEGER freq, t0, t1;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&t0);
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "cannot start %ls\n", program);
    std::exit(2);
  }
  Found found{pi.dwProcessId};
  for (;;) {
    WaitForInputIdle(pi.hProcess, 10000);
    EnumWindows(find_window, reinterpret_cast<LPARAM>(&found));
    if (found.hwnd) break;
    Sleep(0);
  }
  // Idle with its window shown: nothing left in its queue.
  WaitForInputIdle(pi.hProcess, 10000);
  QueryPerformanceCounter(&t1);
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(pi.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc);
  PostMessageW(found.hwnd, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {double(t1.QuadPart - t0.QuadPart) * 1000.0 / double(freq.QuadPart),
          double(pmc.PeakPagefileUsage) / 1024.0};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int rounds = argc > 1 ? _wtoi(argv[1]) : 15;
  std::vector<double> t_prog, t_base, m_prog, m_base;
  run(HOF_PROGRAM);  // warm the file cache and Wine's own start
  run(HOF_BASELINE);
  for (int i = 0; i < rounds; ++i) {
    const Sample p = run(HOF_PROGRAM);
    const Sample b = run(HOF_BASELINE);
    t_prog.push_back(p.ms);
    t_base.push_back(b.ms);
    m_prog.push_back(p.peak_private_kib);
    m_base.push_back(b.peak_private_kib);
  }
  const double tp = median(t_prog), tb = median(t_base), mp = median(m_prog), mb = median(m_base);
  std::printf("start-up to the shown, idle window: %.1f ms against %.1f ms, ratio %.2f (goal at most 1.30)\n",
              tp, tb, tp / tb);
  std::printf(
      "peak private memory:                %.0f KiB against %.0f KiB, ratio %.2f (goal at most 1.30)\n", mp,
      mb, mp / mb);
  return 0;
}
