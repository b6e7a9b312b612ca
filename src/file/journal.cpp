// SPDX-License-Identifier: MIT
// The journal's protocol and its recovery (journal.h), free of system calls.
#include "file/journal.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace uhigh::journal {

namespace {

constexpr std::array<char, 8> mark_magic = {'H', 'O', 'F', 'J', 'R', 'N', 'L', '2'};
constexpr std::array<char, 8> header_magic = {'H', 'O', 'F', 'J', 'H', 'D', 'R', '2'};
constexpr std::size_t mark_bytes = 8 + 1 + 16 + 4 * 8 + 4;
static_assert(mark_bytes <= max_mark_bytes);

// No size beyond this is ours: far past any file, and far from wrapping
// around when the header and the content are added to it.
constexpr std::uint64_t largest_size = std::uint64_t{1} << 60;

void put(std::string& out, std::uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out += static_cast<char>(v >> (8 * k));
}
std::uint64_t get(std::span<const char> in, std::size_t& at, int bytes) {
  std::uint64_t v = 0;
  for (int k = 0; k < bytes; ++k) v |= std::uint64_t{static_cast<unsigned char>(in[at + k])} << (8 * k);
  at += static_cast<std::size_t>(bytes);
  return v;
}

std::error_code invalid() { return std::make_error_code(std::errc::invalid_argument); }

bool before_the_copy(step s) { return s < step::copy_to_start; }

std::error_code bytes_are(file& f, std::uint64_t at, std::span<const char> want, bool& same);

}  // namespace

std::uint64_t header_at(std::uint64_t old_size, std::uint64_t new_size) {
  return (std::max(old_size, new_size) + page - 1) / page * page;
}

std::uint64_t furthest_byte(std::uint64_t old_size, std::uint64_t new_size) {
  return header_at(old_size, new_size) + header_bytes + new_size;
}

std::uint64_t trailer_at(const mark& m) {
  return (m.end() + trailer_bytes - 1) / trailer_bytes * trailer_bytes;
}

std::uint64_t trailer_end(const mark& m) { return trailer_at(m) + trailer_bytes; }

std::string encode(const mark& m) {
  std::string b(mark_magic.begin(), mark_magic.end());
  b += static_cast<char>(m.now);
  b.append(reinterpret_cast<const char*>(m.nonce.data()), m.nonce.size());
  if (m.carrying()) {
    put(b, m.old_size, 8);
    put(b, m.new_size, 8);
    put(b, m.checksum, 8);
    put(b, m.mode, 4);
    return b + m.content;
  }
  for (const std::uint64_t v : {m.old_size, m.new_size, m.at, m.checksum}) put(b, v, 8);
  put(b, m.mode, 4);
  return b;
}

namespace {

// A mark that carries the content: its head, then the content. Its bytes
// are a stranger's as much as the file's are: the content must have the
// size and the checksum that the head gives, and be no longer than ours.
std::optional<mark> decode_carrying(std::span<const char> bytes) {
  if (bytes.size() < carrying_mark_head_bytes || bytes.size() > max_carrying_mark_bytes) return std::nullopt;
  mark m;
  m.now = state::ready_with_content;
  std::size_t at = mark_magic.size() + 1;
  for (std::uint8_t& b : m.nonce) b = static_cast<std::uint8_t>(bytes[at++]);
  m.old_size = get(bytes, at, 8);
  m.new_size = get(bytes, at, 8);
  m.checksum = get(bytes, at, 8);
  m.mode = static_cast<std::uint32_t>(get(bytes, at, 4));
  if (m.old_size > largest_size || m.new_size != bytes.size() - at) return std::nullopt;
  m.content.assign(bytes.data() + at, bytes.size() - at);
  checksum sum;
  sum.add(m.content);
  if (sum.value() != m.checksum) return std::nullopt;
  return m;
}

}  // namespace

