// SPDX-License-Identifier: MIT
// The memory this process can get, for refusing work that could never fit.
//
// The bound is computed from facts gathered from the system (the texts of
// its probe files, its limits and what is in use) by a pure function of
// those facts, so that every term of it can be checked against made-up ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace uhigh {

// The bytes that this process can still allocate: the least of the terms
// below, each of them the room that one limit leaves. A limit whose probe
// cannot be read (no descriptor left, no permission, an I/O error) is not
// known; it counts as leaving assumed_room, never as no limit.
std::uint64_t available_memory();

// The size up to which a regular file is loaded without asking for the bound:
// 1 MiB, 41,943 records, four times the largest hall of fame that people
// keep (10,000 records, 250,000 bytes). What such a load holds at once, its
// list and its read buffer, is a few MiB: less than the program itself
// took to start, so a process that got so far has it unless it is at its very
// limit, and there the allocation fails and the load reports it as too big,
// as it reports the bound. The probes (about sixty calls into /proc and the
// cgroup tree, more than the load itself) would cost such a file more than
// reading it. The bound is needed only where the list could outgrow what the
// process may use: a larger file, refused before anything is read, and a pipe,
// whose end is not known.
inline constexpr std::uint64_t unbounded_file_size = std::uint64_t{1} << 20;

// The bound a load of a regular file of size bytes is held to: none (the
// largest number) up to unbounded_file_size, available_memory() beyond it.
inline std::uint64_t bound_for_file_of(std::uint64_t size) {
  return size <= unbounded_file_size ? ~std::uint64_t{0} : available_memory();
}

// What a limit whose probe cannot be read is taken to leave: enough for any
// score file that a person could have made, little enough to be there on any
// machine that runs the program.
inline constexpr std::uint64_t assumed_room = std::uint64_t{256} << 20;

// A probe file: its text, or that there is none, or that it could not be
// read.
struct probe_file {
  enum class state { text, absent, unreadable };
  state st = state::unreadable;
  std::string text;

  static probe_file of(std::string s) { return {state::text, std::move(s)}; }
  static probe_file none() { return {state::absent, {}}; }
  static probe_file failed() { return {state::unreadable, {}}; }
};

// The memory controller of one cgroup level: v2's memory.max,
// memory.current and memory.stat, or v1's memory.limit_in_bytes,
// memory.usage_in_bytes and memory.stat.
struct cgroup_level {
  bool v1 = false;
  probe_file limit;
  probe_file usage;
  probe_file stat;
};

// Linux's facts.
struct linux_memory {
  std::optional<std::uint64_t> physical;  // sysconf's pages times page size
  probe_file meminfo;                     // /proc/meminfo
  probe_file status;                      // /proc/self/status
  // This process's cgroup and every level above it; a level whose limit is
  // unreadable stands for a /proc/self/cgroup that could not be read.
  std::vector<cgroup_level> cgroups;
  std::optional<std::uint64_t> as_limit;    // RLIMIT_AS's soft limit; none: unlimited
  std::optional<std::uint64_t> data_limit;  // RLIMIT_DATA's
};

// The least of: physical memory; MemAvailable (MemFree on kernels without
// it); at every cgroup level, its limit less the memory it uses that cannot
// be reclaimed (memory.current less the file cache of memory.stat, else
// memory.stat's anon, else all of memory.current); RLIMIT_AS less VmSize and
// RLIMIT_DATA less VmData of /proc/self/status. 0 where a use has reached
// its limit.
std::uint64_t memory_bound(const linux_memory& m);

// Windows' facts: GlobalMemoryStatusEx's, when it answered, and the limit
// of the process's job, if any, with the memory the process or job has
// committed.
struct windows_memory {
  struct status {
    std::uint64_t total_phys, avail_phys, avail_virtual;
  };
  std::optional<status> global;
  std::optional<std::uint64_t> job_limit;  // none: no job or no limit
  std::optional<std::uint64_t> job_used;   // none: not known
};

// The least of total and available physical memory, available address
// space, and the job's limit less what is committed; assumed_room for each
// that is not known.
std::uint64_t memory_bound(const windows_memory& m);

namespace detail {
// Lets tests set the bound that available_memory() returns; none restores
// the system's.
void set_available_memory(std::optional<std::uint64_t> bound);
// The bound that set_available_memory set, if any.
std::optional<std::uint64_t> forced_available_memory();

#ifndef _WIN32
// The memory controllers of the cgroups that the file self_cgroup
// (/proc/self/cgroup) names, under the cgroup file system mounted at root
// (/sys/fs/cgroup): v2's and v1's memory hierarchy's, each at the process's
// own level and every level above it, up to the root.
std::vector<cgroup_level> cgroup_facts(const std::string& self_cgroup, const std::string& root);
#endif
}  // namespace detail

}  // namespace uhigh
