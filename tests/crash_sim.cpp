// SPDX-License-Identifier: MIT
// The crash simulator of crash_sim.h: the states that a recording leaves,
// on every system. What a folder holds and how calls are recorded are the
// system's own (crash_sim_posix.cpp, crash_sim_win.cpp).
#include "crash_sim.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string_view>

#include "file_bytes.h"
#include "records.h"

namespace test::crash {

namespace {

// A moment after which something was not durable yet.
struct open_point {
  std::size_t at;
  std::vector<std::size_t> durable, not_yet;  // the steps before it, apart
};

// The steps that landed, in the order they were made: the durable ones and
// the k-th of those not durable yet where pick(k) says so.
template <class Pick>
std::vector<std::size_t> landed(const open_point& o, Pick pick) {
  // Flags by step index bring the durable and the picked steps back into the order they were made.
  // With at = 4, durable {0, 1}, not_yet {2, 3} and a pick true only for k = 1, the result is {0,
  // 1, 3}.
  std::vector<bool> in(o.at, false);
  for (const std::size_t i : o.durable) in[i] = true;
  // pick runs exactly once for each entry, in ascending k; the random picker in states_of draws
  // and counts on each call, so this must stay so.
  for (std::size_t k = 0; k < o.not_yet.size(); ++k) in[o.not_yet[k]] = pick(k);
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < o.at; ++i) {
    if (in[i]) chosen.push_back(i);
  }
  return chosen;
}

// The steps before p, apart: what the syncs before p made durable, and the
// rest.
open_point at_point(const std::vector<step>& s, std::size_t p) {
  // The last sync before p of each file, the last of each file's data
  // (either kind of sync), and of the folder.
  std::map<std::uint64_t, std::size_t> file_sync, data_sync;
  std::size_t folder_sync = 0;
  bool folder_synced = false;
  for (std::size_t i = 0; i < p; ++i) {
    if (s[i].what == step::sync_file) file_sync[s[i].file] = i;
    if (s[i].what == step::sync_file || s[i].what == step::sync_data) data_sync[s[i].file] = i;
    if (s[i].what == step::sync_folder) folder_sync = i, folder_synced = true;
  }
  const auto synced_before = [](const std::map<std::uint64_t, std::size_t>& last, const step& st,
                                std::size_t i) {
    const auto f = last.find(st.file);
    return f != last.end() && i < f->second;
  };
  open_point o{p, {}, {}};
  for (std::size_t i = 0; i < p; ++i) {
    if (s[i].is_sync()) continue;
    bool durable;
    if (s[i].changes_names()) {
      durable = folder_synced && i < folder_sync;
    } else if (s[i].what == step::set_xattr || s[i].what == step::remove_xattr) {
      // Attributes need a full sync: after set_xattr, write and sync_data the write is durable,
      // but the attribute is not until a sync_file follows.
      durable = synced_before(file_sync, s[i], i);
    } else {
      durable = synced_before(data_sync, s[i], i);
    }
    (durable ? o.durable : o.not_yet).push_back(i);
  }
  return o;
}

}  // namespace

state durable_end(const recording& r) {
  return {at_point(r.steps, r.steps.size()).durable, "only the durable after the last call"};
}

