// SPDX-License-Identifier: MIT
// Start-up benchmark of the window program: the time from starting the
// process to its window being shown and the event loop idle, and the peak
// resident memory up to then, each as a ratio to the same window built
// directly on Qt Widgets (plain_window.cpp), run alternately in the same run.
// An empty Qt window's figures are shown beside them, for reference: what any
// Qt Widgets program pays before it shows anything.
//
//   startup_bench [rounds]
//
// Both programs run unchanged; the probe plugin (probe.cpp) reports from
// inside them. Without a DISPLAY they run on Qt's offscreen platform.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sample {
  double ms;
  double mib;
};

long long monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

Sample run_once(const std::string& program, const std::vector<std::string>& env) {
  const std::string out = env.back().substr(env.back().find('=') + 1);
  std::remove(out.c_str());

  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

  // Qt's warnings from the children would bury the result.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  const long long start = monotonic_ns();
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (failed) throw std::runtime_error("cannot start " + program);
  int status = 0;
  waitpid(pid, &status, 0);

  std::ifstream in(out);
  long long shown = 0;
  long rss_kib = 0;
  if (!(in >> shown >> rss_kib) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(program + " did not report its start-up (probe not loaded?)");
  }
  return {static_cast<double>(shown - start) / 1e6, static_cast<double>(rss_kib) / 1024.0};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char* argv[]) try {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::vector<std::string> env = {"QT_PLUGIN_PATH=" HOF_PROBE_PLUGINS, "QT_QPA_GENERIC_PLUGINS=hofprobe"};
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    env.push_back("QT_QPA_PLATFORM=offscreen");
  }
  env.push_back("HOF_PROBE_OUT=" + std::string(HOF_PROBE_PLUGINS) + "/probe.out");

  const std::string program = HOF_PROGRAM, baseline = HOF_BASELINE, empty = HOF_EMPTY;
  // One unmeasured start of each fills the file cache.
  run_once(baseline, env);
  run_once(program, env);
  run_once(empty, env);

  std::vector<double> p_ms, b_ms, e_ms, p_mib, b_mib, e_mib;
  for (int i = 0; i < rounds; ++i) {
    const Sample b = run_once(baseline, env);
    const Sample p = run_once(program, env);
    const Sample e = run_once(empty, env);
    b_ms.push_back(b.ms);
    b_mib.push_back(b.mib);
    p_ms.push_back(p.ms);
    p_mib.push_back(p.mib);
    e_ms.push_back(e.ms);
    e_mib.push_back(e.mib);
  }

  const double t = median(p_ms) / median(b_ms);
  const double m = median(p_mib) / median(b_mib);
  std::printf("platform: %s, %d rounds, medians\n",
              std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM")
              : std::getenv("DISPLAY")       ? "xcb"
                                             : "offscreen",
              rounds);
  std::printf("start-up to idle window: %.1f ms vs same window on Qt %.1f ms, ratio %.2f (goal <= 1.10)\n",
              median(p_ms), median(b_ms), t);
  std::printf("peak memory:             %.1f MiB vs same window on Qt %.1f MiB, ratio %.2f (goal <= 1.10)\n",
              median(p_mib), median(b_mib), m);
  std::printf("empty Qt window:         %.1f ms, %.1f MiB (program's ratios to it %.2f, %.2f)\n",
              median(e_ms), median(e_mib), median(p_ms) / median(e_ms), median(p_mib) / median(e_mib));
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "startup_bench: %s\n", e.what());
  return 1;
}
