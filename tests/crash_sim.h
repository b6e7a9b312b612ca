// SPDX-License-Identifier: MIT
// Power cuts, simulated. A recorder, told by the file layer's seam of every
// call that reported success (sys_seam.h on POSIX, win_seam.h on Windows),
// keeps what each call changed in one folder: the bytes written, the sizes
// set, the extended attributes set and removed, the names made, renamed and
// removed, and the syncs of a file and of the folder. From that recording
// it builds what a power cut could have left on the disk, as the ALICE
// crash explorer does:
//
//   - after every call, everything done up to there (what a kill leaves);
//   - after every call, only what the syncs made durable;
//   - random subsets of what was not yet durable, and random reorderings
//     of the chosen writes and attribute changes of a file between two of
//     its cuts.
//
// A sync of a file makes durable the file's earlier writes, cuts and
// attributes, not its names; a sync of its data (fdatasync) only its
// earlier writes, cuts and growth, not its attributes; a sync of the folder
// its earlier names, not the files' content. Names change in the order they were made. A write lands
// in pieces of a page each, so that a power cut can tear it. A file that has
// no name when the power goes (an O_TMPFILE) is gone.
//
// On Windows (NTFS) a file's FlushFileBuffers is its sync, and a size set by
// SetEndOfFile or SetFileInformationByHandle is one of its unsynced changes
// until then, as a cut is here. There is no sync of a folder: NTFS journals
// its metadata, and a name that CreateFileW makes, MoveFileExW and
// ReplaceFileW change or DeleteFileW removes is taken as durable once its
// call has returned, in the order of the calls. The recorder writes that
// down as a sync of the folder right after each such call. (Names are
// thereby never lost; what a name's file held that was not flushed still
// is.) Room reserved by FileAllocationInfo, attributes (FileBasicInfo) and
// ACLs change nothing that a reader sees, and files have no extended
// attributes here.
//
// Each state is laid out in a folder of the test's own, as files with their
// bytes, their user extended attributes and their names (hard links where
// two names share a file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "file/win/win_seam.h"
#else
#include "file/posix/sys_seam.h"
#endif

namespace test::crash {

// A file as the disk holds it.
struct file {
  std::string bytes{};
  std::map<std::string, std::string> xattrs;  // the user extended attributes
};

// A folder as the disk holds it: its names, each for a file, and the files.
struct image {
  std::map<std::string, std::uint64_t> names;
  std::map<std::uint64_t, file> files;
};

// The size of the pieces that a write lands in.
inline constexpr std::size_t page = 4096;

// One change to the folder, to a file or to the names.
struct step {
  enum kind : unsigned char {
    write,         // bytes at `at`
    cut,           // the size becomes `at`
    grow,          // the size becomes at least `at`
    set_xattr,     // key = bytes
    remove_xattr,  // key
    name,          // the name key for the file
    rename,        // the name from becomes key
    unname,        // the name key is gone
    sync_file,
    sync_data,  // of a file: its bytes, cuts and growth, not its attributes
    sync_folder,
  } what;
  std::size_t call = 0;  // the call that made it: the pieces of a write share it
  std::uint64_t file = 0;
  std::uint64_t at = 0;
  std::string bytes{};
  std::string key{};
  std::string from{};

  bool changes_names() const { return what == name || what == rename || what == unname; }
  bool is_sync() const { return what == sync_file || what == sync_data || what == sync_folder; }
};

struct recording {
  image start;
  std::vector<step> steps;
  std::vector<std::string> calls;    // each call's function and name, for messages
  std::vector<std::string> unknown;  // calls that change something in a way not replayed
};

// A state that a power cut leaves: the steps that reached the disk, in the
// order they reached it, and how it was chosen.
struct state {
  std::vector<std::size_t> order;
  std::string how;
};

// The states of a recording: at every call, all done and only what was
// durable, and every other subset of what was not durable where that is at
// most every_subset_up_to steps; then random subsets and reorderings,
// spread over the calls after which something was not durable yet, from
// `seed`, until there are `total` states.
inline constexpr std::size_t every_subset_up_to = 6;
std::vector<state> states_of(const recording& r, std::size_t total, std::uint32_t seed);

// The recording as a file system that may put a grown size on the disk
// before the bytes that grew it leaves it (NTFS, whose valid data length
// then reads as zeros; ext4 with data=writeback): each call's writes that
// grow a file grow it first, a step of their own before the first of them,
// which may land without them, as a cut does. Linux's file systems in their
// default modes (ext4 with data=ordered, XFS, Btrfs) do not, and their
// power-cut tests go without.
recording grown_first(const recording& r);

// What a power cut leaves once every call was made: only what was durable.
state durable_end(const recording& r);

// What start becomes through the steps in order.
image apply(const recording& r, const std::vector<std::size_t>& order);

// A hash of what im lays out: two images that lay out alike have the same.
std::size_t digest(const image& im);

// The regular files of folder as they are now.
image snapshot(const std::filesystem::path& folder);

// Makes folder anew, holding exactly what im holds.
void lay_out(const image& im, const std::filesystem::path& folder);
// Gives the file at p the attributes of f, for lay_out: the system's part.
void set_xattrs(const std::filesystem::path& p, const file& f);

// The sizes of the saves that the power-cut tests cut off, from an old list
// to a new one: growing, shrinking, emptying, and large, where the new list
// takes more than one block of the save's writes (40960 records).
// small_*: lists that fit in a mark that carries the content (the small
// in-place way), growing, shrinking or keeping their size.
enum class size { grow, shrink, empty, large, small_grow, small_shrink, small_same };
const char* name_of(size s);
struct counts {
  int old_records, new_records;
};
counts counts_of(size s);

// A power-cut test's row: a way of the test's own, which a name_of beside
// it names, and a size.
template <class Way>
struct row {
  Way w;
  size s;

