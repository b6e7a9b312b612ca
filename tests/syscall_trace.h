// SPDX-License-Identifier: MIT
// The system calls of one step of the library (a load, a save), counted by
// strace, which sees every call the process makes: those through the file
// layer's seam, and those that go to the system directly (the memory
// bound's probes, signal masks, folder listings). The program runs itself
// again under strace with --traced-step; that copy runs the step between
// two marks of its own, writes to no descriptor, which fail and change
// nothing, so that only the step's calls are counted, not the program's
// start-up or exit. The system-call count test and the peers' benchmark
// both work this way.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "uHigh.h"

extern char** environ;

namespace test::trace {

inline constexpr std::string_view option = "--traced-step";
inline constexpr std::string_view begin_mark = "hof-trace-begin";
inline constexpr std::string_view end_mark = "hof-trace-end";

// The steps, each of the file named: a load of it; a load and then a save
// of what was loaded over it; a save alone, of the list loaded from it
// before the first mark.
enum class step { laden, laden_speichern, speichern };

inline const char* step_name(step s) {
  switch (s) {
    case step::laden:
      return "laden";
    case step::laden_speichern:
      return "laden+speichern";
    case step::speichern:
      return "speichern";
  }
  return "";
}

inline void mark(std::string_view what) { (void)!::write(-1, what.data(), what.size()); }

// In the traced copy: runs the step that argv asks for and returns the
// process's exit status; -1 where argv asks for none.
inline int run_if_asked(int argc, char** argv) {
  if (argc != 4 || argv[1] != option) return -1;
  const std::string_view which = argv[2];
  const std::filesystem::path file = argv[3];
  try {
    tHighscore h;
    if (which == step_name(step::speichern)) h.laden(file);
    mark(begin_mark);
    if (which == step_name(step::laden) || which == step_name(step::laden_speichern)) h.laden(file);
    if (which == step_name(step::laden_speichern) || which == step_name(step::speichern)) h.speichern(file);
    mark(end_mark);
  } catch (const std::exception& e) {
    std::cerr << which << ": " << e.what() << "\n";
    return 2;
  }
  return 0;
}

// The calls of one step by name, and their sum; probes are those of the
// memory bound of a load (sysinfo, the limits of address space and data, and
// the opening, reading and closing of /proc/meminfo, /proc/self/status,
// /proc/self/cgroup and each cgroup level's files), whose number depends on
// how deep the process's cgroup lies, not on the file layer.
struct counts {
  std::map<std::string, int> by_call;
  int total = 0;
  int probes = 0;

  int of(const std::string& name) const {
    const auto it = by_call.find(name);
    return it == by_call.end() ? 0 : it->second;
  }
  // "read 25, openat 17, …", the most frequent first, as strace -c sorts.
  std::string breakdown() const {
    std::vector<std::pair<std::string, int>> v(by_call.begin(), by_call.end());
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string s;
    for (const auto& [name, n] : v) s += (s.empty() ? "" : ", ") + name + " " + std::to_string(n);
    return s;
  }
};

// Whether a call's line is one of the memory bound's probes; probe_fds holds
// the descriptors open on its files.
inline bool is_probe(std::string_view name, std::string_view line, std::vector<int>& probe_fds) {
  if (name == "sysinfo") return true;
  if (name == "prlimit64")
    return line.find("RLIMIT_AS") != line.npos || line.find("RLIMIT_DATA") != line.npos;
  const std::size_t eq = line.rfind(") = ");
  if (name == "openat") {
    const bool probe =
        line.find("\"/proc/meminfo\"") != line.npos || line.find("\"/proc/self/status\"") != line.npos ||
        line.find("\"/proc/self/cgroup\"") != line.npos || line.find("\"/sys/fs/cgroup/") != line.npos;
    if (probe && eq != line.npos) {
      const int fd = std::atoi(std::string(line.substr(eq + 4)).c_str());
      if (fd >= 0) probe_fds.push_back(fd);
    }
    return probe;
  }
  if (name == "read" || name == "close") {
    const int fd = std::atoi(std::string(line.substr(name.size() + 1)).c_str());
    const auto it = std::find(probe_fds.begin(), probe_fds.end(), fd);
    if (it == probe_fds.end()) return false;
    if (name == "close") probe_fds.erase(it);
    return true;
  }
  return false;
}

// The calls between the marks in strace's output (strace -f -o): a line per
// call, "<pid> name(…) = result"; a call that another thread's line cut in
// two is counted at its start, never at its "<… name resumed>" end.
inline std::optional<counts> parse(std::istream& in) {
  counts c;
  bool inside = false, done = false;
  std::vector<int> probe_fds;
  for (std::string line; std::getline(in, line);) {
    std::string_view l = line;
    const std::size_t digits = l.find_first_not_of("0123456789");
    if (digits != std::string_view::npos && digits > 0 && l[digits] == ' ') l.remove_prefix(digits);
    while (!l.empty() && l.front() == ' ') l.remove_prefix(1);
    if (l.starts_with("write(-1, \"")) {
      const std::string_view text = l.substr(std::strlen("write(-1, \""));
      if (text.starts_with(begin_mark)) {
        inside = true;
        continue;
      }
      if (text.starts_with(end_mark) && inside) {
        done = true;
        break;
      }
    }
    if (!inside || l.starts_with("<...") || l.starts_with("---") || l.starts_with("+++")) continue;
    const std::size_t paren = l.find('(');
    if (paren == std::string_view::npos || paren == 0) continue;
    const std::string_view name = l.substr(0, paren);
    ++c.by_call[std::string(name)];
    ++c.total;
    c.probes += is_probe(name, l, probe_fds);
  }
  if (!done) return std::nullopt;
  return c;
}

// The result of a traced step: its counts, or what went wrong.
struct result {
  std::optional<counts> calls;
  std::string error;
  bool no_tracing = false;  // strace could not trace at all (no ptrace here)
};

// Runs the program self under strace (the program at strace_path, or
// "strace" from PATH) with the step on file, and counts its calls; work is a
// folder for strace's output.
inline result traced(const std::string& strace_path, const std::filesystem::path& self, step s,
                     const std::filesystem::path& file, const std::filesystem::path& work) {
  const std::filesystem::path out = work / "strace.out", err = work / "strace.err";
  std::vector<std::string> args = {strace_path,  "-f",         "-qq",         "-o",
                                   out.string(), "--",         self.string(), std::string(option),
                                   step_name(s), file.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // LeakSanitizer cannot run under ptrace: a sanitizer's build is traced
  // without it.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("ASAN_OPTIONS=")) env.emplace_back(*e);
  }
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  result r;
  if (spawned != 0) {
    r.error = "cannot start " + strace_path + ": " + std::strerror(spawned);
    r.no_tracing = true;
    return r;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::ifstream in(out);
  r.calls = parse(in);
  std::ifstream e(err);
  std::stringstream said;
  said << e.rdbuf();
  if (!r.calls || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    r.calls.reset();
    r.error = "the traced step " + std::string(step_name(s)) + " failed: " + said.str();
    // strace's own complaint when the system lets it trace nothing.
    r.no_tracing = said.str().find("PTRACE") != std::string::npos || !std::filesystem::exists(out);
  }
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

}  // namespace test::trace
