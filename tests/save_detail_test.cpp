// SPDX-License-Identifier: MIT
// The details of a save that an ordinary save does not show: what a save
// without a journal cuts, the retries and fallbacks, what a replacing file
// is given, the journal's order of writes and syncs, the lock that keeps a
// load away from a save in progress, what is given back when a save is
// given up, and the rows that only an unprivileged user or a limit reaches.
// Faults that only a real fault or root would bring come through the seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child.h"
#include "expect.h"
#include "file/file_stream.h"
#include "file/journal.h"
#include "records.h"
#include "save_seam.h"
#include "support.h"
#include "targets.h"
#include "uHigh.h"

namespace {

using test::PrintTo;

namespace fs = std::filesystem;
using test::call;
using test::in_child;
using test::injector;
using test::read_file;
using test::records;
using test::root;
using test::save;
using test::target;
using test::try_save;
using test::without_journal;
using test::without_tmpfile;
using test::write_file;

constexpr uid_t stranger = 12345;
constexpr const char* mark_name = "user.hofsave.journal";

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// The journal's mark on p, as its bytes; none where p has none.
std::optional<std::string> mark_of(const fs::path& p) {
  char b[256];
  const ssize_t n = ::getxattr(p.c_str(), mark_name, b, sizeof b);
  if (n < 0) return std::nullopt;
  return std::string(b, static_cast<std::size_t>(n));
}

bool is_ours(const fs::path& name) { return name.string().find(".hofsave-") != std::string::npos; }

class Detail : public test::TempDir {
 protected:
  fs::path at(const std::string& name) const { return dir / name; }
  // A file of the old records, hard-linked so that it is saved in place.
  fs::path linked() { return test::make_target(dir, target::hard_link, old); }
  // The test's folder can carry user extended attributes, and so the
  // journal.
  bool journal_here() const {
    const fs::path probe = at("probe");
    write_file(probe, "");
    const bool can = ::setxattr(probe.c_str(), "user.hof", "1", 1, 0) == 0;
    fs::remove(probe);
    return can;
  }

