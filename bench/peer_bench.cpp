// SPDX-License-Identifier: MIT
// Our load and saves beside what others do in their place, at the sizes that
// halls of fame have (ten records, ten thousand) and at a million and ten
// million (--small leaves that out, where the disk is slow or small: it
// takes 1.5 GB in the folder):
//
//   laden                 against open, fstat and one read() of the same file
//   replacing speichern   against GLib's g_file_set_contents_full, consistent
//                         and durable (the file and its folder synced)
//   in-place speichern    against SQLite rewriting the list's bytes as one
//                         blob with its rollback journal (journal_mode=DELETE,
//                         synchronous=FULL), opened and closed for each save
//
// Every round runs each pair, ours and the peer's one after the other, the
// order turned each round, and the three pairs in an order that turns too;
// a round's ratio is ours over the peer's, and the table gives the least,
// the median and the largest of the rounds' ratios, with the medians of the
// times. A shared machine's load moves both of a round alike, so the ratios
// are a scale, the times are not. Beside them, the system calls of a load
// and of the saves of ten records as strace counts them, and how they follow
// the number of names in the folder, and, unless --small, the memory that a
// load and a save of ten million records add at their peak.
//
//   peer_bench [folder] [--rounds N] [--small]
//
// The files go into a folder of their own inside folder (/tmp by default),
// removed at the end: the folder may be the mount of a file system to
// measure, such as an ext4 image mounted without discard.
#include <fcntl.h>
#include <glib.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "file/posix/sys_seam.h"
#include "file_bytes.h"
#include "syscall_trace.h"

namespace {

using namespace bench;

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "peer_bench: " << what << "\n";
  std::exit(1);
}

// ---- The peers ----

// The whole file into a new buffer, as a program without our library reads
// it: open, fstat for the size, one read() of it all (more only where the
// system gives less), close.
std::size_t plain_read(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + p.string());
  struct stat st {};
  ::fstat(fd, &st);
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::unique_ptr<char[]> all(new char[size]);
  std::size_t at = 0;
  while (at < size) {
    const ssize_t n = ::read(fd, all.get() + at, size - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);
  benchmark::DoNotOptimize(all.get());
  return at;
}

void glib_save(const fs::path& p, const std::string& bytes) {
  GError* error = nullptr;
  const auto flags =
      static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE);
  if (!g_file_set_contents_full(p.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), flags, 0644,
                                &error)) {
    const std::string message = error->message;
    g_error_free(error);
    fail("g_file_set_contents_full: " + message);
  }
}

void sqlite_check(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    fail(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The database's one row holds the list's bytes as one blob; a save opens
// the database, sets the journal's mode and syncs, rewrites the blob in one
// transaction and closes it again.
sqlite3* sqlite_open(const fs::path& p, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(p.c_str(), &db, flags, nullptr) != SQLITE_OK) fail("sqlite3_open_v2: " + p.string());
  sqlite_check(
      db, sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr),
      "PRAGMA");
  return db;
}