std::optional<mark> decode(std::span<const char> bytes) {
  if (bytes.size() < mark_magic.size() + 1 ||
      !std::equal(mark_magic.begin(), mark_magic.end(), bytes.begin())) {
    return std::nullopt;
  }
  std::size_t at = mark_magic.size();
  if (static_cast<unsigned char>(bytes[at]) == static_cast<unsigned char>(state::ready_with_content)) {
    return decode_carrying(bytes);
  }
  if (bytes.size() != mark_bytes) return std::nullopt;
  mark m;
  const auto s = static_cast<unsigned char>(bytes[at++]);
  if (s != static_cast<unsigned char>(state::preparing) && s != static_cast<unsigned char>(state::ready)) {
    return std::nullopt;
  }
  m.now = static_cast<state>(s);
  for (std::uint8_t& b : m.nonce) b = static_cast<std::uint8_t>(bytes[at++]);
  m.old_size = get(bytes, at, 8);
  m.new_size = get(bytes, at, 8);
  m.at = get(bytes, at, 8);
  m.checksum = get(bytes, at, 8);
  m.mode = static_cast<std::uint32_t>(get(bytes, at, 4));
  // Sizes that agree with each other, none of them wrapped or huge.
  if (m.old_size > largest_size || m.new_size > largest_size || m.at != header_at(m.old_size, m.new_size)) {
    return std::nullopt;
  }
  return m;
}

std::array<char, header_bytes> header_of(const mark& m) {
  std::array<char, header_bytes> h{};
  std::string b(header_magic.begin(), header_magic.end());
  b.append(reinterpret_cast<const char*>(m.nonce.data()), m.nonce.size());
  put(b, m.old_size, 8);
  put(b, m.new_size, 8);
  std::copy(b.begin(), b.end(), h.begin());
  return h;
}

// ---------------------------------------------------------------------------
// The checksum: four lanes of 64 bits over stripes of 32 bytes, as xxHash
// computes them, so that it keeps up with the writes.

namespace {

constexpr std::uint64_t p1 = 0x9E3779B185EBCA87u, p2 = 0xC2B2AE3D27D4EB4Fu, p3 = 0x165667B19E3779F9u,
                        p4 = 0x85EBCA77C2B2AE63u, p5 = 0x27D4EB2F165667C5u;

std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}
std::uint64_t mix(std::uint64_t lane, std::uint64_t in) { return std::rotl(lane + in * p2, 31) * p1; }

}  // namespace

void checksum::add(std::span<const char> bytes) {
  total_ += bytes.size();
  if (pending_bytes_ > 0) {
    const std::size_t k = std::min(bytes.size(), pending_.size() - pending_bytes_);
    std::copy_n(bytes.begin(), k, pending_.begin() + static_cast<std::ptrdiff_t>(pending_bytes_));
    pending_bytes_ += k;
    bytes = bytes.subspan(k);
    if (pending_bytes_ < pending_.size()) return;
    add_stripes(pending_.data(), 1);
    pending_bytes_ = 0;
  }
  const std::size_t stripes = bytes.size() / pending_.size();
  add_stripes(bytes.data(), stripes);
  bytes = bytes.subspan(stripes * pending_.size());
  std::copy(bytes.begin(), bytes.end(), pending_.begin());
  pending_bytes_ = bytes.size();
}

// The lanes in locals, so that the loop keeps them in registers.
void checksum::add_stripes(const char* p, std::size_t stripes) {
  std::uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
  for (const char* end = p + stripes * 32; p != end; p += 32) {
    a = mix(a, load64(p));
    b = mix(b, load64(p + 8));
    c = mix(c, load64(p + 16));
    d = mix(d, load64(p + 24));
  }
  lanes_ = {a, b, c, d};
}

std::uint64_t checksum::value() const {
  std::uint64_t h =
      std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) + std::rotl(lanes_[3], 18);
  for (const std::uint64_t lane : lanes_) h = (h ^ mix(0, lane)) * p1 + p4;
  h += total_;
  std::size_t i = 0;
  for (; i + 8 <= pending_bytes_; i += 8)
    h = std::rotl(h ^ mix(0, load64(pending_.data() + i)), 27) * p1 + p4;
  for (; i < pending_bytes_; ++i) h = std::rotl(h ^ (static_cast<unsigned char>(pending_[i]) * p5), 11) * p1;
  h ^= h >> 33;
  h *= p2;
  h ^= h >> 29;
  h *= p3;
  return h ^ (h >> 32);
}

// ---------------------------------------------------------------------------
// The order of the steps.