  const std::string old = records("alt", 300);
  const std::string neu = records("neu", 2000);
  const std::string fewer = records("neu", 100);
};

// ---------------------------------------------------------------------------
// Without a journal the file is written from the start and cut to the new
// content: a shorter list leaves no old records after its own.

TEST_F(Detail, WithoutAJournalAShorterSaveLeavesNoOldRecordsBehind) {
  const fs::path p = linked();
  injector seam;
  without_journal(seam);
  save(p, fewer);
  EXPECT_TRUE(read_file(p) == fewer);
  EXPECT_TRUE(read_file(at("link.hof")) == fewer);
}

// ---------------------------------------------------------------------------
// A call interrupted by a signal once is made again: the save succeeds, with
// the new content, on every way.

struct eintr_row {
  const char* name;
  target how;  // plain: replaced; hard_link: with a journal; no_journal
  call what;
  int nth;
  const char* only;  // the call's name where a kind has several; nullptr: any
  bool kernel_copy;  // copy_file_range works
};

const eintr_row eintr_rows[] = {
    {"ReplacedWrite", target::plain, call::write, 1, nullptr, true},
    {"ReplacedFileSync", target::plain, call::fsync, 1, nullptr, true},
    {"ReplacedFolderSync", target::plain, call::fsync, 2, nullptr, true},
    {"ReplacedLock", target::plain, call::lock, 1, nullptr, true},
    {"JournalLock", target::hard_link, call::lock, 1, nullptr, true},
    {"JournalFallocate", target::hard_link, call::fallocate, 1, nullptr, true},
    {"JournalHeaderWrite", target::hard_link, call::write, 1, "", true},
    {"JournalContentWrite", target::hard_link, call::write, 2, "", true},
    {"JournalSyncOfTheMark", target::hard_link, call::fsync, 1, nullptr, true},
    {"JournalSyncOfTheHeader", target::hard_link, call::fsync, 2, nullptr, true},
    {"JournalSyncBeforeReady", target::hard_link, call::fsync, 3, nullptr, true},
    {"JournalCopyFileRange", target::hard_link, call::write, 1, "copy_file_range", true},
    {"JournalCopyThroughABuffer", target::hard_link, call::read, 1, nullptr, false},
    {"JournalCut", target::hard_link, call::truncate, 1, nullptr, true},
    {"NoJournalWrite", target::no_journal, call::write, 1, nullptr, true},
    {"NoJournalCut", target::no_journal, call::truncate, 1, nullptr, true},
};

class Interrupted : public Detail, public ::testing::WithParamInterface<eintr_row> {};

TEST_P(Interrupted, OnceTheCallIsMadeAgainAndTheSaveSucceeds) {
  const eintr_row& r = GetParam();
  if (r.how == target::hard_link && !journal_here()) GTEST_SKIP() << "no user attributes here";
  const fs::path p = test::make_target(dir, r.how, old);
  injector seam;
  test::send_its_way(seam, r.how);
  if (!r.kernel_copy) {
    seam.add(test::fail(call::write, EOPNOTSUPP).every().when(test::named<std::string>("copy_file_range")));
  }
  const std::string only = r.only != nullptr ? r.only : "";
  const bool any = r.only == nullptr;
  const auto& rule =
      seam.add(test::fail(r.what, EINTR).at(r.nth).when([only, any](const std::string& name, std::size_t) {
        return any || name == only;
      }));
  EXPECT_EQ(try_save(p, neu), "saved");
  EXPECT_GE(rule.seen, r.nth) << "the call was never made";
  EXPECT_TRUE(read_file(p) == neu);
}

INSTANTIATE_TEST_SUITE_P(Eintr, Interrupted, ::testing::ValuesIn(eintr_rows), test::row_name());

// ---------------------------------------------------------------------------
// The journal's mark: acted on only where it says what it is.

// A complete journal of a save of old over fewer, as the save leaves it
// once it is ready: the old content, the header past it with the save's
// nonce, the new content; and its mark with the given state, whose nonce,
// sizes and checksum all belong to that journal.
struct journal_made {
  std::string content;
  std::string mark;
};

journal_made complete_journal(const std::string& old_content, const std::string& new_content,
                              unsigned char state) {
  namespace j = uhigh::journal;
  j::mark m;
  m.now = static_cast<j::state>(state);
  for (std::size_t k = 0; k < m.nonce.size(); ++k) m.nonce[k] = static_cast<std::uint8_t>(0xA5 ^ k);
  m.old_size = old_content.size();
  m.new_size = new_content.size();
  m.at = j::header_at(m.old_size, m.new_size);
  j::checksum sum;
  sum.add(new_content);
  m.checksum = sum.value();
  const auto header = j::header_of(m);
  std::string content = old_content;
  content.resize(static_cast<std::size_t>(m.at), '\0');
  content.append(header.data(), header.size());
  content += new_content;
  return {content, j::encode(m)};
}

// A mark whose state is neither "preparing" nor "ready", on a journal that
// is complete and its own in every other way: the load drops it and leaves
// the content alone.
TEST_F(Detail, AMarkOfAnUnknownStateIsDroppedAndTheContentStays) {
  for (const unsigned char state : {0, 3, 0x81, 0xff}) {
    SCOPED_TRACE("state " + std::to_string(state));
    const fs::path p = at("ziel.hof");
    const auto [content, m] = complete_journal(old, fewer, state);
    write_file(p, content);
    if (::setxattr(p.c_str(), mark_name, m.data(), m.size(), 0) != 0)
      GTEST_SKIP() << "no user attributes here";
    tHighscore h;
    h.laden(p);
    EXPECT_TRUE(read_file(p) == content) << "the content was changed";
    EXPECT_FALSE(mark_of(p)) << "the mark was left";
  }
  // The same journal marked "ready" is ours, and finished: the state alone
  // made the marks above not ours.
  const fs::path p = at("ziel.hof");
  const auto [content, m] = complete_journal(old, fewer, 2);
  write_file(p, content);
  ASSERT_EQ(::setxattr(p.c_str(), mark_name, m.data(), m.size(), 0), 0);
  tHighscore h;
  h.laden(p);
  EXPECT_TRUE(read_file(p) == fewer) << "a ready journal of ours was not finished";
  EXPECT_FALSE(mark_of(p));
}

// ---------------------------------------------------------------------------
// The replacing save's temporary file.

// Where renaming without replacing is not known to the file system, a new
// file gets its name by a link, and the temporary name goes.
TEST_F(Detail, ANewFileLinkedInPlaceOfARenameLeavesNoTemporaryName) {
  const fs::path p = at("neu.hof");
  injector seam;
  without_tmpfile(seam);
  seam.add(test::fail(call::rename, EINVAL).every());
  save(p, neu);
  EXPECT_GE(seam.fired, 1);
  EXPECT_TRUE(read_file(p) == neu);
  EXPECT_EQ(test::files_in(dir), std::vector<fs::path>{"neu.hof"});
}

// A save given up before its commit (the caller failed) leaves no
// temporary file and the old content as it was.
TEST_F(Detail, ASaveGivenUpBeforeItsCommitLeavesNoTemporaryFile) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing a file" : "a new file");
    const fs::path p = at(existing ? "alt.hof" : "neu.hof");
    if (existing) write_file(p, old);
    injector seam;
    without_tmpfile(seam);
    {
      uhigh::output_file f(p, neu.size());
      f.write({neu.data(), 2500});
    }
    for (const fs::path& name : test::files_in(dir)) EXPECT_FALSE(is_ours(name)) << name;
    if (existing) {
      EXPECT_TRUE(read_file(p) == old);
    } else {
      EXPECT_FALSE(fs::exists(p));
    }
    fs::remove(p);
  }
}