void sqlite_save(const fs::path& p, const std::string& bytes) {
  sqlite3* db = sqlite_open(p, SQLITE_OPEN_READWRITE);
  sqlite3_stmt* st = nullptr;
  sqlite_check(db, sqlite3_prepare_v2(db, "UPDATE liste SET daten = ?1 WHERE id = 1", -1, &st, nullptr),
               "prepare");
  sqlite_check(db, sqlite3_bind_blob64(st, 1, bytes.data(), bytes.size(), SQLITE_STATIC), "bind");
  sqlite_check(db, sqlite3_step(st), "UPDATE");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

std::string sqlite_blob(const fs::path& p) {
  sqlite3* db = sqlite_open(p, SQLITE_OPEN_READONLY);
  sqlite3_stmt* st = nullptr;
  sqlite_check(db, sqlite3_prepare_v2(db, "SELECT daten FROM liste WHERE id = 1", -1, &st, nullptr),
               "prepare");
  sqlite_check(db, sqlite3_step(st), "SELECT");
  const auto* data = static_cast<const char*>(sqlite3_column_blob(st, 0));
  std::string blob(data != nullptr ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return blob;
}

void sqlite_create(const fs::path& p, const std::string& bytes) {
  sqlite3* db = sqlite_open(p, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite_check(db,
               sqlite3_exec(db,
                            "CREATE TABLE liste(id INTEGER PRIMARY KEY, daten BLOB NOT NULL); "
                            "INSERT INTO liste VALUES (1, x'');",
                            nullptr, nullptr, nullptr),
               "CREATE");
  // The mode that the save asks for is the one it gets.
  sqlite3_stmt* st = nullptr;
  sqlite_check(db, sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr), "prepare");
  sqlite_check(db, sqlite3_step(st), "PRAGMA journal_mode");
  const std::string mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (mode != "delete") fail("SQLite's journal mode is " + mode + ", not delete");
  sqlite_save(p, bytes);
}

// ---- The rounds ----

// A save that set our journal's mark on the file: the in-place way with its
// journal, which the seam's observer sees.
class marks_seen final : public uhigh::sys::observer {
 public:
  marks_seen() { uhigh::sys::record = this; }
  ~marks_seen() { uhigh::sys::record = nullptr; }
  marks_seen(const marks_seen&) = delete;
  marks_seen& operator=(const marks_seen&) = delete;
  void after(const uhigh::sys::op& o) override {
    marked |= o.what == uhigh::sys::call::xattr && o.fn == std::string("fsetxattr");
  }
  bool marked = false;
};

struct pair {
  pair(std::string m, std::function<void()> o, std::function<void()> p, int r = 1)
      : measure(std::move(m)), ours(std::move(o)), peer(std::move(p)), repeat(r) {}
  std::string measure;
  std::function<void()> ours, peer;
  int repeat;  // calls of each per round, for calls too short to time one by one
  std::vector<double> ratios, ours_s, peer_s;
};

double time_of(const std::function<void()>& f, int repeat) {
  const auto t0 = clock_type::now();
  for (int i = 0; i < repeat; ++i) f();
  return seconds(clock_type::now() - t0) / repeat;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string fixed(double v, int digits) {
  char s[32];
  std::snprintf(s, sizeof s, "%.*f", digits, v);
  return s;
}

std::string ms(double s) { return fixed(1000 * s, s < 0.001 ? 4 : s < 0.1 ? 3 : 1); }

std::string thousands(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string s;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

void write_whole(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f.flush()) fail("cannot write " + p.string());
}

// The other of two versions, and which it is.
int other(int& version) { return version ^= 1; }

// The three pairs at n records in folder, over rounds rounds after one
// untimed round; their rows of the table go to out. Each save writes the
// other of two lists of random entries than the last save to its file did,
// ours and the peers' alike: given the bytes that a file already holds,
// SQLite writes no page of the blob again, and so journals none.
void measure(std::size_t n, const fs::path& folder, int rounds, std::vector<std::string>& out) {
  const std::string bytes[2] = {file_bytes(entries(n, false, 1)), file_bytes(entries(n, false, 2))};
  const fs::path source = folder / "laden.dat", replaced = folder / "ersetzt.dat", glib = folder / "glib.dat",
                 in_place = folder / "vor-ort.dat", link = folder / "vor-ort-link.dat",
                 db = folder / "liste.sqlite";
  tHighscore list[2];
  for (const int v : {1, 0}) {
    write_whole(source, bytes[v]);
    list[v].laden(source);
  }
  // The version that each file holds.
  int replaced_holds = 0, glib_holds = 0, in_place_holds = 0, db_holds = 0;
  list[0].speichern(replaced);
  glib_save(glib, bytes[0]);
  list[1].speichern(in_place);
  fs::create_hard_link(in_place, link);
  {
    marks_seen seen;
    list[0].speichern(in_place);
    if (!seen.marked)
      std::cout << "note: the in-place save went without its journal here (no user attributes)\n";
  }
  sqlite_create(db, bytes[0]);

  const int laden_repeat = n <= 10 ? 500 : n <= 10'000 ? 50 : 1;
  std::vector<pair> pairs;
  pairs.emplace_back(
      "laden / open+fstat+read",
      [&] {
        tHighscore h;
        h.laden(source);
        benchmark::DoNotOptimize(h.size());
      },
      [&] { plain_read(source); }, laden_repeat);
  pairs.emplace_back(
      "replacing speichern / GLib durable", [&] { list[other(replaced_holds)].speichern(replaced); },
      [&] { glib_save(glib, bytes[other(glib_holds)]); });
  pairs.emplace_back(
      "in-place speichern / SQLite rollback journal",
      [&] { list[other(in_place_holds)].speichern(in_place); },
      [&] { sqlite_save(db, bytes[other(db_holds)]); });

  for (int r = -1; r < rounds; ++r) {
    const std::size_t turn = r < 0 ? 0 : static_cast<std::size_t>(r);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      pair& p = pairs[(turn + k) % pairs.size()];
      double ours = 0, peer = 0;
      if (turn % 2 == 0) {
        ours = time_of(p.ours, p.repeat);
        peer = time_of(p.peer, p.repeat);
      } else {
        peer = time_of(p.peer, p.repeat);
        ours = time_of(p.ours, p.repeat);
      }
      if (r < 0) continue;
      p.ratios.push_back(ours / peer);
      p.ours_s.push_back(ours);
      p.peer_s.push_back(peer);
    }
  }

  // Each call did what it is measured for.
  if (test::read_file(replaced) != bytes[replaced_holds] || test::read_file(glib) != bytes[glib_holds] ||
      test::read_file(in_place) != bytes[in_place_holds] || sqlite_blob(db) != bytes[db_holds])
    fail("a save did not leave the list's bytes");
  if (fs::hard_link_count(in_place) != 2) fail("the in-place save replaced the file");
  for (const fs::path& p : {source, replaced, glib, in_place, link, db}) fs::remove(p);

  for (const pair& p : pairs) {
    const auto [lo, hi] = std::minmax_element(p.ratios.begin(), p.ratios.end());
    out.push_back("| " + p.measure + " | " + thousands(n) + " | " + fixed(*lo, 2) + "× | " +
                  fixed(median(p.ratios), 2) + "× | " + fixed(*hi, 2) + "× | " + ms(median(p.ours_s)) +
                  " | " + ms(median(p.peer_s)) + " |");
  }
}

// ---- The system calls ----

// The calls of a load and of a save of ten records, and by the number of
// names in the folder; nothing where strace is missing or cannot trace.
void system_calls(const fs::path& folder) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  using test::trace::step;
  const auto count = [&](step s, const fs::path& file) {
    test::trace::result r = test::trace::traced("strace", self, s, file, folder);
    if (!r.calls) fail(r.error);
    return *r.calls;
  };
  // A folder of names names, the list's file among them (and its second
  // link, for the in-place save).
  const auto folder_of = [&](std::size_t names, bool linked) {
    const fs::path f = folder / ("ordner-" + std::to_string(names) + (linked ? "-link" : ""));
    fs::create_directory(f);
    const fs::path p = f / "halle.dat";
    std::ofstream(p, std::ios::binary) << file_bytes(entries(10, false));
    std::size_t made = 1;
    if (linked) {
      fs::create_hard_link(p, f / "halle-link.dat");
      ++made;
    }
    for (; made < names; ++made) std::ofstream(f / ("andere-" + std::to_string(made) + ".dat"));
    return p;
  };
  {
    // Whether strace is there and may trace: the step on a missing file
    // fails, but only after its first mark.
    const test::trace::result r =
        test::trace::traced("strace", self, step::laden, folder / "fehlt.dat", folder);
    if (r.no_tracing) {
      std::cout << "\nSystem calls left out: " << r.error << "\n";
      return;
    }
  }

  std::cout << "\nSystem calls of ten records (strace -f, between the step's own marks; probes: the memory "
               "bound's)\n\n"
            << "| step | calls | of them probes | by call |\n|---|---|---|---|\n";
  for (const step s : {step::laden, step::laden_speichern}) {
    const fs::path p = folder_of(1, false);
    const test::trace::counts c = count(s, p);
    std::cout << "| " << step_name(s) << " | " << c.total << " | " << c.probes << " | " << c.breakdown()
              << " |\n";
    fs::remove_all(p.parent_path());
  }

  const std::size_t sizes[] = {10, 1'000, 10'000};
  std::cout << "\nSystem calls by the number of names in the folder (ten records)\n\n| step |";
  for (const std::size_t names : sizes) std::cout << " folder of " << thousands(names) << " |";
  std::cout << " calls that grow |\n|---|---|---|---|---|\n";
  struct row {
    const char* name;
    step what;
    bool linked;
  };
  for (const row& r : {row{"laden", step::laden, false}, row{"replacing speichern", step::speichern, false},
                       row{"in-place speichern", step::speichern, true}}) {
    std::vector<test::trace::counts> by_size;
    for (const std::size_t names : sizes) {
      const fs::path p = folder_of(names, r.linked);
      by_size.push_back(count(r.what, p));
      fs::remove_all(p.parent_path());
    }
    std::string grow;
    std::map<std::string, int> all;
    for (const auto& c : by_size) all.insert(c.by_call.begin(), c.by_call.end());
    for (const auto& [name, unused] : all) {
      if (by_size.front().of(name) == by_size.back().of(name)) continue;
      grow += (grow.empty() ? "" : ", ") + name;
      for (std::size_t i = 0; i < by_size.size(); ++i)
        grow += (i == 0 ? " " : " → ") + std::to_string(by_size[i].of(name));
    }
    std::cout << "| " << r.name << " |";
    for (const auto& c : by_size) std::cout << " " << c.total << " |";
    std::cout << " " << (grow.empty() ? "none" : grow) << " |\n";
  }
}

// ---- The peak memory ----

std::size_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  const std::string k = std::string(key) + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(k, 0) == 0) return std::stoul(line.substr(k.size()));
  }
  return 0;
}