  friend void PrintTo(const row& r, std::ostream* o) { *o << name_of(r.w) << "/" << name_of(r.s); }
};

// Names a row's test "<way>_<size>".
struct row_name {
  template <class Info>
  std::string operator()(const Info& info) const {
    return std::string(name_of(info.param.w)) + "_" + name_of(info.param.s);
  }
};

// The states that a power-cut test runs per way and size:
// HOF_POWER_CUT_STATES (ctest sets it from the cache), or fallback.
std::size_t budget(std::size_t fallback);

// The records of a list: "<tag><i>" with points from base up, so that no
// record of one list equals a record of the other at the same place.
std::string list(const std::string& tag, int n, int base);

// The calls of a recording, each on a line of its own, for a message.
std::string calls_of(const recording& r);
// The kinds of its steps, by name, with a blank between them: "write sync_file".
std::string kinds_of(const recording& r);
const char* name_of(step::kind k);

// Records, from its making until take(), what the file layer changes in
// folder (on Windows, through the calls of the thread that made it). One
// at a time.
#ifdef _WIN32
class recorder : public uhigh::win::seam::observer {
 public:
  using op = uhigh::win::seam::op;
#else
class recorder : public uhigh::sys::observer {
 public:
  using op = uhigh::sys::op;
#endif
  explicit recorder(const std::filesystem::path& folder);
  ~recorder();
  recorder(const recorder&) = delete;
  recorder& operator=(const recorder&) = delete;

  void after(const op& o) override;
  // Stops recording; what was recorded.
  recording take();

 private:
  std::filesystem::path folder_;
  recording r_;
  std::map<std::string, std::uint64_t> names_;  // the names as they are now
  std::map<std::uint64_t, bool> known_;         // the files of the folder, and those made in it
#ifdef _WIN32
  std::map<HANDLE, std::uint64_t> handles_;  // the files that the handles opened in the folder hold
  std::uint64_t next_ = 0;                   // the next file's number
#endif
  bool on_ = true;
};

// A recorder for a save broken on purpose: it is not told of one sync, the
// sync-th (from 1; 0 for none), as if the save had left that sync out. It
// also counts which sync came last before the last call that sets_off
// tells, so that a save as it is finds the sync to leave out of the next.
class leaving_out : public recorder {
 public:
  using pick = std::function<bool(const op&)>;
  leaving_out(const std::filesystem::path& folder, pick is_sync, pick sets_off, int sync)
      : recorder(folder), is_sync_(std::move(is_sync)), sets_off_(std::move(sets_off)), sync_(sync) {}

  void after(const op& o) override {
    if (is_sync_(o)) {
      if (++syncs_ == sync_) return;
    } else if (sets_off_(o)) {
      before_ = syncs_;
    }
    recorder::after(o);
  }
  int sync_before() const { return before_; }

 private:
  pick is_sync_, sets_off_;
  int sync_, syncs_ = 0, before_ = 0;
};

// What the power cuts of a recording left: the states run and the distinct
// ones among them, in the save and in what followed it, and each bad one,
// how it came about and what was wrong with it.
struct tally {
  std::size_t run = 0, distinct = 0, recovery_run = 0, recovery_distinct = 0;
  std::vector<std::string> bad;

  // The first few bad ones, each on a line of its own, for a message.
  std::string first_bad() const {
    std::string v;
    for (std::size_t i = 0; i < bad.size() && i < 3; ++i) v += "\n  " + bad[i];
    return v;
  }
};

}  // namespace test::crash
