// SPDX-License-Identifier: MIT
// The crash simulator of crash_sim.h, on Windows. Files are known by numbers
// of the recorder's own: each file of the folder gets one when the recording
// starts (names that share a file, by its file index, share it too), and
// each file that a call makes gets the next. A handle holds the file of the
// name it was opened by, so a rename or ReplaceFileW, whatever it does to
// the file's index, never loses track of it. Names are kept in UTF-8.
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "crash_sim.h"
#include "file_bytes.h"

namespace test::crash {

namespace fs = std::filesystem;
using uhigh::win::seam::call;

namespace {

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return {s.begin(), s.end()};
}

// The file index of the regular file that p names; false for anything else.
bool file_index(const fs::path& p, std::uint64_t& index) {
  // Backup semantics lets the open succeed on a folder too, and the reparse flag opens a link
  // itself instead of its target, so that the attributes tested below are those of p itself.
  const HANDLE h =
      CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  // Joins the halves: high 1 and low 2 give 4294967298. It is set even when the result is false,
  // so a caller must look at the result first.
  index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return ok && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Works on the text of the path alone, so it also serves for a name that the call has just removed
// or moved away. folder_ is brought into the same form, which makes parent_path() comparable with
// it.
fs::path full(const wchar_t* p) { return fs::absolute(p).lexically_normal(); }

std::int64_t position_of(HANDLE h) {
  LARGE_INTEGER pos{};
  if (!SetFilePointerEx(h, LARGE_INTEGER{}, &pos, FILE_CURRENT))
    throw std::runtime_error("the position of a recorded handle is not known");
  return pos.QuadPart;
}

}  // namespace

image snapshot(const fs::path& folder) {
  image im;
  std::map<std::uint64_t, std::uint64_t> numbers;  // by file index
  for (const auto& e : fs::directory_iterator(folder)) {
    std::uint64_t index = 0;
    if (!file_index(e.path(), index)) continue;
    // The size is read before the insertion, so new files get 1, 2, 3 and so on. A second name
    // with the same index finds the entry there, takes its number and does not read the file
    // again.
    const auto [n, fresh] = numbers.try_emplace(index, numbers.size() + 1);
    im.names[utf8(e.path().filename())] = n->second;
    if (fresh) im.files[n->second] = {read_file(e.path()), {}};
  }
  return im;
}

// Throws rather than dropping attributes silently, which would lay out something other than the
// image.
void set_xattrs(const fs::path&, const file& f) {
  if (!f.xattrs.empty()) throw std::runtime_error("a file on Windows has no extended attributes");
}

recorder::recorder(const fs::path& folder) : folder_(fs::absolute(folder).lexically_normal()) {
  r_.start = snapshot(folder_);
  names_ = r_.start.names;
  for (const auto& f : r_.start.files) {
    known_[f.first] = true;
    // Ends one above the highest number in use: files 1 to 3 give 4, and an empty folder leaves it
    // at 0.
    next_ = std::max(next_, f.first + 1);
  }
  uhigh::win::seam::observe(this);
}

recorder::~recorder() {
  if (on_) uhigh::win::seam::observe(nullptr);
}

recording recorder::take() {
  if (on_) uhigh::win::seam::observe(nullptr);
  on_ = false;
  return std::move(r_);
}

void recorder::after(const op& o) {
  const std::size_t call_number = r_.calls.size();
  std::string what;
  const auto add = [&](step s) {
    s.call = call_number;
    r_.steps.push_back(std::move(s));
  };
  // A name's change is durable once its call has returned (crash_sim.h).
  const auto named_now = [&] { add({.what = step::sync_folder}); };
  const auto here = [&](const fs::path& p) { return p.parent_path() == folder_; };
  const auto held = [&](HANDLE h) -> const std::uint64_t* {
    const auto f = handles_.find(h);
    return f == handles_.end() ? nullptr : &f->second;
  };

  switch (o.what) {
    case call::create_file: {
      handles_.erase(o.handle);
      const fs::path p = full(o.path);
      if (!here(p)) return;
      const std::string key = utf8(p.filename());
      const auto n = names_.find(key);
      if (n == names_.end()) {
        if (o.how == OPEN_EXISTING || o.how == TRUNCATE_EXISTING) {
          r_.unknown.push_back("CreateFileW opened " + key + ", which the recording has not seen made");
          return;
        }
        const std::uint64_t id = next_++;
        known_[id] = true;
        names_[key] = id;
        handles_[o.handle] = id;
        add({.what = step::name, .file = id, .key = key});
        named_now();
        what = "CreateFileW " + key;
        break;
      }
      handles_[o.handle] = n->second;
      // An open of what is there changes nothing.
      if (o.how != CREATE_ALWAYS && o.how != TRUNCATE_EXISTING) return;
      add({.what = step::cut, .file = n->second, .at = 0});
      what = "CreateFileW " + key + ", emptied";
      break;
    }
    case call::read_file:
    case call::query_info:
    case call::get_security:
    // A file's ACL is not laid out: what a reader sees stays as it was.
    case call::set_security:
      return;
    case call::write_file: {
      const std::uint64_t* id = held(o.handle);
      if (id == nullptr || o.len == 0) return;
      const std::int64_t at = o.at >= 0 ? o.at : position_of(o.handle) - static_cast<std::int64_t>(o.len);
      const std::string_view bytes(static_cast<const char*>(o.data), o.len);
      for (std::uint64_t from = 0; from < bytes.size();) {
        const std::uint64_t pos = static_cast<std::uint64_t>(at) + from;
        const std::uint64_t to = std::min<std::uint64_t>(bytes.size(), (pos / page + 1) * page - at);
        add({.what = step::write,
             .file = *id,
             .at = pos,
             .bytes = std::string(bytes.substr(from, to - from))});
        from = to;
      }
      what = "WriteFile " + std::to_string(o.len) + " at " + std::to_string(at);
      break;
    }
    case call::flush: {
      const std::uint64_t* id = held(o.handle);
      if (id == nullptr) return;
      add({.what = step::sync_file, .file = *id});
      what = "FlushFileBuffers";
      break;
    }
    case call::set_end:
    case call::set_info: {
      const std::uint64_t* id = held(o.handle);
      if (id == nullptr) return;
      std::int64_t end = o.at;
      if (o.what == call::set_info) {
        // Room reserved, or attributes set, change nothing that a reader
        // sees.
        if (o.how == FileAllocationInfo || o.how == FileBasicInfo) return;
        if (o.how != FileEndOfFileInfo) {
          r_.unknown.push_back("SetFileInformationByHandle of class " + std::to_string(o.how));
          return;
        }
        end = static_cast<const FILE_END_OF_FILE_INFO*>(o.data)->EndOfFile.QuadPart;
      }
      add({.what = step::cut, .file = *id, .at = static_cast<std::uint64_t>(end)});
      what = "SetEndOfFile to " + std::to_string(end);
      break;
    }
    case call::replace:
    case call::move: {
      const char* fn = o.what == call::replace ? "ReplaceFileW " : "MoveFileExW ";
      const fs::path from = full(o.path), to = full(o.to);
      if (!here(from) && !here(to)) return;
      const auto n = names_.find(utf8(from.filename()));
      if (!here(from) || !here(to) || n == names_.end()) {
        r_.unknown.push_back(fn + utf8(from) + " to " + utf8(to));
        return;
      }
      const std::string old = n->first, key = utf8(to.filename());
      const std::uint64_t id = n->second;
      // The replaced file keeps its content under the backup name, which it
      // has before it loses its own.
      const auto replaced = names_.find(key);
      if (o.what == call::replace && o.backup != nullptr && replaced != names_.end()) {
        const fs::path b = full(o.backup);
        if (!here(b)) {
          r_.unknown.push_back("ReplaceFileW with a backup in another folder: " + utf8(b));
          return;
        }
        names_[utf8(b.filename())] = replaced->second;
        add({.what = step::name, .file = replaced->second, .key = utf8(b.filename())});
        named_now();
      }
      names_.erase(n);
      names_[key] = id;
      add({.what = step::rename, .file = id, .key = key, .from = old});
      named_now();
      what = fn + old + " to " + key;
      break;
    }
    case call::remove: {
      const fs::path p = full(o.path);
      if (!here(p)) return;
      const auto n = names_.find(utf8(p.filename()));
      if (n == names_.end()) {
        r_.unknown.push_back("DeleteFileW of " + utf8(p) + ", which the recording has not seen made");
        return;
      }
      add({.what = step::unname, .file = n->second, .key = n->first});
      named_now();
      what = "DeleteFileW " + n->first;
      names_.erase(n);
      break;
    }
    case call::any_change:
      r_.unknown.push_back("a call of no kind");
      return;
  }
  r_.calls.push_back(what);
}

}  // namespace test::crash
