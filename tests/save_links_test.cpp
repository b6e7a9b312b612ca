// SPDX-License-Identifier: MIT
// Links on the way to the file: followed only where the kernel's
// protected_symlinks would follow them, link by link; a link swapped in
// before or after it was judged; a file made through a dangling link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child.h"
#include "expect.h"
#include "file/file_stream.h"
#include "file/journal.h"
#include "records.h"
#include "save_cases.h"
#include "save_seam.h"
#include "support.h"
#include "targets.h"
#include "uHigh.h"

namespace {

namespace fs = std::filesystem;
using test::call;
using test::in_child;
using test::injector;
using test::read_file;
using test::records;
using test::root;
using test::stat_of;
using test::stranger;
using test::target;
using test::try_save;
using test::write_file;

class Save : public test::save_case {};
class Detail : public test::save_case {};

// ---------------------------------------------------------------------------
// Links: followed only where the kernel's protected_symlinks rule would,
// whatever the system is set to; never to create a file in a shared folder.

struct link_row {
  const char* name;
  mode_t folder_mode;
  uid_t folder_owner;  // 0: ours
  uid_t link_owner;
  bool dangling;
  bool followed;
};

const link_row link_rows[] = {
    {"StrangersLinkInStickyFolder", 01777, 0, stranger, false, false},
    {"StrangersDanglingLinkInStickyFolder", 01777, 0, stranger, true, false},
    {"OurLinkInStickyFolder", 01777, 0, 0, false, true},
    {"FolderOwnersLinkInStickyFolder", 01777, stranger, stranger, false, true},
    {"OurDanglingLinkInStickyFolder", 01777, 0, 0, true, false},
    {"OurDanglingLinkInSharedFolder", 0777, 0, 0, true, false},
    {"OurDanglingLinkInOurFolder", 0755, 0, 0, true, true},
    {"StrangersLinkInOpenFolder", 0777, 0, stranger, false, true},
    // Sticky, but others may not write in it: the kernel's rule does not
    // apply.
    {"StrangersLinkInStickyFolderOthersMayNotWrite", 01775, 0, stranger, false, true},
    // Others than us may create a file there: the group, or the folder's
    // owner.
    {"OurDanglingLinkInGroupWritableFolder", 0775, 0, 0, true, false},
    {"OurDanglingLinkInAStrangersFolder", 0755, stranger, 0, true, false},
};

class Links : public Save, public ::testing::WithParamInterface<link_row> {};

TEST_P(Links, AreFollowedOnlyWhereTheKernelWould) {
  const link_row& r = GetParam();
  if (!root()) GTEST_SKIP() << "links and folders of another user need root";
  const fs::path shared = at("geteilt"), elsewhere = at("anderswo");
  fs::create_directory(shared);
  fs::create_directory(elsewhere);
  ASSERT_EQ(::chown(shared.c_str(), r.folder_owner, r.folder_owner), 0);
  ASSERT_EQ(::chmod(shared.c_str(), r.folder_mode), 0);
  const fs::path victim = elsewhere / "opfer";
  if (!r.dangling) write_file(victim, old);
  const fs::path p = shared / "scores.dat";
  fs::create_symlink(victim, p);
  ASSERT_EQ(::lchown(p.c_str(), r.link_owner, r.link_owner), 0);

  const std::string result = try_save(p, neu);
  if (r.followed) {
    EXPECT_EQ(result, "saved");
    EXPECT_EQ(read_file(victim), neu);
  } else {
    EXPECT_EQ(result, test::create_error(p, std::strerror(EACCES)));
    if (r.dangling) {
      EXPECT_FALSE(fs::exists(victim));
    } else {
      EXPECT_EQ(read_file(victim), old);
    }
  }
  EXPECT_TRUE(fs::is_symlink(p));
  EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()),
            r.dangling && !r.followed ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Planted, Links, ::testing::ValuesIn(link_rows), test::row_name());

// Every link on the way, not only the first: chains of links, links as
// folders of the path, in sticky folders everyone may write, owned by root
// or by the follower. The victim, who owns the file, saves or loads as an
// unprivileged user; the stranger planted some of the links.

enum class who : unsigned char { victim, stranger, root };

struct planted {
  const char* name;  // in the sticky folder
  who owner;
  const char* target;  // "@" stands for the victim's folder
};

struct chain_row {
  const char* name;
  who folder_owner;
  std::vector<planted> links;
  const char* path;  // in the sticky folder
  bool loads;        // else it saves
  bool followed;
};