bool may_follow(step last, step next) {
  switch (next) {
    case step::begun:
    case step::found_ready:
    case step::found_with_content:
      return false;
    case step::mark_with_content:
      return last == step::begun;
    case step::write_at_start:
      return last == step::sync_mark_with_content || last == step::found_with_content;
    case step::drop_unused_mark:
      // Until the content's write the file is untouched: only the mark goes.
      return last == step::mark_with_content || last == step::sync_mark_with_content;
    case step::sync_mark_with_content:
    case step::cut_small:
    case step::sync_small:
    case step::clear_small_mark:
    case step::sync_small_clear:
      return static_cast<int>(last) + 1 == static_cast<int>(next);
    case step::mark_preparing:
      return last == step::begun;
    case step::write_content:
    case step::sync_content:
      return last == step::reserve_room || last == step::write_content;
    case step::copy_to_start:
      return last == step::sync_ready || last == step::found_ready;
    case step::cut_to_old_size:
      // The old content is untouched until the copy: any step before it
      // can be undone.
      return before_the_copy(last);
    case step::sync_mark:
    case step::write_header:
    case step::sync_header:
    case step::reserve_room:
    case step::mark_ready:
    case step::sync_ready:
    case step::sync_copy:
    case step::cut_to_new_size:
    case step::sync_cut:
    case step::clear_mark:
    case step::sync_undo:
    case step::clear_undone_mark:
      // Each directly after the one before it.
      return static_cast<int>(last) + 1 == static_cast<int>(next);
  }
  return false;
}

std::error_code copy_down_in_blocks(file& f, std::uint64_t from, std::uint64_t to, std::uint64_t n) {
  std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(n, std::uint64_t{1} << 20)));
  for (std::uint64_t done = 0; done < n;) {
    const std::span<char> part(block.data(),
                               static_cast<std::size_t>(std::min<std::uint64_t>(n - done, block.size())));
    if (auto e = f.read(from + done, part)) return e;
    if (auto e = f.write(to + done, part)) return e;
    done += part.size();
  }
  return {};
}

std::error_code copy_and_cut(file& f, mark_store& marks, const mark& m, steps& order) {
  std::error_code e =
      order.take(step::copy_to_start, [&] { return f.copy_down(m.content_at(), 0, m.new_size); });
  if (!e) e = order.take(step::sync_copy, [&] { return f.sync_data(); });
  if (!e) e = order.take(step::cut_to_new_size, [&] { return f.set_size(m.new_size); });
  if (!e) e = order.take(step::sync_cut, [&] { return f.sync_data(); });
  if (!e) e = order.take(step::clear_mark, [&] { return marks.remove(); });
  return e;
}

std::error_code cut_back(file& f, mark_store& marks, const mark& m, steps& order) {
  std::error_code e = order.take(step::cut_to_old_size, [&] { return f.set_size(m.old_size); });
  if (!e) e = order.take(step::sync_undo, [&] { return f.sync_data(); });
  if (!e) e = order.take(step::clear_undone_mark, [&] { return marks.remove(); });
  return e;
}

std::error_code write_and_cut(file& f, mark_store& marks, const mark& m, steps& order) {
  std::error_code e = order.take(step::write_at_start, [&] { return f.write(0, m.content); });
  if (!e) e = order.take(step::cut_small, [&] { return f.set_size(m.new_size); });
  if (!e) e = order.take(step::sync_small, [&] { return f.sync_data(); });
  if (!e) e = order.take(step::clear_small_mark, [&] { return marks.remove(); });
  // In full, an attribute: no power cut brings the mark back (journal.h).
  if (!e) e = order.take(step::sync_small_clear, [&] { return f.sync(); });
  return e;
}

// ---------------------------------------------------------------------------
// One save.

writer::writer(file& f, mark_store& marks, std::uint64_t old_size, std::uint64_t new_size,
               const std::array<std::uint8_t, 16>& nonce, std::uint32_t mode)
    : file_(f), marks_(marks) {
  mark_.nonce = nonce;
  mark_.old_size = old_size;
  mark_.new_size = new_size;
  mark_.at = header_at(old_size, new_size);
  mark_.mode = mode;
  small_ = marks.carries_content() && !marks.in_file() && new_size <= max_carried_content;
}

