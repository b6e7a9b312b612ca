// SPDX-License-Identifier: MIT
#include "platform/memory.h"

#include <algorithm>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#endif

namespace uhigh {

#ifdef _WIN32

std::uint64_t available_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::numeric_limits<std::uint64_t>::max();
  return std::min({status.ullTotalPhys, status.ullAvailPhys, status.ullAvailVirtual});
}

#else

namespace {

constexpr std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();

// The number in a file of one number, such as a cgroup's memory.max; unknown
// for "max" or when there is no such file.
std::uint64_t number_in(const std::string& file) {
  std::ifstream in(file);
  std::uint64_t v;
  return in >> v ? v : unknown;
}

// The value in kB of "key:" in a file of such lines (/proc/meminfo,
// /proc/self/status), in bytes.
std::uint64_t kib_field(const char* file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':') {
      std::istringstream v(line.substr(key.size() + 1));
      std::uint64_t kib;
      if (v >> kib) return kib * 1024;
    }
  }
  return unknown;
}

std::uint64_t less(std::uint64_t limit, std::uint64_t used) {
  if (limit == unknown || used == unknown) return limit;
  return used >= limit ? 0 : limit - used;
}

// The room under the cgroup limits of this process, at its own level and
// every level above it (v2), or of its memory controller (v1).
std::uint64_t cgroup_room() {
  std::uint64_t room = unknown;
  std::ifstream in("/proc/self/cgroup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("0::", 0) == 0) {
      for (std::string dir = line.substr(3);;) {
        const std::string base = "/sys/fs/cgroup" + dir;
        room = std::min(room, less(number_in(base + "/memory.max"), number_in(base + "/memory.current")));
        if (dir.empty() || dir == "/") break;
        dir.erase(dir.rfind('/'));
      }
    } else if (const auto at = line.find(":memory:"); at != std::string::npos) {
      const std::string base = "/sys/fs/cgroup/memory" + line.substr(at + 8);
      const std::uint64_t limit = number_in(base + "/memory.limit_in_bytes");
      // v1 reports "no limit" as a huge number rather than "max".
      if (limit < (std::uint64_t{1} << 62)) {
        room = std::min(room, less(limit, number_in(base + "/memory.usage_in_bytes")));
      }
    }
  }
  return room;
}

std::uint64_t rlimit_room(int resource, const char* used_key) {
  rlimit r{};
  if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return unknown;
  return less(static_cast<std::uint64_t>(r.rlim_cur), kib_field("/proc/self/status", used_key));
}

}  // namespace

std::uint64_t available_memory() {
  std::uint64_t room = unknown;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    room = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  }
  room = std::min(room, kib_field("/proc/meminfo", "MemAvailable"));
  room = std::min(room, cgroup_room());
  room = std::min(room, rlimit_room(RLIMIT_AS, "VmSize"));
  room = std::min(room, rlimit_room(RLIMIT_DATA, "VmData"));
  return room;
}

#endif

}  // namespace uhigh