// The owner, group or mode that the system refuses to give the new file is
// a fact about it, not a fault: the file is saved in place and keeps them.
struct refused_row {
  const char* name;
  int err;
  bool strangers;  // a file of another owner, so that the owner call is fchown's; else fchmod's
};

const refused_row refused_rows[] = {
    {"ModeEperm", EPERM, false},
    {"ModeEacces", EACCES, false},
    {"OwnerEperm", EPERM, true},
    {"OwnerEacces", EACCES, true},
};

class OwnerRefused : public Detail, public ::testing::WithParamInterface<refused_row> {};

TEST_P(OwnerRefused, TheFileIsSavedInPlace) {
  const refused_row& r = GetParam();
  if (r.strangers && !root()) GTEST_SKIP() << "a file of another owner needs root";
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  if (r.strangers) {
    ASSERT_EQ(::chown(p.c_str(), stranger, stranger), 0);
  }
  const struct stat before = stat_of(p);
  injector seam;
  seam.add(test::fail(call::owner, r.err));
  EXPECT_EQ(try_save(p, neu), "saved");
  EXPECT_EQ(seam.fired, 1);
  const struct stat now = stat_of(p);
  EXPECT_EQ(now.st_ino, before.st_ino) << "replaced by a file that is not the old one's equal";
  EXPECT_EQ(now.st_uid, before.st_uid);
  EXPECT_EQ(now.st_mode, before.st_mode);
  EXPECT_TRUE(read_file(p) == neu);
}

INSTANTIATE_TEST_SUITE_P(Errno, OwnerRefused, ::testing::ValuesIn(refused_rows), test::row_name());

// An extended attribute that the new file got of its own (an ACL inherited
// from the folder's default) is not the old file's: it is removed.
TEST_F(Detail, AnAttributeThatOnlyTheNewFileHasIsRemoved) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  const ino_t before = stat_of(p).st_ino;
  injector seam;
  without_tmpfile(seam);
  // The temporary file, once it is held, gets an attribute of its own.
  bool given = false;
  seam.add(test::before_call(call::lock, [&](const std::string&) {
             for (const fs::path& name : test::files_in(dir)) {
               if (is_ours(name)) given = ::setxattr((dir / name).c_str(), "user.geerbt", "1", 1, 0) == 0;
             }
           }).every());
  save(p, neu);
  if (!given) GTEST_SKIP() << "no user attributes here";
  EXPECT_NE(stat_of(p).st_ino, before) << "not replaced";
  EXPECT_LT(::getxattr(p.c_str(), "user.geerbt", nullptr, 0), 0) << "the attribute stayed";
  EXPECT_TRUE(read_file(p) == neu);
}