std::error_code writer::prepare() {
  if (small_) return {};  // nothing to prepare: the mark comes with the content
  const std::string preparing = encode(mark_);
  const auto header = header_of(mark_);
  std::error_code e = order_.take(step::mark_preparing, [&] { return marks_.store(preparing); });
  if (!e) e = order_.take(step::sync_mark, [&] { return file_.sync(); });
  if (!e) e = order_.take(step::write_header, [&] { return file_.write(mark_.at, header); });
  if (!e) e = order_.take(step::sync_header, [&] { return file_.sync_data(); });
  if (!e) e = order_.take(step::reserve_room, [&] { return file_.reserve(mark_.old_size, mark_.at); });
  return e;
}

std::error_code writer::write(std::span<const char> bytes) {
  if (bytes.size() > mark_.new_size - written_) return invalid();  // more than announced
  if (small_) {
    mark_.content.append(bytes.data(), bytes.size());
    sum_.add(bytes);
    written_ += bytes.size();
    return {};
  }
  return order_.take(step::write_content, [&] {
    if (auto e = file_.write(mark_.content_at() + written_, bytes)) return e;
    sum_.add(bytes);
    written_ += bytes.size();
    return std::error_code();
  });
}

std::error_code writer::make_ready() {
  if (written_ != mark_.new_size) return invalid();  // fewer than announced
  if (small_) return store_carrying();
  std::error_code e = order_.take(step::sync_content, [&] { return file_.sync_data(); });
  mark_.now = state::ready;
  mark_.checksum = sum_.value();
  if (!e) e = order_.take(step::mark_ready, [&] { return marks_.store(encode(mark_)); });
  if (!e) e = order_.take(step::sync_ready, [&] { return file_.sync(); });
  return e;
}

// The mark with the content, already "ready", and its sync (a full one: an
// attribute). A store that refuses a value so long (an attribute block too
// full beside the file's own) leaves no mark, and the save takes the
// journal's way instead.
std::error_code writer::store_carrying() {
  mark_.now = state::ready_with_content;
  mark_.checksum = sum_.value();
  const std::string carrying = encode(mark_);
  std::error_code e = order_.take(step::mark_with_content, [&] { return marks_.store(carrying); });
  if (e == std::errc::argument_list_too_long || e == std::errc::no_space_on_device ||
      e == std::errc::result_out_of_range) {
    return fall_back_to_journal();
  }
  if (!e) e = order_.take(step::sync_mark_with_content, [&] { return file_.sync(); });
  return e;
}

std::error_code writer::fall_back_to_journal() {
  std::string content = std::move(mark_.content);
  mark_.content.clear();
  mark_.now = state::preparing;
  mark_.checksum = 0;
  small_ = false;
  order_ = steps(step::begun);
  written_ = 0;
  sum_ = checksum();
  std::error_code e = prepare();
  if (!e) e = write(content);
  if (!e) e = make_ready();
  return e;
}

bool writer::ready() const {
  const step s = order_.last();
  if (small_) {
    return (s == step::sync_mark_with_content && order_.done()) ||
           (s > step::sync_mark_with_content && s <= step::sync_small_clear);
  }
  return (s == step::sync_ready && order_.done()) || (s > step::sync_ready && s <= step::clear_mark);
}

std::error_code writer::finish_copy() {
  return small_ ? write_and_cut(file_, marks_, mark_, order_) : copy_and_cut(file_, marks_, mark_, order_);
}

std::error_code writer::prove(bool& proven) {
  proven = false;
  std::optional<std::string> bytes;
  bool too_long = false;
  if (auto e = marks_.load(bytes, too_long)) return e;
  std::uint64_t size = 0;
  if (auto e = file_.size(size)) return e;
  if (order_.last() == step::clear_mark || order_.last() == step::sync_small_clear) {
    proven = !bytes && size == mark_.new_size;
    return {};
  }
  if (small_) {
    // Until the content's write the file keeps its old size; the mark is
    // none before it is stored, and this save's own after.
    const bool marked = order_.last() != step::begun;
    proven = size == mark_.old_size && (marked ? bytes && !too_long && *bytes == encode(mark_) : !bytes);
    return {};
  }
  if (!bytes || too_long || *bytes != encode(mark_) || size != mark_.end()) return {};
  const auto header = header_of(mark_);
  return bytes_are(file_, mark_.at, header, proven);
}

