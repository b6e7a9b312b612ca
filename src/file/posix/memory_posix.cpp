// SPDX-License-Identifier: MIT
// Linux's memory facts: physical memory, /proc's files, the cgroup tree
// and the process's limits.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "file/memory.h"
#include "file/posix/posix_io.h"

namespace uhigh {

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
  if (const auto bound = detail::forced_available_memory()) return *bound;
  return memory_bound(linux_facts());
}

}  // namespace uhigh
