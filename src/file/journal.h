// SPDX-License-Identifier: MIT
// The journal of an in-place save, one protocol for every system; the rule
// that chooses it is in save_rule.h. It makes no system call itself: the
// file and the store of its mark are given to it through the two small
// interfaces below (journal_posix.cpp: the file's descriptor and a user
// extended attribute; journal_win.cpp: the file's handle, and the mark in
// a named stream of the file where its file system has them, NTFS, else in
// the file's own trailer, trailer_marks below).
//
// The layout, for a file of old_size bytes saved with new_size:
//
//   0 .. old_size                 the old content, untouched until "ready"
//   at                            = max(old_size, new_size) rounded up to a page
//   at .. at + header_bytes       the header: a magic and the save's nonce
//   at + header_bytes .. end      the new content, new_size bytes
//
// The mark holds the state ("preparing" or "ready"), the same nonce, the
// three sizes, a checksum of the new content and the file's mode bits; a
// small save's mark holds the content itself instead (the small way, below).
//
// The protocol, each step in this order (enum step below; may_follow() is
// the one place that checks it, for a save and for its recovery alike, so
// that no step is taken before the syncs that must precede it):
//
//   mark "preparing", sync           the mark is on the disk before the file grows
//   header past the old end, sync    the nonce is on the disk before the content grows the file
//     (of the data)
//   room for the copy                reserved, or written with zeros
//   the new content past the header
//   sync (of the data)               the content is on the disk before the mark says so
//   mark "ready", sync               from here on the save is finished, now or by the next one
//   copy the content to the start
//   sync (of the data)               the copy is on the disk before the journal is cut off
//   cut the file to new_size, sync   the cut is on the disk before the mark goes
//     (of the data)
//   clear the mark
//
// A sync of the data (file::sync_data, fdatasync on Linux) makes the bytes
// written and the file's size durable, and the room reserved for them, but
// not the file's other metadata, its mark among them. It is enough
// wherever only bytes and the size changed since the last sync and the
// mark it protects was synced before: the header and the content grow the
// file past a "preparing" mark already on the disk, the copy writes within
// a file whose "ready" mark is on the disk, and the cuts change its size
// alone. The two syncs after a change of the mark stay full ones: a mark
// that the disk lacks cannot protect the growth or the copy that follow.
// The same order holds when recovery copies or cuts (copy_and_cut,
// cut_back). The power-cut simulator (tests/crash_sim.h) replays a sync of
// the data as just that, its bytes and size durable and no attribute.
//
// Before "ready", an interrupted save is undone: the file is cut back to
// old_size (never below it, and never growing the file), synced, and the
// mark cleared. From "ready" on it is finished: the copy and the
// rest are made again. A mark is acted on only where it provably belongs to
// the file as it is now (examine()): its sizes agree with each other and
// with the file's, the header at `at` carries its nonce, and the content
// that it would copy has its checksum. Any other mark is not ours, or no
// longer ours (a backup restored with cp keeps the file and its mark): it
// is dropped and the content left as it is.
//
// The small way. Where the mark store can carry content (an extended
// attribute on Linux; not a named stream's slot nor a trailer, whose 64
// bytes cannot) and the new content is at most max_carried_content bytes,
// the mark itself carries it, and there is no header, no growth, no room
// won and no copy (steps mark_with_content .. sync_small_clear):
//
//   mark "ready with content", sync  the nonce, the old and new sizes, the
//     (in full: an attribute)        content's checksum and the content, on
//                                    the disk before the file's first byte
//                                    changes
//   write the content at 0
//   cut the file to new_size
//   sync (of the data)               the content and its size on the disk
//                                    before the mark goes
//   clear the mark, sync             so that no power cut brings the mark
//     (in full: an attribute)        back over a file that another
//                                    program changed after the save
//
// A power cut leaves one of these, each of which loads as the old or the
// new content, whole: no mark on the disk (the file untouched: the old
// content); the mark, and the file anywhere between the old content and
// the new (some of the write, the cut or neither on the disk; its size the
// old one or the new one, as the write and the cut leave no other): the
// next load or save writes the content from the mark again, cuts and
// syncs, then clears it; the mark and the file holding exactly its content (size
// and checksum): stale, cleared; no mark and the new content (the removal
// reached the disk, which it does only after the sync of the data). The
// removal is synced, unlike the journal's above: a mark with content cannot
// tell a file that its save left half written from one that another
// program, heedless of the lock, wrote after the save at the same size, and
// would write its content over the latter; once the removal is on the
// disk, no power cut brings the mark back over such a change. A store that refuses a value so long
// (E2BIG, ENOSPC, ERANGE: the attributes' block too full) leaves no mark,
// and the save takes the journal's way above from its start.
//
// The mark's bytes are a stranger's as much as the file's: such a mark is
// used only where its content has the size and the checksum that it gives,
// no more than max_carried_content bytes, in the one state that carries
// content, on a store that can carry it, over a file of the old size or the
// new one that the mark gives (any other is not ours: changed since, by
// someone else, and left as it is). Recovery then writes that content
// and sets the size, nothing else: what such a writer could do to the file
// himself.
//
// Whoever may write the file may also write its mark, its header and its
// content: none of the journal is a secret. So nothing a recovery does may
// reach further than such a writer could himself: it cuts the file back or
// writes the new content over the old, and never changes the file's mode.
// The mark's mode bits are there for a reader's eye, and no recovery acts
// on them; set-ID bits that an interrupted save's writes took away stay
// lost.
//
// An undo needs the header: a "preparing" mark is undone only where the
// header at `at` carries its nonce. A file grown past the old end with
// zeros alone, as a grown size whose bytes never reached the disk could
// leave it, cannot be told from a file whose last records are empty ones
// (a name of no bytes and no points is a valid entry): there the mark is
// dropped and the zeros stay, loading as empty entries, rather than cut
// records of the file's own without proof. Linux's file systems in their
// default modes (ext4 with data=ordered, XFS, Btrfs) put a grown size on
// the disk only with its bytes. NTFS may not (its valid data length): on
// Windows the mark lies in a named stream beside the content, stored and
// flushed before the file grows, and there zeros between the old end and
// the header are taken as the save's own, as are those before a mark in the
// file's trailer, which is proven by where it lies (Windows, where the file
// system has no named streams). The two ways part where the proof is
// impossible: on Linux such zeros come only from a forged or stale mark, so
// they stay; on NTFS a power cut leaves them, and a writer who forged a mark
// could cut off only zeros, which he could cut himself (no recovery changes
// a file's attributes or ACL).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace uhigh::journal {