std::error_code writer::undo() {
  if (!small_) return cut_back(file_, marks_, mark_, order_);
  if (order_.last() == step::begun) return {};  // nothing stored yet
  return order_.take(step::drop_unused_mark, [&] { return marks_.remove(); });
}

// ---------------------------------------------------------------------------
// The mark in the file's trailer.

std::error_code trailer_marks::load(std::optional<std::string>& bytes, bool& too_long) {
  bytes.reset();
  too_long = false;
  std::uint64_t size = 0;
  if (auto e = file_.size(size)) return e;
  if (size < trailer_bytes || size % trailer_bytes != 0) return {};
  std::array<char, trailer_bytes> slot{};
  if (auto e = file_.read(size - trailer_bytes, slot)) return e;
  bytes = mark_in_slot(slot);
  return {};
}

std::optional<std::string> mark_in_slot(std::span<const char> slot) {
  if (slot.size() < mark_bytes || !std::equal(mark_magic.begin(), mark_magic.end(), slot.begin())) return {};
  // Past the mark, the slot holds zeros; a slot with anything else there is
  // no mark of ours, given back whole so that it decodes as none.
  const bool zeros = std::all_of(slot.begin() + mark_bytes, slot.end(), [](char c) { return c == 0; });
  return std::string(slot.data(), zeros ? mark_bytes : slot.size());
}

std::error_code trailer_marks::store(std::span<const char> bytes) {
  const std::optional<mark> m = decode(bytes);
  if (!m) return invalid();
  std::array<char, trailer_bytes> slot{};
  std::copy(bytes.begin(), bytes.end(), slot.begin());
  return file_.write(trailer_at(*m), slot);
}

// ---------------------------------------------------------------------------
// Recovery.

namespace {

// Whether the bytes at `at` are want's.
std::error_code bytes_are(file& f, std::uint64_t at, std::span<const char> want, bool& same) {
  std::vector<char> have(want.size());
  if (auto e = f.read(at, have)) return e;
  same = std::equal(have.begin(), have.end(), want.begin());
  return {};
}

std::error_code checksum_of(file& f, std::uint64_t at, std::uint64_t n, std::uint64_t& value) {
  std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(n, std::uint64_t{1} << 20)));
  checksum sum;
  for (std::uint64_t done = 0; done < n;) {
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), n - done));
    if (auto e = f.read(at + done, {block.data(), k})) return e;
    sum.add({block.data(), k});
    done += k;
  }
  value = sum.value();
  return {};
}

// How much of the header at its start proves it ours: its magic, the nonce
// and the two sizes, which lie in the first sector of its page and so land
// together.
constexpr std::size_t header_proof_bytes = 8 + 16 + 2 * 8;

// Whether the bytes from the old end up to size are zeros, or the header's
// bytes where they belong, and nothing else.
std::error_code only_zeros_or_header(file& f, const mark& m, std::uint64_t size, std::span<const char> header,
                                     bool& ours) {
  std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(size - m.old_size, 1 << 20)));
  ours = true;
  for (std::uint64_t at = m.old_size; at < size && ours;) {
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
    if (auto e = f.read(at, {block.data(), k})) return e;
    for (std::size_t i = 0; i < k && ours; ++i) {
      const std::uint64_t pos = at + i;
      ours = block[i] == 0 || (pos >= m.at && block[i] == header[pos - m.at]);
    }
    at += k;
  }
  return {};
}