// As root the new file is given the old one's owner and group, whichever of
// them differs, and its whole mode: replaced, it loses nothing.
struct kept_row {
  const char* name;
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

const kept_row kept_rows[] = {
    {"OnlyTheGroupDiffers", 0, stranger, 0644},
    {"OnlyTheOwnerDiffers", stranger, 0, 0644},
    {"SetUserId", 0, 0, 04755},
    {"SetGroupId", 0, stranger, 02755},
    {"BothSetIdBits", stranger, stranger, 06755},
    {"Sticky", 0, 0, 01644},
};

class ReplacedAsRoot : public Detail, public ::testing::WithParamInterface<kept_row> {};

TEST_P(ReplacedAsRoot, KeepsTheOwnerGroupAndMode) {
  const kept_row& r = GetParam();
  if (!root()) GTEST_SKIP() << "another owner and the set-id bits of a replaced file need root";
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  ASSERT_EQ(::chown(p.c_str(), r.uid, r.gid), 0);
  ASSERT_EQ(::chmod(p.c_str(), r.mode), 0);
  const ino_t before = stat_of(p).st_ino;
  save(p, neu);
  const struct stat st = stat_of(p);
  EXPECT_NE(st.st_ino, before) << "saved in place";
  EXPECT_EQ(st.st_uid, r.uid);
  EXPECT_EQ(st.st_gid, r.gid);
  EXPECT_EQ(st.st_mode & 07777, r.mode);
  EXPECT_TRUE(read_file(p) == neu);
}

INSTANTIATE_TEST_SUITE_P(Owner, ReplacedAsRoot, ::testing::ValuesIn(kept_rows), test::row_name());

// chattr flags that cannot be copied keep the file in place; an error in
// copying them is an error, with the old file untouched.
struct flags_row {
  const char* name;
  int err;
  bool saved;
};

const flags_row flags_rows[] = {
    {"NotPermitted", EPERM, true},
    {"NotSupported", EOPNOTSUPP, true},
    {"IoError", EIO, false},
};

class FlagsNotCopied : public Detail, public ::testing::WithParamInterface<flags_row> {};

TEST_P(FlagsNotCopied, KeepTheFileInPlaceOrFail) {
  const flags_row& r = GetParam();
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_NODUMP_FL;
    set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    if (!set) GTEST_SKIP() << "this file system has no file flags";
  }
  const ino_t before = stat_of(p).st_ino;
  injector seam;
  seam.add(test::fail(call::flags, r.err).every().when(test::named<std::string>("FS_IOC_SETFLAGS")));
  const std::string result = try_save(p, neu);
  EXPECT_GE(seam.fired, 1);
  EXPECT_EQ(stat_of(p).st_ino, before);
  if (r.saved) {
    EXPECT_EQ(result, "saved");
    EXPECT_TRUE(read_file(p) == neu);
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    EXPECT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
    ::close(fd);
    EXPECT_NE(flags & FS_NODUMP_FL, 0) << "the flag was lost";
  } else {
    EXPECT_EQ(result, test::create_error(p, std::strerror(r.err)));
    EXPECT_TRUE(read_file(p) == old);
  }
}

INSTANTIATE_TEST_SUITE_P(Errno, FlagsNotCopied, ::testing::ValuesIn(flags_rows), test::row_name());

// ---------------------------------------------------------------------------
// The set-user-ID and set-group-ID bits of a file that its owner, not root,
// saves in place: each of them is given back after the writes took it, and
// a failure to give it back is reported.

class OwnersSetIdBits : public Detail, public ::testing::WithParamInterface<mode_t> {
 protected:
  // A file of nobody's with the mode, hard-linked, in a folder of nobody's.
  fs::path nobodys(mode_t mode) {
    const std::optional<fs::path> p = test::nobodys_linked_file(at("spiel"), old, mode);
    EXPECT_TRUE(p) << "the file could not be made nobody's";
    return p.value_or(at("spiel") / "ziel.hof");
  }
};

TEST_P(OwnersSetIdBits, AreKeptInPlace) {
  if (!root()) GTEST_SKIP() << "a child that drops to another user needs root";
  const fs::path p = nobodys(GetParam());
  EXPECT_EQ(in_child([&] { return try_save(p, neu); }, test::drop_privileges), "saved");
  EXPECT_EQ(stat_of(p).st_mode & 07777, GetParam());
  EXPECT_TRUE(read_file(p) == neu);
}