inline constexpr std::uint64_t page = 4096;
inline constexpr std::uint64_t header_bytes = page;  // so that the content starts on a page
// The longest mark of ours; a longer value is not ours.
inline constexpr std::size_t max_mark_bytes = 64;
// The most new content that a mark carries itself (the small way, below),
// and the longest such mark: far within the one block of attributes that
// ext4 gives a file, beside the file's own.
inline constexpr std::uint64_t max_carried_content = 2048;
inline constexpr std::size_t carrying_mark_head_bytes = 8 + 1 + 16 + 8 + 8 + 8 + 4;
inline constexpr std::size_t max_carrying_mark_bytes = carrying_mark_head_bytes + max_carried_content;

// The file under the journal, as the system gives it. Every call returns an
// empty error_code when it succeeded.
class file {
 public:
  virtual std::error_code size(std::uint64_t& bytes) = 0;
  // Reads all of buf at offset at; a file that ends before is an error.
  virtual std::error_code read(std::uint64_t at, std::span<char> buf) = 0;
  virtual std::error_code write(std::uint64_t at, std::span<const char> buf) = 0;
  // Copies n bytes from one offset to a lower one, front to back; the
  // ranges do not overlap.
  virtual std::error_code copy_down(std::uint64_t from, std::uint64_t to, std::uint64_t n) = 0;
  // Wins the room for the bytes from old_size to end before they are
  // written: reserved where the file system can, else written with zeros.
  virtual std::error_code reserve(std::uint64_t old_size, std::uint64_t end) = 0;
  virtual std::error_code set_size(std::uint64_t bytes) = 0;
  // Makes what was written, the size and the mark durable.
  virtual std::error_code sync() = 0;
  // Makes what was written and the size durable, not necessarily the mark
  // or any other attribute of the file: where a system has no cheaper sync
  // for that, its sync().
  virtual std::error_code sync_data() { return sync(); }

