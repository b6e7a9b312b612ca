// SPDX-License-Identifier: MIT
// The memory bound's arithmetic, the same on every system; each system's
// way of gathering its facts is in its own folder.
#include "file/memory.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <string_view>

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

std::optional<std::uint64_t> detail::forced_available_memory() {
  if (!forced) return std::nullopt;
  return forced_bound.load();
}

}  // namespace uhigh