TEST_P(OwnersSetIdBits, ThatCannotBeGivenBackAreAnError) {
  if (!root()) GTEST_SKIP() << "a child that drops to another user needs root";
  const fs::path p = nobodys(GetParam());
  const std::string result = in_child(
      [&] {
        injector seam;
        seam.add(test::fail(call::owner, EIO).every());
        const std::string r = try_save(p, neu);
        return seam.fired == 1 ? r : r + " (" + std::to_string(seam.fired) + " owner calls)";
      },
      test::drop_privileges);
  EXPECT_EQ(result, test::create_error(p, std::strerror(EIO)));
  // The content was complete before the bits: it is the new one.
  EXPECT_TRUE(read_file(p) == neu);
}

// The mode that the writes left cannot be looked at: the bits are given
// back all the same.
TEST_P(OwnersSetIdBits, AreKeptWhereTheModeCannotBeLookedAt) {
  if (!root()) GTEST_SKIP() << "a child that drops to another user needs root";
  const fs::path p = nobodys(GetParam());
  const std::string result = in_child(
      [&] {
        injector seam;
        // Every stat once the file is cut to its new content.
        seam.add(test::fail(call::stat, EIO).every().when([&](const std::string&, std::size_t) {
          return seam.count(call::truncate) > 0;
        }));
        const std::string r = try_save(p, neu);
        return seam.fired == 0 ? r + " (no stat failed)" : r;
      },
      test::drop_privileges);
  EXPECT_EQ(result, "saved");
  EXPECT_EQ(stat_of(p).st_mode & 07777, GetParam());
  EXPECT_TRUE(read_file(p) == neu);
}

INSTANTIATE_TEST_SUITE_P(Mode, OwnersSetIdBits, ::testing::Values(04755, 02755, 06755),
                         [](const auto& info) { return "Mode0" + std::to_string(info.param >> 9) + "755"; });

// ---------------------------------------------------------------------------
// Links.

// A file made through our own link that points to nothing, in our own
// folder, gets the mode that creating it with 0666 under the umask gives.
TEST_F(Detail, AFileMadeThroughADanglingLinkGetsTheModeOfTheUmask) {
  const fs::path folder = at("unser"), elsewhere = at("anderswo");
  fs::create_directory(folder);
  fs::create_directory(elsewhere);
  fs::permissions(folder, fs::perms(0755));
  const fs::path p = folder / "ziel.hof", made = elsewhere / "ziel.hof";
  fs::create_symlink(made, p);
  for (const mode_t mask : {0000, 0027}) {
    SCOPED_TRACE("umask 0" + std::to_string(mask));
    fs::remove(made);
    EXPECT_EQ(in_child([&] { return try_save(p, neu); },
                       [mask] {
                         ::umask(mask);
                         return true;
                       }),
              "saved");
    EXPECT_EQ(stat_of(made).st_mode & 07777, 0666 & ~mask);
    EXPECT_TRUE(fs::is_symlink(p));
    EXPECT_TRUE(read_file(made) == neu);
  }
}

// The link that is followed is the link that was judged: one swapped in
// between is refused, and what either points to stays.
TEST_F(Detail, ALinkSwappedInAfterItWasJudgedIsRefused) {
  const fs::path first = at("erstes"), second = at("zweites"), p = at("ziel.hof");
  write_file(first, old);
  write_file(second, old);
  fs::create_symlink(first, p);
  injector seam;
  // The swap comes just before the link is opened to be read and followed.
  seam.add(test::before_call(call::open, [&](const std::string&) {
             // Made before the old one goes, so that it cannot get the old
             // one's inode.
             fs::create_symlink(second, at("neuer-link"));
             fs::rename(at("neuer-link"), p);
           }).when([](const std::string& name, std::size_t flags) {
    return name == "ziel.hof" && (flags & O_PATH) == O_PATH;
  }));
  EXPECT_EQ(try_save(p, neu), test::create_error(p, std::strerror(ELOOP)));
  EXPECT_EQ(seam.fired, 1);
  EXPECT_TRUE(read_file(first) == old);
  EXPECT_TRUE(read_file(second) == old);
}

// ---------------------------------------------------------------------------
// The journal's order: nothing that the journal counts on is left unsynced
// when the next step begins.

// What a save or a load does to the file p, in order: "write", "copy",
// "cut", "sync", and "mark" or "clear" where its journal's mark changed.
// Runs of one step are one.
class steps : public uhigh::sys::fault_hook {
 public:
  explicit steps(fs::path p) : p_(std::move(p)), mark_(mark_of(p_)) { uhigh::sys::hook = this; }
  ~steps() { uhigh::sys::hook = nullptr; }
  steps(const steps&) = delete;
  steps& operator=(const steps&) = delete;