const chain_row chain_rows[] = {
    {"TwoLinksTheSecondAStrangers",
     who::root,
     {{"v1", who::victim, "c"}, {"c", who::stranger, "@/ziel"}},
     "v1",
     false,
     false},
    {"TwoLinksBothOurs",
     who::root,
     {{"v1", who::victim, "v2"}, {"v2", who::victim, "@/ziel"}},
     "v1",
     false,
     true},
    {"ThreeLinksTheThirdAStrangers",
     who::root,
     {{"v1", who::victim, "v2"}, {"v2", who::victim, "c"}, {"c", who::stranger, "@/ziel"}},
     "v1",
     false,
     false},
    {"ThreeLinksOursAndTheFolderOwners",
     who::root,
     {{"v1", who::victim, "r2"}, {"r2", who::root, "v3"}, {"v3", who::victim, "@/ziel"}},
     "v1",
     false,
     true},
    {"AStrangersLinkAsAFolder", who::root, {{"d", who::stranger, "@"}}, "d/ziel", false, false},
    {"OurLinkAsAFolder", who::root, {{"d", who::victim, "@"}}, "d/ziel", false, true},
    {"ALinkToAStrangersLinkToAFolder",
     who::root,
     {{"d1", who::victim, "d2"}, {"d2", who::stranger, "@"}},
     "d1/ziel",
     false,
     false},
    {"ALinkToOurLinkToAFolder",
     who::root,
     {{"d1", who::victim, "d2"}, {"d2", who::victim, "@"}},
     "d1/ziel",
     false,
     true},
    {"TheFollowersFolderAStrangersSecondLink",
     who::victim,
     {{"v1", who::victim, "c"}, {"c", who::stranger, "@/ziel"}},
     "v1",
     false,
     false},
    {"AStrangersFolderItsOwnersSecondLink",
     who::stranger,
     {{"v1", who::victim, "c"}, {"c", who::stranger, "@/ziel"}},
     "v1",
     false,
     true},
    {"LoadThroughTwoLinksTheSecondAStrangers",
     who::root,
     {{"v1", who::victim, "c"}, {"c", who::stranger, "@/ziel"}},
     "v1",
     true,
     false},
    {"LoadThroughAStrangersLinkAsAFolder", who::root, {{"d", who::stranger, "@"}}, "d/ziel", true, false},
    {"LoadThroughOurLinkToOurLinkToAFolder",
     who::root,
     {{"d1", who::victim, "d2"}, {"d2", who::victim, "@"}},
     "d1/ziel",
     true,
     true},
};

uid_t uid_of(who w) { return w == who::victim ? test::nobody : w == who::stranger ? stranger : 0; }

class LinkChains : public Save, public ::testing::WithParamInterface<chain_row> {};

TEST_P(LinkChains, AreFollowedOnlyWhereTheKernelWouldFollowEachLink) {
  const chain_row& r = GetParam();
  if (!root()) GTEST_SKIP() << "links and folders of other users need root";
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const fs::path sticky = at("geteilt"), victims = at("opfer");
  fs::create_directory(sticky);
  fs::create_directory(victims);
  ASSERT_EQ(::chown(sticky.c_str(), uid_of(r.folder_owner), uid_of(r.folder_owner)), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(::chown(victims.c_str(), test::nobody, test::nogroup), 0);
  const fs::path file = victims / "ziel";
  write_file(file, old);
  ASSERT_EQ(::chown(file.c_str(), test::nobody, test::nogroup), 0);
  for (const planted& l : r.links) {
    std::string target = l.target;
    if (target.front() == '@') target = victims.string() + target.substr(1);
    const fs::path link = sticky / l.name;
    fs::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), uid_of(l.owner), uid_of(l.owner)), 0);
  }
  const fs::path p = sticky / r.path;
  const std::string result = in_child(
      [&] {
        if (!r.loads) return try_save(p, neu);
        tHighscore h;
        h.laden(p);
        return std::to_string(h.size()) + " entries";
      },
      test::drop_privileges);
  if (r.followed) {
    EXPECT_EQ(result, r.loads ? "300 entries" : "saved");
    EXPECT_TRUE(read_file(file) == (r.loads ? old : neu));
  } else {
    EXPECT_EQ(result, r.loads ? test::open_error(p, std::strerror(EACCES))
                              : test::create_error(p, std::strerror(EACCES)));
    EXPECT_TRUE(read_file(file) == old);
  }
}

INSTANTIATE_TEST_SUITE_P(Planted, LinkChains, ::testing::ValuesIn(chain_rows), test::row_name());

