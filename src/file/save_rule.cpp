// SPDX-License-Identifier: MIT
// The save rule (see save_rule.h).
#include "file/save_rule.h"

namespace uhigh::save {

bool follows_link(const facts& f) { return !f.link || !f.folder_sticky_shared || f.link_trusted; }

decision decide(const facts& f) {
  const way in_place = f.journal_possible ? way::in_place_journal : way::in_place;
  // A journal that the file turns out unable to carry: without one.
  const way in_place_fallback = in_place == way::in_place_journal ? way::in_place : way::refuse;
  if (!follows_link(f)) return {way::refuse, way::refuse, refusal::untrusted_link};
  if (f.link && f.target == kind::missing) {
    if (f.folder_shared) return {way::refuse, way::refuse, refusal::dangling_link};
    // What the link points to is created, and the link stays.
    return {in_place, in_place_fallback, refusal::none};
  }
  switch (f.target) {
    case kind::folder:
      return {way::refuse, way::refuse, refusal::folder};
    case kind::socket:
      return {way::refuse, way::refuse, refusal::socket};
    case kind::fifo:
    case kind::device:
      return {way::stream, way::refuse, refusal::none};
    case kind::missing:
      return {way::replace, way::refuse, refusal::none};
    case kind::regular:
      break;
  }
  if (f.flags_fixed) return {way::refuse, way::refuse, refusal::fixed_flags};
  const bool loses_nothing = !f.link && f.links == 1 && f.owner_kept && f.mode_kept && f.attributes_kept &&
                             f.flags_kept && !f.own_mount && f.folder_writable && f.rename_allowed;
  if (loses_nothing) return {way::replace, in_place, refusal::none};
  return {in_place, in_place_fallback, refusal::none};
}

}  // namespace uhigh::save
