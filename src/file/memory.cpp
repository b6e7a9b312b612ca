// SPDX-License-Identifier: MIT
#include "file/memory.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "file/posix_io.h"
#endif

namespace uhigh {

namespace {

constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();

// The room that limit leaves when used is in use, 0 at or beyond it.
std::uint64_t room_under(std::uint64_t limit, std::uint64_t used) { return used >= limit ? 0 : limit - used; }

// The unsigned decimal number at the start of s, after blanks.
std::optional<std::uint64_t> number_at(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end == s.data()) return std::nullopt;
  return v;
}

// The number after key in a file of "key<sep>number" lines (/proc/meminfo,
// /proc/self/status with ':', memory.stat with ' ').
std::optional<std::uint64_t> field(std::string_view text, std::string_view key, char sep) {
  while (!text.empty()) {
    const std::size_t eol = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, eol);
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == sep) {
      return number_at(line.substr(key.size() + 1));
    }
    text.remove_prefix(std::min(eol + 1, text.size()));
  }
  return std::nullopt;
}

// A field of a file whose values are in kB, in bytes.
std::optional<std::uint64_t> kib_field(std::string_view text, std::string_view key) {
  const auto v = field(text, key, ':');
  if (!v || *v > no_limit / 1024) return std::nullopt;
  return *v * 1024;
}

// The room under one cgroup level; no_limit where the level sets none.
std::uint64_t cgroup_room(const cgroup_level& c) {
  using st = probe_file::state;
  if (c.limit.st == st::absent) return no_limit;
  if (c.limit.st == st::unreadable) return assumed_room;
  std::string_view text = c.limit.text;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (!c.v1 && text == "max") return no_limit;
  const auto limit = number_at(text);
  if (!limit) return assumed_room;
  // v1 says "no limit" with a huge number rather than "max".
  if (c.v1 && *limit >= (std::uint64_t{1} << 62)) return no_limit;

  // What cannot be reclaimed: the usage less the page cache, which the
  // kernel drops before it runs out; without the usage, the anonymous
  // memory alone; without either, all of the usage.
  const bool have_stat = c.stat.st == st::text;
  const auto cache = have_stat ? field(c.stat.text, c.v1 ? "total_cache" : "file", ' ') : std::nullopt;
  const auto anon = have_stat ? field(c.stat.text, c.v1 ? "total_rss" : "anon", ' ') : std::nullopt;
  const auto usage = c.usage.st == st::text ? number_at(c.usage.text) : std::nullopt;
  std::optional<std::uint64_t> used;
  if (usage && cache)
    used = *usage - std::min(*usage, *cache);
  else if (anon)
    used = anon;
  else
    used = usage;
  if (!used) return std::min(*limit, assumed_room);
  return room_under(*limit, *used);
}

// The room under an rlimit, of which the process uses what key of
// /proc/self/status says.
std::uint64_t rlimit_room(const std::optional<std::uint64_t>& limit, const probe_file& status,
                          std::string_view key) {
  if (!limit) return no_limit;
  const auto used = status.st == probe_file::state::text ? kib_field(status.text, key) : std::nullopt;
  if (!used) return std::min(*limit, assumed_room);
  return room_under(*limit, *used);
}

std::atomic<std::uint64_t> forced_bound{0};
std::atomic<bool> forced{false};

}  // namespace

std::uint64_t memory_bound(const linux_memory& m) {
  std::uint64_t room = m.physical.value_or(no_limit);
  if (m.meminfo.st == probe_file::state::text) {
    auto avail = kib_field(m.meminfo.text, "MemAvailable");
    if (!avail) avail = kib_field(m.meminfo.text, "MemFree");
    room = std::min(room, avail.value_or(assumed_room));
  } else {
    room = std::min(room, assumed_room);
  }
  for (const cgroup_level& c : m.cgroups) room = std::min(room, cgroup_room(c));
  room = std::min(room, rlimit_room(m.as_limit, m.status, "VmSize"));
  room = std::min(room, rlimit_room(m.data_limit, m.status, "VmData"));
  return room;
}

std::uint64_t memory_bound(const windows_memory& m) {
  std::uint64_t room = assumed_room;
  if (m.global) room = std::min({m.global->total_phys, m.global->avail_phys, m.global->avail_virtual});
  if (m.job_limit) room = std::min(room, m.job_used ? room_under(*m.job_limit, *m.job_used) : assumed_room);
  return room;
}