 protected:
  ~file() = default;
};

// The file under the journal as a system opens it, by its handle (a
// descriptor on POSIX, a HANDLE on Windows): declared once, for both, each
// system's members in its own journal_<system>.cpp.
template <class Handle>
class system_file final : public file {
 public:
  explicit system_file(Handle h) : h_(h) {}

  std::error_code size(std::uint64_t& bytes) override;
  std::error_code read(std::uint64_t at, std::span<char> buf) override;
  std::error_code write(std::uint64_t at, std::span<const char> buf) override;
  std::error_code copy_down(std::uint64_t from, std::uint64_t to, std::uint64_t n) override;
  // Where the file system cannot reserve room (Windows, whose trailer mark
  // already gave the file its full size), the zeros are written.
  std::error_code reserve(std::uint64_t old_size, std::uint64_t end) override;
  std::error_code set_size(std::uint64_t bytes) override;
  std::error_code sync() override;
  std::error_code sync_data() override;

 private:
  Handle h_;
  // Where the bytes written since the last hint to start writing them back
  // begin, on a system that takes such hints (Linux).
  std::optional<std::uint64_t> unhinted_from_;
};

// Where the mark is kept: a user extended attribute on Linux; on Windows a
// named stream of the file (journal_win.h) or, where the file system has
// none, a trailer in the file itself (trailer_marks below); behind the same
// calls.
class mark_store {
 public:
  // The mark's bytes, or none; a value longer than max_mark_bytes may be
  // given back cut, with too_long set.
  virtual std::error_code load(std::optional<std::string>& bytes, bool& too_long) = 0;
  virtual std::error_code store(std::span<const char> bytes) = 0;
  // Removes the mark; one that is not there is no error.
  virtual std::error_code remove() = 0;
  // Whether a mark may carry the new content itself (the small way): a
  // mark of up to max_carrying_mark_bytes, which load() then gives back
  // whole. Not a named stream's slot nor a trailer (Windows).
  virtual bool carries_content() const { return false; }
  // Whether the mark lies in the file itself, in its trailer: storing it
  // then gives the file its full size at once, and cutting the file removes
  // it.
  virtual bool in_file() const { return false; }
  // Whether zeros between the old end and the header count as the save's
  // own, so that a "preparing" mark is undone without its header: for a
  // mark in the trailer, and for one in a named stream beside the content
  // on a file system that may put a grown size on the disk before its bytes
  // (NTFS). Not for an extended attribute on Linux (below).
  virtual bool zeros_prove() const { return in_file(); }

 protected:
  ~mark_store() = default;
};

// ready_with_content: the small way's only state, the mark carrying the
// new content itself.
enum class state : std::uint8_t { preparing = 1, ready = 2, ready_with_content = 3 };

struct mark {
  state now = state::preparing;
  std::array<std::uint8_t, 16> nonce{};
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  std::uint64_t at = 0;        // where the header starts; the content follows it
  std::uint64_t checksum = 0;  // of the new content, once ready
  std::uint32_t mode = 0;      // the file's mode bits before the save; no recovery acts on them
  std::string content;         // ready_with_content: the new content, new_size bytes of checksum

  bool carrying() const { return now == state::ready_with_content; }

  std::uint64_t content_at() const { return at + header_bytes; }
  std::uint64_t end() const { return content_at() + new_size; }
};

// A mark kept in the file itself lies in a slot of trailer_bytes at
// trailer_at(), past the journal's end, at a multiple of its size: no page
// boundary cuts it, so a write of it is never torn, and the file then ends
// with it.
inline constexpr std::uint64_t trailer_bytes = max_mark_bytes;

// The mark in a slot of trailer_bytes: its bytes, the slot's zeros past it
// left out; a slot with anything else past the mark whole, so that it
// decodes as none; none where the slot does not begin with a mark's magic.
std::optional<std::string> mark_in_slot(std::span<const char> slot);