// The systematic states come first and are not bounded by total; total only sets how far the
// random loop at the end fills up.
std::vector<state> states_of(const recording& r, std::size_t total, std::uint32_t seed) {
  const std::vector<step>& s = r.steps;
  std::vector<state> out;
  std::vector<open_point> open;
  for (std::size_t p = 0; p <= s.size(); ++p) {
    // Stops only between calls, since the steps of one call share its index. The two ends are let
    // through first, which also keeps s[p] and s[p - 1] within the vector.
    if (p != 0 && p != s.size() && s[p].call == s[p - 1].call) continue;
    open_point o = at_point(s, p);
    std::vector<std::size_t> all = o.durable;
    all.insert(all.end(), o.not_yet.begin(), o.not_yet.end());
    std::sort(all.begin(), all.end());
    const std::string after = p == 0 ? "before the first call" : "after " + r.calls[s[p - 1].call];
    out.push_back({all, "all done " + after});
    if (o.not_yet.empty()) continue;
    out.push_back({o.durable, "only the durable " + after});
    // Every other subset, where there are few.
    const std::size_t n = o.not_yet.size();
    // The empty and the full subset were added above, so bits runs from 1 to 2^n - 2: for n = 3
    // that is 1 to 6, for n = 1 nothing. n is tested before the shift, which keeps the shift
    // within 32 bits.
    for (std::uint32_t bits = 1; n <= every_subset_up_to && bits + 1 < (std::uint32_t{1} << n); ++bits) {
      out.push_back({landed(o, [bits](std::size_t k) { return ((bits >> k) & 1) != 0; }),
                     "subset " + std::to_string(bits) + " of what was not durable " + after});
    }
    open.push_back(std::move(o));
  }
  // Without this, k % open.size() would divide by zero. The result may then hold fewer than total
  // states.
  if (open.empty()) return out;
  std::mt19937 rng(seed);
  for (std::size_t k = 0; out.size() < total; ++k) {
    const open_point& o = open[k % open.size()];
    // Whole rounds over the open points alternate: with 3 of them, k = 0 to 2 keeps the order, 3
    // to 5 reorders and 6 to 8 keeps it again.
    const bool reorder = (k / open.size()) % 2 == 1;
    std::size_t n = 0;
    // ++n counts a picked step and is not 0 afterwards, so the coin alone decides; a step not
    // picked short-circuits past the count.
    std::vector<std::size_t> chosen = landed(o, [&](std::size_t) { return rng() % 2 == 0 && ++n != 0; });
    std::string how = std::string(reorder ? "reordered " : "") + std::to_string(n) + " of " +
                      std::to_string(o.not_yet.size()) + " not durable " +
                      (o.at == 0 ? "" : "after " + r.calls[s[o.at - 1].call]);
    if (reorder) {
      // The writes and attributes of a run not yet durable, in any order;
      // cuts and names keep their place.
      const auto movable = [&](std::size_t i) {
        return (s[i].what == step::write || s[i].what == step::set_xattr ||
                s[i].what == step::remove_xattr) &&
               std::find(o.not_yet.begin(), o.not_yet.end(), i) != o.not_yet.end();
      };
      // Shuffles each unbroken run of movable steps within itself. If 2 and 3 are writes, 4 a cut
      // and 5 a write, none of them durable, 2 and 3 may swap while 5 stays after the cut.
      for (auto b = chosen.begin(); b != chosen.end();) {
        if (!movable(*b)) {
          ++b;
          continue;
        }
        auto e = b;
        while (e != chosen.end() && movable(*e)) ++e;
        std::shuffle(b, e, rng);
        b = e;
      }
    }
    out.push_back({std::move(chosen), std::move(how)});
  }
  return out;
}

// The calls are copied unchanged and an added grow takes the call index of its write, so the steps
// still match their calls and states_of never stops between the two.
recording grown_first(const recording& r) {
  recording g{r.start, {}, r.calls, r.unknown};
  std::map<std::uint64_t, std::uint64_t> size;  // each file's as the steps so far leave it
  for (const auto& [id, f] : r.start.files) size[id] = f.bytes.size();
  for (std::size_t i = 0; i < r.steps.size(); ++i) {
    const step& s = r.steps[i];
    // A file first made during the recording starts at size 0 through operator[]. For a file of
    // 100 bytes and a call whose pieces end at 4096, 8192 and 9000, the first piece adds one grow
    // to 9000, and the others then find the size large enough.
    if (s.what == step::write && s.at + s.bytes.size() > size[s.file]) {
      // The furthest that this call's writes of the file reach.
      std::uint64_t end = 0;
      for (std::size_t k = i; k < r.steps.size() && r.steps[k].call == s.call; ++k) {
        const step& w = r.steps[k];
        if (w.what == step::write && w.file == s.file)
          end = std::max<std::uint64_t>(end, w.at + w.bytes.size());
      }
      g.steps.push_back({.what = step::grow, .call = s.call, .file = s.file, .at = end});
      size[s.file] = end;
    }
    if (s.what == step::cut) size[s.file] = s.at;
    if (s.what == step::grow) size[s.file] = std::max(size[s.file], s.at);
    g.steps.push_back(s);
  }
  return g;
}

image apply(const recording& r, const std::vector<std::size_t>& order) {
  image im = r.start;
  for (const std::size_t i : order) {
    const step& s = r.steps[i];
    // operator[] makes an empty file for a number not seen before, so a name that lands without
    // its file's writes still has an entry for digest and lay_out to find.
    file& f = im.files[s.file];
    switch (s.what) {
      case step::write:
        // A piece can land without the ones before it: one at 4096 in an empty file leaves 4096
        // zero bytes in front. The resize must come before the copy, which writes in place.
        if (f.bytes.size() < s.at + s.bytes.size()) f.bytes.resize(s.at + s.bytes.size(), '\0');
        std::copy(s.bytes.begin(), s.bytes.end(), f.bytes.begin() + static_cast<std::ptrdiff_t>(s.at));
        break;
      case step::cut:
        f.bytes.resize(s.at, '\0');
        break;
      case step::grow:
        if (f.bytes.size() < s.at) f.bytes.resize(s.at, '\0');
        break;
      case step::set_xattr:
        f.xattrs[s.key] = s.bytes;
        break;
      case step::remove_xattr:
        f.xattrs.erase(s.key);
        break;
      case step::name:
        im.names[s.key] = s.file;
        break;
      case step::rename:
        // Erased before the new name is set, so a rename onto itself keeps its name. An empty
        // from, for a file moved in from elsewhere, erases nothing.
        im.names.erase(s.from);
        im.names[s.key] = s.file;
        break;
      case step::unname:
        im.names.erase(s.key);
        break;
      case step::sync_file:
      case step::sync_data:
      case step::sync_folder:
        break;
    }
  }
  return im;
}