void detail::set_available_memory(std::optional<std::uint64_t> bound) {
  forced_bound = bound.value_or(0);
  forced = bound.has_value();
}

#ifdef _WIN32

namespace {

windows_memory windows_facts() {
  windows_memory m;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status))
    m.global = {{status.ullTotalPhys, status.ullAvailPhys, status.ullAvailVirtual}};
  BOOL in_job = FALSE;
  if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job)) {
    m.job_limit = 0;  // not known: counts as assumed_room
    return m;
  }
  if (!in_job) return m;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr)) {
    m.job_limit = 0;
    return m;
  }
  std::uint64_t limit = no_limit;
  if (job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) limit = job.ProcessMemoryLimit;
  if (job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_JOB_MEMORY)
    limit = std::min<std::uint64_t>(limit, job.JobMemoryLimit);
  if (limit == no_limit) return m;
  m.job_limit = limit;
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters)) {
    m.job_used = counters.PrivateUsage;
  }
  return m;
}

}  // namespace

std::uint64_t available_memory() {
  if (forced) return forced_bound;
  return memory_bound(windows_facts());
}

#else

namespace {

// A probe file's text, read through a descriptor that no child process
// inherits. Only a file that does not exist is absent; any other failure
// leaves it unreadable.
probe_file read_probe(const std::string& path) {
  const int fd = posix::again_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? probe_file::none() : probe_file::failed();
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = posix::again_on_eintr([&] { return ::read(fd, buf, sizeof buf); });
    if (n < 0) {
      ::close(fd);
      return probe_file::failed();
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // No probe file is this long; a file that is, is none of ours.
    if (text.size() > (1u << 20)) {
      ::close(fd);
      return probe_file::failed();
    }
  }
  ::close(fd);
  return probe_file::of(std::move(text));
}

std::optional<std::uint64_t> soft_limit(int resource) {
  rlimit r{};
  // getrlimit fails only for a bad resource or address, neither of which
  // these calls can pass.
  if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(r.rlim_cur);
}

}  // namespace

std::vector<cgroup_level> detail::cgroup_facts(const std::string& self_cgroup, const std::string& root) {
  std::vector<cgroup_level> levels;
  const probe_file self = read_probe(self_cgroup);
  if (self.st == probe_file::state::absent) return levels;
  if (self.st == probe_file::state::unreadable) {
    levels.push_back({});
    return levels;
  }
  // Every level from the process's own up to the hierarchy's root: a
  // parent's limit binds its children too (in v1 as well, where every
  // kernel since 5.x counts the hierarchy).
  const auto walk_up = [&](bool v1, const std::string& top, std::string dir) {
    for (;;) {
      const std::string base = top + dir;
      if (v1) {
        levels.push_back({true, read_probe(base + "/memory.limit_in_bytes"),
                          read_probe(base + "/memory.usage_in_bytes"), read_probe(base + "/memory.stat")});
      } else {
        levels.push_back({false, read_probe(base + "/memory.max"), read_probe(base + "/memory.current"),
                          read_probe(base + "/memory.stat")});
      }
      if (dir.empty() || dir == "/") break;
      dir.erase(dir.rfind('/'));
    }
  };
  std::string_view text = self.text;
  while (!text.empty()) {
    const std::size_t eol = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(std::min(eol + 1, text.size()));
    if (line.rfind("0::", 0) == 0) {
      walk_up(false, root, std::string(line.substr(3)));
    } else if (const auto at = line.find(":memory:"); at != std::string_view::npos) {
      walk_up(true, root + "/memory", std::string(line.substr(at + 8)));
    }
  }
  return levels;
}

namespace {

linux_memory linux_facts() {
  linux_memory m;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    m.physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  }
  m.meminfo = read_probe("/proc/meminfo");
  m.status = read_probe("/proc/self/status");
  m.cgroups = detail::cgroup_facts("/proc/self/cgroup", "/sys/fs/cgroup");
  m.as_limit = soft_limit(RLIMIT_AS);
  m.data_limit = soft_limit(RLIMIT_DATA);
  return m;
}

}  // namespace

std::uint64_t available_memory() {
  if (forced) return forced_bound;
  return memory_bound(linux_facts());
}

#endif

}  // namespace uhigh