// Where the header of a save of old_size bytes over new_size starts.
std::uint64_t header_at(std::uint64_t old_size, std::uint64_t new_size);
// The furthest byte such a save writes.
std::uint64_t furthest_byte(std::uint64_t old_size, std::uint64_t new_size);

// Where the trailer of a save of m lies, and the file's size with it.
std::uint64_t trailer_at(const mark& m);
std::uint64_t trailer_end(const mark& m);

std::string encode(const mark& m);
// The mark, if the bytes are one of ours whose sizes agree with each other
// (and, for one that carries the content, whose content has its size, its
// checksum and no more than max_carried_content bytes).
std::optional<mark> decode(std::span<const char> bytes);
// The header that a mark's save writes at its `at`.
std::array<char, header_bytes> header_of(const mark& m);

// A checksum of content, computed as it comes: not cryptographic, it tells a
// journal's content from any other (a backup, a half-written copy).
class checksum {
 public:
  void add(std::span<const char> bytes);
  std::uint64_t value() const;

 private:
  void add_stripes(const char* p, std::size_t stripes);

  std::array<std::uint64_t, 4> lanes_ = {0x9E3779B185EBCA87u, 0xC2B2AE3D27D4EB4Fu, 0x165667B19E3779F9u,
                                         0x85EBCA77C2B2AE63u};
  std::array<char, 32> pending_{};
  std::size_t pending_bytes_ = 0;
  std::uint64_t total_ = 0;
};

// The steps of the protocol, in their order.
enum class step : std::uint8_t {
  begun,
  mark_preparing,
  sync_mark,
  write_header,
  sync_header,
  reserve_room,
  write_content,
  sync_content,
  mark_ready,
  sync_ready,
  copy_to_start,
  sync_copy,
  cut_to_new_size,
  sync_cut,
  clear_mark,
  // Undoing, from any step before the copy.
  cut_to_old_size,
  sync_undo,
  clear_undone_mark,
  // Where the recovery of a "ready" mark enters: at the copy.
  found_ready,
  // The small way: the mark with the content, its sync, the content
  // written at the start, the cut, their sync, the mark cleared and that
  // synced.
  mark_with_content,
  sync_mark_with_content,
  write_at_start,
  cut_small,
  sync_small,
  clear_small_mark,
  sync_small_clear,
  // Undoing it before the content's write: the mark cleared.
  drop_unused_mark,
  // Where the recovery of a mark with the content enters: at the write.
  found_with_content,
};

// Whether step `next` may follow step `last`: the steps in the order above,
// the content written again and again, undoing from any step before the
// copy, the recovery of a ready mark entering at the copy. The one place
// where the order of the syncs is checked.
bool may_follow(step last, step next);

// The steps taken so far. take() makes the next one, if it is its turn:
// only after the step before it succeeded, except that undoing may follow a
// step that failed.
class steps {
 public:
  explicit steps(step first) : last_(first) {}

  template <class Step>
  std::error_code take(step next, Step&& make) {
    if (!may_follow(last_, next) ||
        (!done_ && next != step::cut_to_old_size && next != step::drop_unused_mark)) {
      return std::make_error_code(std::errc::invalid_argument);
    }
    last_ = next;
    done_ = false;
    const std::error_code e = make();
    done_ = !e;
    return e;
  }
  // The last step taken, and whether it succeeded.
  step last() const { return last_; }
  bool done() const { return done_; }

 private:
  step last_;
  bool done_ = true;
};

// Copies n bytes of f from one offset to a lower one, front to back, in
// blocks of at most 1 MiB read and written again: for a system, or a file
// system, that cannot copy within a file itself.
std::error_code copy_down_in_blocks(file& f, std::uint64_t from, std::uint64_t to, std::uint64_t n);

// The end of a save from "ready" on: copy the content to the start, sync,
// cut the file to the new size, sync, clear the mark.
std::error_code copy_and_cut(file& f, mark_store& marks, const mark& m, steps& order);
// Undoing before the copy: cut the file back to the old size, sync, clear
// the mark.
std::error_code cut_back(file& f, mark_store& marks, const mark& m, steps& order);
// The end of a small save from its mark on: write the content at the start,
// cut the file to it, sync the data, clear the mark.
std::error_code write_and_cut(file& f, mark_store& marks, const mark& m, steps& order);