// File numbers are not mixed in and nameless files do not count, since neither shows in the folder
// laid out; the map gives the names in sorted order.
std::size_t digest(const image& im) {
  std::size_t h = 0;
  const auto mix = [&h](std::string_view v) { h = (h ^ std::hash<std::string_view>()(v)) * 1099511628211u; };
  std::map<std::uint64_t, std::string_view> first;
  for (const auto& [name, id] : im.names) {
    mix(name);
    // Mixing the earlier name in place of the content lets two hard links hash apart from two
    // files with equal bytes.
    if (const auto f = first.find(id); f != first.end()) {
      // Another name of a file named before.
      mix(f->second);
      continue;
    }
    first[id] = name;
    const file& f = im.files.at(id);
    mix(std::to_string(f.bytes.size()));
    mix(f.bytes);
    for (const auto& [x, v] : f.xattrs) {
      mix(x);
      mix(v);
    }
  }
  return h;
}

void lay_out(const image& im, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  fs::remove_all(folder);
  fs::create_directory(folder);
  std::map<std::uint64_t, fs::path> made;
  for (const auto& [name, id] : im.names) {
    const fs::path p = folder / fs::path(std::u8string(name.begin(), name.end()));
    if (const auto m = made.find(id); m != made.end()) {
      fs::create_hard_link(m->second, p);
      continue;
    }
    const file& f = im.files.at(id);
    if (!write_bytes(p, f.bytes)) throw std::runtime_error("cannot lay out " + name);
    set_xattrs(p, f);
    made[id] = p;
  }
}

// Names by switch, without a default: a new kind fails the build (-Wswitch)
// until it has a name.
const char* name_of(step::kind k) {
  switch (k) {
    case step::write:
      return "write";
    case step::cut:
      return "cut";
    case step::grow:
      return "grow";
    case step::set_xattr:
      return "set_xattr";
    case step::remove_xattr:
      return "remove_xattr";
    case step::name:
      return "name";
    case step::rename:
      return "rename";
    case step::unname:
      return "unname";
    case step::sync_file:
      return "sync_file";
    case step::sync_data:
      return "sync_data";
    case step::sync_folder:
      return "sync_folder";
  }
  return "unknown";
}

const char* name_of(size s) {
  switch (s) {
    case size::grow:
      return "Grow";
    case size::shrink:
      return "Shrink";
    case size::empty:
      return "Empty";
    case size::large:
      return "Large";
    case size::small_grow:
      return "SmallGrow";
    case size::small_shrink:
      return "SmallShrink";
    case size::small_same:
      return "SmallSame";
  }
  return "Unknown";
}

counts counts_of(size s) {
  switch (s) {
    case size::grow:
      return {40, 400};
    case size::shrink:
      return {400, 40};
    case size::empty:
      return {400, 0};
    case size::large:
      // 42000 records pass the 40960 of one block, so 1040 go into a second.
      return {2000, 42000};
    case size::small_grow:
      return {10, 40};
    case size::small_shrink:
      return {40, 10};
    case size::small_same:
      return {40, 40};
  }
  return {0, 0};
}

std::string list(const std::string& tag, int n, int base) {
  std::string b;
  for (int i = 0; i < n; ++i) put_record(b, tag + std::to_string(i), base + i);
  return b;
}

// Text in the variable that is not a number yields 0, not fallback; a total of 0 makes states_of
// add no random states but still the systematic ones.
std::size_t budget(std::size_t fallback) {
  const char* env = std::getenv("HOF_POWER_CUT_STATES");
  return env != nullptr ? std::strtoul(env, nullptr, 10) : fallback;
}

std::string calls_of(const recording& r) {
  std::string calls;
  for (const std::string& c : r.calls) calls += "\n  " + c;
  return calls;
}

std::string kinds_of(const recording& r) {
  std::string v;
  for (const step& s : r.steps) v += std::string(v.empty() ? "" : " ") + name_of(s.what);
  return v;
}

}  // namespace test::crash
