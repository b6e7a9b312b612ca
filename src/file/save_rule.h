// SPDX-License-Identifier: MIT
// How a save reaches the disk: one rule for every system, a pure function of
// what is known about the target and its folder. This comment is the rule's
// one statement; docs/library.md explains it for users, and the code of each
// way points here.
//
// The facts come from the opened file itself, never from an earlier look at
// its name, and are gathered once, before anything is written, once the
// file is held and the path is proven to name it still, with a name at all
// (POSIX: save_facts_posix.cpp; where another save replaced it in between,
// they are gathered again); decide() then runs once, and the way it gives is
// carried out by its own steps (POSIX: save_replace_posix.cpp,
// save_in_place_posix.cpp, save_stream_posix.cpp).
//
// Replace. A save replaces the file as a whole, through a temporary file in
// the same folder and a rename, only where that loses nothing: when the path
// does not exist yet, or names a regular file with one link, whose owner and
// group the new file has or can be given, whose mode, extended attributes
// (its ACL among them) and file flags can be copied, that is not mounted on
// its own, in a folder that lets us create and rename. Then a crash or a
// kill at any moment leaves the old file or the new one, complete. A
// temporary file that cannot be made is an error, never a reason to write in
// place: only these facts choose the way. Whether the owner, the mode, the
// attributes and the flags can be copied shows for certain only when they
// are copied to the temporary file, before a byte of content is written:
// where they cannot, the save takes the decision's fallback, in place.
// Windows cannot ask beforehand whether the folder lets us create (it has
// no such fact) nor whether ReplaceFileW will take the file: the first shows
// as a refused access when the temporary file is made, the second when the
// complete file is put in place, and both are these facts found late, which
// take the same fallback (win/save_win.h).
//
// In place. Every other regular file is overwritten in place, under the
// lock: a hard link keeps sharing its content, a file keeps its owner,
// group, mode (the set-user-ID and set-group-ID bits too), ACL, attributes
// and flags, a shared score file in a folder that we may not write can
// still be saved, a file mounted on its own stays mounted. Every limit is
// checked and all the room is won before the first old byte is written
// over, so a failure until then changes nothing.
//
// With a journal. Where the file can carry our journal's mark (a user
// extended attribute on Linux), the new content is first written past the
// old end and synced, then copied to the start (the protocol: journal.h): a
// kill or a crash at any moment leaves the old or the new content,
// complete, as the next load or save finds it. A file made through a link
// to nothing that turns out unable to carry the mark takes the fallback,
// without one, before anything is written.
//
// Without a journal (a file system without user extended attributes, a
// file that we may write but not read), the new content is written from the
// start, cut and synced, and a kill can leave it part new and part old.
//
// A FIFO or a device is only written: never truncated, created or renamed.
// A folder, a socket and an immutable or append-only file are refused.
//
// A symbolic link is followed only where the kernel's protected_symlinks
// rule would follow it, whatever the system is set to: in a sticky folder
// that everyone may write, only a link that is ours or the folder owner's.
// The rule decides on the path's last link; every other link on the way (in
// the folders of the path, and each link that a link points to) is judged
// by the same rule as the path is walked (POSIX: posix_io.h,
// open_following_safe_links).
// A link that points to nothing is never followed to create a file in a
// folder that others may write.
#pragma once

#include <cstdint>

namespace uhigh::save {

// What a path names once it has been opened (through a link where the link
// is followed).
enum class kind : std::uint8_t { missing, regular, fifo, device, folder, socket };

// The way a save goes.
enum class way : std::uint8_t {
  replace,           // temporary file, then rename (or link, for a new file)
  in_place_journal,  // overwritten from the start, after a journal past the end
  in_place,          // overwritten from the start, no journal
  stream,            // only written: a FIFO or a device
  refuse,
};

// Why a save is refused.
enum class refusal : std::uint8_t {
  none,
  folder,          // the path is a folder
  socket,          // the path is a socket
  untrusted_link,  // a link in a sticky, shared folder that is neither ours nor the folder owner's
  dangling_link,   // a link to nothing in a folder that others may write
  fixed_flags,     // the file is immutable or append-only
};

// The facts about a target. Each defaults to what loses nothing and refuses
// nothing, so that a system that cannot know a fact leaves it as it is.
struct facts {
  kind target = kind::missing;

  // The path is a symbolic link; the rest describes what it points to.
  bool link = false;
  // The link is ours, or the owner of its folder owns it.
  bool link_trusted = true;
  // The link's folder is sticky and everyone may write in it.
  bool folder_sticky_shared = false;
  // Users other than us may create files in the link's (or file's) folder.
  bool folder_shared = false;

  std::uint64_t links = 1;      // hard links of the file
  bool owner_kept = true;       // a new file has, or can be given, its owner and group
  bool mode_kept = true;        // its mode bits, set-user-ID and set-group-ID among them
  bool attributes_kept = true;  // its extended attributes and ACL, if any, can be copied
  bool flags_kept = true;       // its file flags (chattr), if any, can be copied
  bool flags_fixed = false;     // it is immutable or append-only
  bool own_mount = false;       // it is mounted on its own (a bind mount)

  bool folder_writable = true;   // we may create, rename and remove names in the folder
  bool rename_allowed = true;    // nothing else stops a rename over it (a sticky folder, say)
  bool journal_possible = true;  // the file can carry our journal mark
};

struct decision {
  way how = way::replace;
  // The way taken instead where the chosen one finds, before a byte of
  // content is written, that it cannot keep what the facts promised: a
  // replacing file that cannot be given the old one's owner, mode,
  // attributes or flags goes in place; a file made through a link to
  // nothing that cannot carry the journal's mark goes without one. On
  // Windows, where a folder that may not be written and a file that
  // ReplaceFileW refuses show only when the replacement is carried out (a
  // temporary file that cannot be made there, a refused ReplaceFileW), the
  // same fallback takes the save in place (win/save_win.h). refuse where
  // there is none.
  way fallback = way::refuse;
  refusal why = refusal::none;
};

// Whether a symbolic link with these facts is followed at all: the question
// that must be answered before anything is opened through it.
bool follows_link(const facts& f);

// The way a save of a target with these facts goes.
decision decide(const facts& f);

}  // namespace uhigh::save