  int before(call c, const char* name, std::size_t&) override {
    look();
    if (c == call::write) add(std::string_view(name) == "copy_file_range" ? "copy" : "write");
    if (c == call::truncate) add("cut");
    if (c == call::fsync) add("sync");
    return 0;
  }
  std::string done() {
    look();
    return seen_;
  }

 private:
  void look() {
    auto now = mark_of(p_);
    if (now != mark_) add(now ? "mark" : "clear");
    mark_ = std::move(now);
  }
  void add(const std::string& step) {
    if (step == last_) return;
    seen_ += (seen_.empty() ? "" : " ") + step;
    last_ = step;
  }

  fs::path p_;
  std::optional<std::string> mark_;
  std::string seen_, last_;
};

// A save in a child process that stops just before the nth call of a kind
// (that match accepts): it dies there, as a kill would, or waits there until
// resumed.
class stopped_save {
 public:
  stopped_save(const fs::path& p, const std::string& bytes, call what, int nth,
               std::function<bool(const std::string&, std::size_t)> match, bool die) {
    int up[2], down[2];
    EXPECT_EQ(::pipe(up), 0);
    EXPECT_EQ(::pipe(down), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      std::string r;
      {
        injector seam;
        seam.add(test::before_call(what,
                                   [&](const std::string&) {
                                     const char c = stop;
                                     (void)!::write(up[1], &c, 1);
                                     if (die) ::_exit(0);
                                     char go;
                                     (void)!::read(down[0], &go, 1);
                                   })
                     .at(nth)
                     .when(std::move(match)));
        r = try_save(p, bytes);
      }
      (void)!::write(up[1], r.data(), r.size());
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    up_ = up[0];
    down_ = down[1];
    char c = 0;
    const bool got = ::read(up_, &c, 1) == 1;
    reached_ = got && c == stop;
    if (got && !reached_) result_ = c;  // the first byte of what it said
  }
  ~stopped_save() { finish(); }
  stopped_save(const stopped_save&) = delete;
  stopped_save& operator=(const stopped_save&) = delete;

  bool reached() const { return reached_; }
  // Lets the save go on; what it said at its end.
  std::string finish() {
    if (down_ >= 0) ::close(down_);
    down_ = -1;
    if (up_ >= 0) {
      char buf[512];
      for (ssize_t n; (n = ::read(up_, buf, sizeof buf)) > 0;)
        result_.append(buf, static_cast<std::size_t>(n));
      ::close(up_);
      up_ = -1;
      int status;
      ::waitpid(pid_, &status, 0);
    }
    return result_;
  }

 private:
  static constexpr char stop = '\x01';
  pid_t pid_ = -1;
  int up_ = -1, down_ = -1;
  bool reached_ = false;
  std::string result_;
};

const auto any_call = [](const std::string&, std::size_t) { return true; };
const auto copy_call = test::named<std::string>("copy_file_range");

TEST_F(Detail, AJournaledSaveSyncsBetweenEveryTwoStepsAndSoDoesItsRecovery) {
  if (!journal_here()) GTEST_SKIP() << "no user attributes here";
  const fs::path p = linked();
  {
    steps seen(p);
    save(p, neu);
    EXPECT_EQ(seen.done(), "mark sync write sync write sync mark sync copy sync cut sync clear");
  }
  EXPECT_TRUE(read_file(p) == neu);

  // Killed once the mark says "ready": the next load copies and cuts.
  write_file(p, old);
  {
    stopped_save killed(p, neu, call::write, 1, copy_call, true);
    ASSERT_TRUE(killed.reached());
  }
  {
    steps seen(p);
    tHighscore h;
    h.laden(p);
    EXPECT_EQ(seen.done(), "copy sync cut sync clear");
  }
  EXPECT_TRUE(read_file(p) == neu);

  // Killed before "ready", with the content past the old end: the next load
  // cuts it off again.
  write_file(p, old);
  {
    stopped_save killed(p, neu, call::fsync, 3, any_call, true);
    ASSERT_TRUE(killed.reached());
  }
  ASSERT_GT(fs::file_size(p), old.size()) << "nothing past the old end";
  {
    steps seen(p);
    tHighscore h;
    h.laden(p);
    EXPECT_EQ(seen.done(), "cut sync clear");
  }
  EXPECT_TRUE(read_file(p) == old);
}

// ---------------------------------------------------------------------------
// The lock and the journal.

// A load while another process saves in place, its journal half done: the
// load is refused as "in use" and leaves the journal to its save, which then
// completes.
TEST_F(Detail, ALoadLeavesTheJournalOfASaveInProgressAlone) {
  if (!journal_here()) GTEST_SKIP() << "no user attributes here";
  struct stop_row {
    const char* name;
    call what;
    int nth;
    std::function<bool(const std::string&, std::size_t)> match;
  };
  const stop_row stops[] = {
      {"before ready", call::fsync, 3, any_call},
      {"after ready", call::write, 1, copy_call},
  };
  for (const stop_row& s : stops) {
    SCOPED_TRACE(s.name);
    const fs::path p = linked();
    stopped_save saving(p, neu, s.what, s.nth, s.match, false);
    ASSERT_TRUE(saving.reached());
    const std::uintmax_t size = fs::file_size(p);
    tHighscore h;
    EXPECT_THROW_MSG(h.laden(p), uhigh::file_open_error, test::open_error(p, expect::text(expect::in_use)));
    EXPECT_EQ(fs::file_size(p), size) << "the load changed the file";
    EXPECT_TRUE(mark_of(p)) << "the load took the mark";
    EXPECT_EQ(saving.finish(), "saved");
    EXPECT_TRUE(read_file(p) == neu);
    fs::remove(at("link.hof"));
  }
}

// A save killed with its journal half done, then a save that fails before
// it changes anything: the killed save's journal was finished or undone
// first, so the file is the old or the new content, not the journal's.
TEST_F(Detail, ASaveFinishesTheJournalOfAKilledSaveBeforeItsOwn) {
  if (!journal_here()) GTEST_SKIP() << "no user attributes here";
  struct kill_row {
    const char* name;
    call what;
    int nth;
    std::function<bool(const std::string&, std::size_t)> match;
    bool finished;
  };
  const kill_row kills[] = {
      {"before ready", call::fsync, 3, any_call, false},
      {"after ready", call::write, 1, copy_call, true},
  };
  for (const kill_row& k : kills) {
    SCOPED_TRACE(k.name);
    const fs::path p = linked();
    {
      stopped_save killed(p, neu, k.what, k.nth, k.match, true);
      ASSERT_TRUE(killed.reached());
    }
    injector seam;
    seam.add(test::fail(call::fallocate, ENOSPC));
    EXPECT_EQ(try_save(p, records("drei", 500)), test::create_error(p, std::strerror(ENOSPC)));
    EXPECT_TRUE(read_file(p) == (k.finished ? neu : old));
    EXPECT_FALSE(mark_of(p));
    fs::remove(at("link.hof"));
  }
}

// ---------------------------------------------------------------------------
// A save given up before it wrote over an old byte gives back all it took:
// the room it reserved or wrote with zeros, and its mark, on every way in
// place.

TEST_F(Detail, AnInPlaceSaveGivenUpGivesBackWhatItTook) {
  for (const bool journal : {true, false}) {
    for (const bool reserve : {true, false}) {
      SCOPED_TRACE(std::string(journal ? "with" : "without") + " a journal, " +
                   (reserve ? "reserved" : "written with zeros"));
      const fs::path p = linked();
      const struct stat before = stat_of(p);
      injector seam;
      if (!journal) without_journal(seam);
      if (!reserve) seam.add(test::fail(call::fallocate, EOPNOTSUPP).every());
      { uhigh::output_file f(p, neu.size() * 4); }
      const struct stat now = stat_of(p);
      EXPECT_EQ(now.st_size, before.st_size);
      EXPECT_LE(now.st_blocks, before.st_blocks) << "reserved blocks kept";
      EXPECT_TRUE(read_file(p) == old);
      EXPECT_FALSE(mark_of(p));
      fs::remove(at("link.hof"));
    }
  }
}

// ---------------------------------------------------------------------------
// Limits and room.

// Without a journal, where the file system cannot reserve, the part past
// the old end is written before the first old byte: the file is at its
// full size before the content is written.
TEST_F(Detail, WithoutAJournalOrFallocateTheRoomIsWonBeforeTheContent) {
  const fs::path p = linked();
  injector seam;
  without_journal(seam);
  seam.add(test::fail(call::fallocate, EOPNOTSUPP).every());
  std::optional<std::uintmax_t> size_at_content;
  seam.add(test::before_call(call::write, [&](const std::string&) {
             size_at_content = fs::file_size(p);
           }).when(test::of_length(neu.size())));
  save(p, neu);
  ASSERT_TRUE(size_at_content) << "the content was not written at once";
  EXPECT_GE(*size_at_content, neu.size()) << "the content came before the room";
  EXPECT_TRUE(read_file(p) == neu);
}

// The same on a small file system of its own, which runs out of room: the
// save fails while the old records are whole.
TEST_F(Detail, WithoutAJournalOrFallocateAFullDiskLeavesTheOldRecords) {
  if (!root()) GTEST_SKIP() << "mounting needs root";
  const fs::path mnt = at("mnt");
  fs::create_directory(mnt);
  const std::string result = in_child(
      [&]() -> std::string {
        const fs::path p = mnt / "ziel.hof";
        const std::string before = records("alt", 4000);  // 100 kB
        write_file(p, before);
        fs::create_hard_link(p, mnt / "link.hof");
        injector seam;
        without_journal(seam);
        seam.add(test::fail(call::fallocate, EOPNOTSUPP).every());
        const std::string r = try_save(p, records("neu", 80000));  // 2 MB
        if (r != test::create_error(p, std::strerror(ENOSPC))) return "saved, or another error: " + r;
        return read_file(p) == before ? "ok" : "the old records are damaged";
      },
      test::own_tmpfs(mnt, "size=1m"));
  if (result == "setup failed") GTEST_SKIP() << "this run may not mount";
  EXPECT_EQ(result, "ok");
}

// ---------------------------------------------------------------------------
// Run by an unprivileged user.

// A file in a folder that we may enter but not write: saved in place, since
// no temporary file can be made beside it.
TEST_F(Detail, AFileInAFolderWeMayNotWriteIsSavedInPlace) {
  if (!root()) GTEST_SKIP() << "a child that drops to another user needs root";
  const fs::path folder = at("zu"), p = folder / "ziel.hof";
  fs::create_directory(folder);
  write_file(p, old);
  ASSERT_EQ(::chown(p.c_str(), test::nobody, test::nogroup), 0);
  ASSERT_EQ(::chown(folder.c_str(), test::nobody, test::nogroup), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const ino_t before = stat_of(p).st_ino;
  EXPECT_EQ(in_child([&] { return try_save(p, neu); }, test::drop_privileges), "saved");
  EXPECT_EQ(stat_of(p).st_ino, before);
  EXPECT_TRUE(read_file(p) == neu);
}

// A file that we may write but not read carries no journal, which would be
// read back: it is written in place without one.
TEST_F(Detail, AFileWeMayNotReadIsSavedWithoutAJournal) {
  if (!root()) GTEST_SKIP() << "a child that drops to another user needs root";
  const fs::path folder = at("zu"), p = folder / "ziel.hof";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms(0755));
  write_file(p, old);
  ASSERT_EQ(::chown(p.c_str(), stranger, stranger), 0);
  ASSERT_EQ(::chmod(p.c_str(), 0622), 0);
  EXPECT_EQ(in_child([&] { return try_save(p, fewer); }, test::drop_privileges), "saved");
  EXPECT_TRUE(read_file(p) == fewer);
  EXPECT_FALSE(mark_of(p));
}

// Where the file cannot be opened again for reading as well (no /proc), the
// descriptor that the save has is only for writing: no journal, which would
// be read back.
TEST_F(Detail, AFileThatCannotBeOpenedForReadingIsSavedWithoutAJournal) {
  const fs::path p = linked();
  injector seam;
  seam.add(test::fail(call::open, ENOENT).every().when([](const std::string& name, std::size_t) {
    return name.rfind("/proc/self/fd/", 0) == 0;
  }));
  EXPECT_EQ(try_save(p, fewer), "saved");
  EXPECT_GE(seam.fired, 1);
  EXPECT_TRUE(read_file(p) == fewer);
  EXPECT_FALSE(mark_of(p));
}

}  // namespace