// A kernel without openat2 (or a filter that forbids it): the first open of
// a save (its folder's) and of a load (the file's) fails so, and the path is
// walked one component at a time instead.
TEST_F(Save, WithoutOpenat2ThePathIsWalked) {
  const fs::path p = at("ziel.hof");
  write_file(p, old);
  for (const int err : {ENOSYS, EPERM}) {
    {
      injector seam;
      seam.add(test::fail(call::open, err));
      EXPECT_EQ(try_save(p, neu), "saved");
      EXPECT_EQ(seam.fired, 1);
    }
    EXPECT_TRUE(read_file(p) == neu);
    injector seam;
    seam.add(test::fail(call::open, err));
    tHighscore h;
    h.laden(p);
    EXPECT_EQ(h.size(), 2000u);
    write_file(p, old);
  }
}

// A link put in the file's place just before it is opened is judged as a
// link, not written through as the file it replaced.
TEST_F(Save, ALinkSwappedInBeforeTheOpenIsJudgedAsALink) {
  if (!root()) GTEST_SKIP() << "a link of another user needs root";
  const fs::path shared = at("geteilt");
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const fs::path victim = at("opfer"), p = shared / "scores.dat";
  write_file(victim, old);
  write_file(p, old);
  injector seam;
  seam.add(test::before_call(call::open, [&](const std::string&) {
             fs::remove(p);
             fs::create_symlink(victim, p);
             (void)!::lchown(p.c_str(), stranger, stranger);
           }).when(test::named<std::string>("scores.dat")));
  EXPECT_EQ(try_save(p, neu), test::create_error(p, std::strerror(EACCES)));
  EXPECT_EQ(read_file(victim), old);
}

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

// A file made through a dangling link, with something else done just
// before the create: the link swapped for one to another missing file, a
// FIFO made where it points, the file made there and held by another.
// The save refuses, writes no record anywhere, and leaves what it found.
enum class meanwhile { link_swapped, fifo_made, holder_taken };

struct dangling_row {
  const char* name;
  meanwhile what;
  int err;  // the save's error; 0 for "in use"
};

const dangling_row dangling_rows[] = {
    {"LinkSwapped", meanwhile::link_swapped, ELOOP},
    {"FifoMade", meanwhile::fifo_made, EEXIST},
    {"HolderTaken", meanwhile::holder_taken, 0},
};

class RaceAtTheCreate : public test::save_case, public ::testing::WithParamInterface<dangling_row> {};

TEST_P(RaceAtTheCreate, ThroughADanglingLinkIsRefused) {
  const dangling_row& r = GetParam();
  const fs::path folder = at("unser"), elsewhere = at("anderswo");
  fs::create_directory(folder);
  fs::create_directory(elsewhere);
  const fs::path p = folder / "ziel.hof", made = elsewhere / "ziel.hof", other = elsewhere / "anderes.hof";
  fs::create_symlink(made, p);
  int holder = -1;
  injector seam;
  seam.add(test::before_call(call::open, [&](const std::string&) {
             switch (r.what) {
               case meanwhile::link_swapped:
                 fs::create_symlink(other, folder / "neuer-link");
                 fs::rename(folder / "neuer-link", p);
                 break;
               case meanwhile::fifo_made:
                 ::mkfifo(made.c_str(), 0600);
                 break;
               case meanwhile::holder_taken: {
                 holder = ::open(made.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                 struct flock l {};
                 l.l_type = F_WRLCK;
                 l.l_whence = SEEK_SET;
                 ::fcntl(holder, F_OFD_SETLK, &l);
                 break;
               }
             }
           }).when([](const std::string& name, const test::asked& a) {
    return name == "ziel.hof" && (a.flags & O_CREAT) == O_CREAT;
  }));
  const std::string result = try_save(p, neu);
  EXPECT_EQ(seam.fired, 1) << "no create through the link";
  EXPECT_EQ(result, test::create_error(p, r.err != 0 ? std::strerror(r.err) : expect::text(expect::in_use)));
  for (const fs::path& f : {made, other}) {
    if (fs::is_regular_file(f)) {
      EXPECT_EQ(fs::file_size(f), 0u) << f << " got records";
    }
  }
  if (r.what == meanwhile::fifo_made) {
    EXPECT_TRUE(fs::is_fifo(made));
  }
  if (holder >= 0) ::close(holder);
}

INSTANTIATE_TEST_SUITE_P(Meanwhile, RaceAtTheCreate, ::testing::ValuesIn(dangling_rows), test::row_name{});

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
           }).when([](const std::string& name, const test::asked& a) {
    return name == "ziel.hof" && (a.flags & O_PATH) == O_PATH;
  }));
  EXPECT_EQ(try_save(p, neu), test::create_error(p, std::strerror(ELOOP)));
  EXPECT_EQ(seam.fired, 1);
  EXPECT_TRUE(read_file(first) == old);
  EXPECT_TRUE(read_file(second) == old);
}

}  // namespace
