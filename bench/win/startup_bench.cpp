// SPDX-License-Identifier: MIT
// Start-up of the Windows program against two baselines, all three started
// in turns in the same run: a plain Win32 program with the same six themed
// controls (the goal: at most 1.10 times its time and memory), and a minimal
// one with one empty window (what any window costs). Measured: the time
// until the window is shown and the program waits for input
// (WaitForInputIdle), and the peak private memory (commit) by then. Reported
// as ratios, with the medians behind them, and the shipped program's size
// (goal: at most 1 MiB). Not a test: run it by hand, under Wine on a display
// (see docs/benchmarks.md).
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

struct Program {
  const wchar_t* file;
  const char* name;
  std::vector<double> ms, kib;
};

int wmain(int argc, wchar_t** argv) {
  const int rounds = argc > 1 ? _wtoi(argv[1]) : 15;
  const std::wstring dir = HOF_SHIPPED;
  Program programs[] = {{L"ruhmeshalle.exe", "the program", {}, {}},
                        {L"six_controls.exe", "six controls", {}, {}},
                        {L"empty_window.exe", "empty window", {}, {}}};
  std::wstring paths[3];
  for (int p = 0; p < 3; ++p) paths[p] = dir + L"\\" + programs[p].file;
  for (const std::wstring& path : paths) run(path.c_str());  // warm the file cache and Wine's own start
  for (int i = 0; i < rounds; ++i) {
    for (int p = 0; p < 3; ++p) {
      const Sample s = run(paths[p].c_str());
      programs[p].ms.push_back(s.ms);
      programs[p].kib.push_back(s.peak_private_kib);
    }
  }
  // Each round's ratio, of programs started one after the other: the load
  // of a shared machine moves all three alike, so the median of the ratios
  // moves less than the ratio of the medians.
  std::vector<double> time_ratio, memory_ratio;
  for (int i = 0; i < rounds; ++i) {
    time_ratio.push_back(programs[0].ms[i] / programs[1].ms[i]);
    memory_ratio.push_back(programs[0].kib[i] / programs[1].kib[i]);
  }
  double ms[3], kib[3];
  for (int p = 0; p < 3; ++p) {
    ms[p] = median(programs[p].ms);
    kib[p] = median(programs[p].kib);
    std::printf("%-13s start-up to the shown, idle window %6.1f ms, peak private memory %6.0f KiB\n",
                programs[p].name, ms[p], kib[p]);
  }
  std::printf(
      "against six controls: time %.2f, memory %.2f (goal at most 1.10 each; ratios of the medians %.2f, "
      "%.2f)\n",
      median(time_ratio), median(memory_ratio), ms[0] / ms[1], kib[0] / kib[1]);
  std::printf("against an empty window: time %.2f, memory %.2f (six controls: %.2f, %.2f)\n", ms[0] / ms[2],
              kib[0] / kib[2], ms[1] / ms[2], kib[1] / kib[2]);
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (GetFileAttributesExW(paths[0].c_str(), GetFileExInfoStandard, &a)) {
    const double size = double(a.nFileSizeLow) + double(a.nFileSizeHigh) * 4294967296.0;
    std::printf("shipped program: %.0f bytes, %.2f MiB (goal at most 1 MiB)\n", size, size / 1048576.0);
  }
  return 0;
}