// One in-place save through the journal: prepare(), write() for the new
// content, make_ready() and finish_copy(); undo() gives the old content back
// before the copy. Each checks that it comes in its turn.
class writer {
 public:
  // nonce: 16 random bytes, new for every save.
  writer(file& f, mark_store& marks, std::uint64_t old_size, std::uint64_t new_size,
         const std::array<std::uint8_t, 16>& nonce, std::uint32_t mode);
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;

  // Marks the file, writes the header past the old end and wins the room.
  std::error_code prepare();
  // Writes the next bytes of the new content past the header; no more than
  // the new size announced.
  std::error_code write(std::span<const char> bytes);
  // Syncs the content and marks it ready, with its checksum: from here on
  // the save is finished, now or by the next load or save. All the bytes
  // announced must have been written.
  std::error_code make_ready();
  // Copies the content to the start and cuts the file to it.
  std::error_code finish_copy();
  // Before the copy: cuts the file back to its old size and clears the mark.
  std::error_code undo();

  // Whether the file is still as this save left it, for a save to prove
  // before "ready", before the copy and before it reports success: until
  // the copy, the mark is this save's own, the file reaches the content's
  // end and the header is there; once the mark is cleared, there is none
  // and the file has the new size. Someone who ignored the lock (or a lock
  // that was lost) shows here, and the save then fails instead of copying
  // a changed journal down or reporting success.
  std::error_code prove(bool& proven);

  // The last step taken, and whether it succeeded.
  const steps& taken() const { return order_; }
  // Whether the mark says "ready" on the disk: the save is then finished,
  // now or by the next load or save.
  bool ready() const;
  // Whether this save takes the small way: its mark carries the content.
  bool small() const { return small_; }
  const mark& marked() const { return mark_; }

 private:
  // The small way's content, kept until make_ready() stores it in the mark;
  // on a mark store that refuses so long a value, the journal's way then.
  std::error_code store_carrying();
  std::error_code fall_back_to_journal();

  file& file_;
  mark_store& marks_;
  mark mark_;
  std::uint64_t written_ = 0;
  checksum sum_;
  steps order_{step::begun};
  bool small_ = false;
};

// The stages of a save's in-place step with the journal, on every system
// (save_posix.h, save_win.h): opened; prepared, the journal begun; writing
// the new content; finished, copied to the start; undone, cut back before
// "ready"; left_for_recovery, a failure after "ready" that the next load or
// save finishes; lost, the file changed behind the save's back (by someone
// who ignored the lock) and left as it is.
enum class step_stage : std::uint8_t { opened, prepared, writing, finished, undone, left_for_recovery, lost };

// The mark in the file's trailer, over the file itself: the last
// trailer_bytes of a file whose size is a multiple of them, where they begin
// with the mark's magic. A mark is stored at the trailer_at() its own sizes
// give. Removing one does nothing to the file: the cut before it took ours
// away, and a mark that is not ours is the content's own bytes.
class trailer_marks final : public mark_store {
 public:
  explicit trailer_marks(file& f) : file_(f) {}

  std::error_code load(std::optional<std::string>& bytes, bool& too_long) override;
  std::error_code store(std::span<const char> bytes) override;
  std::error_code remove() override { return {}; }
  bool in_file() const override { return true; }

 private:
  file& file_;
};

// What a mark found on a file means.
enum class finding : std::uint8_t {
  none,      // no mark
  not_ours,  // a mark that does not belong to the content as it is: dropped
  stale,     // ours, with nothing left to do (not grown yet, or finished): cleared
  undo,      // ours, before "ready", with the file grown: cut back to the old size
  finish,    // ours, ready: the copy made again
};

struct examined {
  finding what = finding::none;
  mark m;
};

// Looks at the mark and the file without changing either.
std::error_code examine(file& f, mark_store& marks, examined& result);

// Does what examine found: drops a mark that is not ours, clears a stale
// one, undoes or finishes a save.
std::error_code act_on(file& f, mark_store& marks, const examined& e);

}  // namespace uhigh::journal
