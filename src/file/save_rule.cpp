// SPDX-License-Identifier: MIT
// The save rule (see save_rule.h).
#include "file/save_rule.h"

namespace uhigh::save {

decision decide(const facts& f) {
  const way in_place = f.journal_possible ? way::in_place_journal : way::in_place;
  if (f.link) {
    if (f.folder_sticky_shared && !f.link_trusted) return {way::refuse, refusal::untrusted_link};
    if (f.target == kind::missing) {
      if (f.folder_shared) return {way::refuse, refusal::dangling_link};
      // What the link points to is created, and the link stays.
      return {in_place, refusal::none};
    }
  }
  switch (f.target) {
    case kind::folder:
      return {way::refuse, refusal::folder};
    case kind::socket:
      return {way::refuse, refusal::socket};
    case kind::fifo:
    case kind::device:
      return {way::stream, refusal::none};
    case kind::missing:
      return {way::replace, refusal::none};
    case kind::regular:
      break;
  }
  if (f.flags_fixed) return {way::refuse, refusal::fixed_flags};
  const bool loses_nothing = !f.link && f.links == 1 && f.owner_kept && f.mode_kept && f.attributes_kept &&
                             f.flags_kept && !f.own_mount && f.folder_writable && f.rename_allowed;
  return {loses_nothing ? way::replace : in_place, refusal::none};
}

}  // namespace uhigh::save