// What f adds to the resident memory at its peak, in MiB.
double peak_mib(const std::function<void()>& f) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = static_cast<double>(status_kib("VmRSS"));
  f();
  return (static_cast<double>(status_kib("VmHWM")) - before) / 1024;
}

void peak_memory(std::size_t n, const fs::path& folder) {
  if (!std::ofstream("/proc/self/clear_refs")) return;
  const fs::path p = folder / "speicher.dat";
  {
    const std::string bytes = file_bytes(entries(n, false));
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const double list = static_cast<double>(n * sizeof(tEintrag)) / (1024 * 1024);
  tHighscore h;
  const double load = peak_mib([&] { h.laden(p); });
  const double save = peak_mib([&] { h.speichern(p); });
  fs::remove(p);
  std::cout << "\nPeak memory at " << thousands(n) << " records (the list itself: " << fixed(list, 0)
            << " MiB)\n\n"
            << "| call | added at its peak | ratio to the list |\n|---|---|---|\n"
            << "| laden | " << fixed(load, 1) << " MiB | " << fixed(load / list, 3) << " |\n"
            << "| replacing speichern | " << fixed(save, 1) << " MiB | " << fixed(save / list, 3) << " |\n";
}

// ---- Where it runs ----

// The file system of folder, its type and mount options, from the mount
// table: the mount whose point is the longest prefix of the folder's path.
std::string file_system(const fs::path& folder) {
  const std::string path = fs::canonical(folder).string();
  std::ifstream in("/proc/self/mountinfo");
  std::string best, found = "unknown";
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, options, field;
    fields >> id >> parent >> dev >> root >> point >> options;
    while (fields >> field && field != "-") {
    }
    std::string type, source, super;
    fields >> type >> source >> super;
    const bool under = path == point || point == "/" || path.rfind(point + "/", 0) == 0;
    if (under && point.size() >= best.size()) {
      best = point;
      found = type + " on " + point + " (" + options + "," + super + ")";
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = test::trace::run_if_asked(argc, argv); status >= 0) return status;
  fs::path where = "/tmp";
  int rounds = 31;
  bool large = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--small") {
      large = false;
    } else if (!a.empty() && a[0] != '-') {
      where = a;
    } else {
      std::cerr << "usage: peer_bench [folder] [--rounds N] [--small]\n";
      return 2;
    }
  }
  if (rounds < 1) fail("--rounds takes a number of at least 1");
  const fs::path folder = where / ("hof-peers-" + std::to_string(::getpid()));
  std::error_code ec;
  if (!fs::create_directory(folder, ec)) fail("cannot make " + folder.string() + ": " + ec.message());

  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  double load[3] = {};
  getloadavg(load, 3);
  std::cout << "Folder: " << where.string() << ", " << file_system(where) << "\n"
            << "Rounds: " << rounds << " after one untimed; " << CPU_COUNT(&cpus) << " of "
            << sysconf(_SC_NPROCESSORS_ONLN) << " cores; load average at start " << fixed(load[0], 2) << "\n"
            << "SQLite " << sqlite3_libversion() << ", GLib " << glib_major_version << "."
            << glib_minor_version << "." << glib_micro_version << "\n\n";

  std::vector<std::size_t> sizes = {10, 10'000, 1'000'000};
  if (large) sizes.push_back(10'000'000);
  std::cout << "| measure (ours / peer) | records | min | median | max | ours, ms | peer, ms |\n"
            << "|---|---|---|---|---|---|---|\n"
            << std::flush;
  for (const std::size_t n : sizes) {
    std::vector<std::string> rows;
    measure(n, folder, rounds, rows);
    for (const std::string& r : rows) std::cout << r << "\n" << std::flush;
  }
  system_calls(folder);
  if (large) peak_memory(10'000'000, folder);
  getloadavg(load, 3);
  std::cout << "\nLoad average at the end " << fixed(load[0], 2) << "\n";
  fs::remove_all(folder);
}