// A "preparing" mark on a file of size bytes: ours where every byte past the
// old end is one that the save wrote (its header) or a zero (a hole, the
// room it won, the rest of a header not yet on the disk), and where the
// header carries the mark's nonce. The header was synced before anything
// grew the file beyond it, so past it the header is whole.
//
// A mark kept beside the file (zeros_prove false) is proven only by the
// header: a tail of zeros alone, which a grown size whose bytes did not
// reach the disk would leave, reads exactly as empty records of the file's
// own do, and they are not cut without proof. A mark kept in the file's
// trailer is proven by lying where its sizes put it, and its zeros are
// ours.
std::error_code examine_preparing(file& f, const mark& m, std::uint64_t size, bool zeros_prove,
                                  finding& what) {
  what = finding::not_ours;
  if (size < m.old_size || size > m.end()) return {};
  if (size == m.old_size) {
    what = finding::stale;
    return {};
  }
  const auto header = header_of(m);
  bool ours = false;
  if (size > m.content_at()) {
    if (auto e = bytes_are(f, m.at, header, ours)) return e;
  } else {
    if (!zeros_prove) {
      if (size < m.at + header_proof_bytes) return {};
      if (auto e = bytes_are(f, m.at, std::span(header).first(header_proof_bytes), ours)) return e;
      if (!ours) return {};
    }
    if (auto e = only_zeros_or_header(f, m, size, header, ours)) return e;
  }
  if (ours) what = finding::undo;
  return {};
}

// A "ready" mark: ours where the file still holds the journal, header and
// content of its checksum (then the copy is made again), or holds exactly
// the new content, cut to its size (then only the mark was left).
std::error_code examine_ready(file& f, const mark& m, std::uint64_t size, finding& what) {
  what = finding::not_ours;
  std::uint64_t sum = 0;
  if (size == m.end()) {
    const auto header = header_of(m);
    bool same = false;
    if (auto e = bytes_are(f, m.at, header, same)) return e;
    if (!same) return {};
    if (auto e = checksum_of(f, m.content_at(), m.new_size, sum)) return e;
    if (sum == m.checksum) what = finding::finish;
  } else if (size == m.new_size) {
    if (auto e = checksum_of(f, 0, m.new_size, sum)) return e;
    if (sum == m.checksum) what = finding::stale;
  }
  return {};
}

// A mark that carries the content, on a store that may carry it: ours over
// a file of the old or the new size (its write and its cut leave no
// other), with nothing to do where the file already holds exactly that
// content, else to be written again.
std::error_code examine_carrying(file& f, const mark& m, std::uint64_t size, finding& what) {
  what = finding::not_ours;
  if (size != m.old_size && size != m.new_size) return {};
  what = finding::finish;
  if (size != m.new_size) return {};
  std::uint64_t sum = 0;
  if (auto e = checksum_of(f, 0, m.new_size, sum)) return e;
  if (sum == m.checksum) what = finding::stale;
  return {};
}

}  // namespace

std::error_code examine(file& f, mark_store& marks, examined& result) {
  result = {};
  std::optional<std::string> bytes;
  bool too_long = false;
  if (auto e = marks.load(bytes, too_long)) return e;
  if (!bytes) return {};
  result.what = finding::not_ours;
  const std::optional<mark> m = too_long ? std::nullopt : decode(*bytes);
  if (!m) return {};
  result.m = *m;
  std::uint64_t size = 0;
  if (auto e = f.size(size)) return e;
  if (m->carrying()) {
    if (!marks.carries_content() || marks.in_file()) return {};
    return examine_carrying(f, *m, size, result.what);
  }
  if (marks.in_file()) {
    // The file ends with the mark, where the mark's sizes put it. Storing
    // it gave the file its full size at once, so the size tells nothing of
    // how far the save got: before "ready", what lies before the content
    // is looked at (the header may not be on the disk yet); once ready, the
    // whole journal.
    if (size != trailer_end(*m)) return {};
    size = m->now == state::preparing ? m->content_at() : m->end();
  }
  return m->now == state::preparing ? examine_preparing(f, *m, size, marks.zeros_prove(), result.what)
                                    : examine_ready(f, *m, size, result.what);
}

std::error_code act_on(file& f, mark_store& marks, const examined& e) {
  switch (e.what) {
    case finding::none:
      return {};
    case finding::not_ours:
    case finding::stale:
      return marks.remove();
    case finding::undo: {
      steps order(step::begun);
      return cut_back(f, marks, e.m, order);
    }
    case finding::finish: {
      if (e.m.carrying()) {
        steps order(step::found_with_content);
        return write_and_cut(f, marks, e.m, order);
      }
      steps order(step::found_ready);
      return copy_and_cut(f, marks, e.m, order);
    }
  }
  return {};
}

}  // namespace uhigh::journal
