// SPDX-License-Identifier: MIT
// The fault injector of the file layer's tests, one for every system. Set
// as the file layer's hook (sys_seam.h on POSIX, win_seam.h on Windows) while
// it lives, it sees each system call before the call is made, records it,
// and by its rules lets it go, fails it with an error, cuts a read or a
// write short, runs a test's own action just before it, or kills the
// process there: after a kill every later call fails with the kill's error
// and changes nothing; the code runs on (until the injector goes), as
// nothing that a killed process would still have done reaches the disk. On
// Windows the hook is the thread's own, so the rules strike only the calls
// of the thread that made the injector.
//
// A rule counts the calls of its kind that its match lets through; it
// strikes at the n-th of them, or at every one. The rules are asked in the
// order they were added: each that strikes runs its action and its cut, and
// the first that fails the call or kills ends the asking, so that the rules
// after it do not count that call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "file/win/win_seam.h"
#else
#include <cerrno>

#include "file/posix/sys_seam.h"
#endif

namespace test {

// What a rule's match is shown of a call beside its name: the system's
// request (System::asked) where it has one, else the count asked.
template <class System>
struct asked_of {
  using type = std::size_t;
};
template <class System>
requires requires { typename System::asked; }
struct asked_of<System> {
  using type = typename System::asked;
};

// Counts that a rule cuts a read or a write to, beside a plain number of
// bytes: half of those asked (of more than one), and none at all (a read
// that finds the end, a write that moves nothing).
inline constexpr std::size_t halved = SIZE_MAX;
inline constexpr std::size_t emptied = SIZE_MAX - 1;

// System, the system's part below: its hook, its kinds of call, errors and
// names, which calls a kind covers, the error of every call after a kill,
// and what the killed call itself does.
template <class System>
class fault_injector final : public System::hook {
 public:
  using call = typename System::call;
  using error = typename System::error;
  using name_type = typename System::name;
  using asked = typename asked_of<System>::type;
  using match_fn = std::function<bool(const name_type& name, const asked& a)>;

  struct rule {
    call what;
    int nth = 1;          // the n-th matching call; 0 for every one
    error err = 0;        // the error it fails with; 0 to let it run
    std::size_t cut = 0;  // for a read or a write: the count it is cut to, halved or emptied; 0 leaves it
    match_fn match =
        {};  // which calls of the kind count (by their name or path and what they ask); all without
    std::function<void(const name_type& name)> before = {};  // run just before the call
    bool kill = false;                                       // the process is killed at the call
    int seen = 0;                                            // the calls that it counted

    // A rule is built by name from one of the factories below (fail, cut,
    // kill_at, before_call, watch), then narrowed on a temporary:
    //   fail(call::fallocate, ENOSPC).at(2), cut(call::write, 7).every(),
    //   watch(call::open).when(match).doing(action).
    // at(n): the n-th matching call; every(): each one.
    rule at(int n) && {
      nth = n;
      return std::move(*this);
    }
    rule every() && { return std::move(*this).at(0); }
    rule when(match_fn m) && {
      match = std::move(m);
      return std::move(*this);
    }
    rule doing(std::function<void(const name_type& name)> action) && {
      before = std::move(action);
      return std::move(*this);
    }
    rule failing(error e) && {
      err = e;
      return std::move(*this);
    }
  };
  struct made {
    call what;
    name_type name;   // the call's name or path, "" for none
    std::size_t len;  // as asked
  };

  fault_injector() { System::install(this); }
  ~fault_injector() { System::install(nullptr); }
  fault_injector(const fault_injector&) = delete;
  fault_injector& operator=(const fault_injector&) = delete;

  rule& add(rule r) { return rules.emplace_back(std::move(r)); }

#ifdef _WIN32
  error before(call c, const wchar_t* called, std::size_t& len) override {
    const std::size_t a = len;
    return strike(c, called, len, a);
  }
#else
  error before(uhigh::sys::request& r) override { return strike(r.what, r.name, r.count, r); }
#endif

  // The rules' verdict on a call of kind c with that name, which asks a and
  // (for a read or a write) len bytes, which a cut lowers.
  error strike(call c, const typename name_type::value_type* called, std::size_t& len, const asked& a) {
    if (killed) return System::dead;
    const name_type n = called != nullptr ? name_type(called) : name_type();
    calls.push_back({c, n, len});
    for (rule& r : rules) {
      if (!System::covers(r.what, c) || (r.match && !r.match(n, a))) continue;
      ++r.seen;
      if (r.nth != 0 && r.seen != r.nth) continue;
      ++fired;
      if (r.before) r.before(n);
      if (r.kill) {
        killed = true;
        return System::kill(c, len);
      }
      len = cut(r.cut, len);
      if (r.err != 0) return r.err;
    }
    return 0;
  }

  // The calls of kind c made so far (on Windows, of a group such as
  // any_change, too), a kill's last.
  int count(call c) const {
    int n = 0;
    for (const made& m : calls) n += System::covers(c, m.what);
    return n;
  }

  std::deque<rule> rules;
  std::vector<made> calls;
  int fired = 0;        // the strikes of every rule
  bool killed = false;  // a rule has killed the process

 private:
  static std::size_t cut(std::size_t to, std::size_t len) {
    if (to == halved) return len > 1 ? len / 2 : len;
    if (to == emptied) return 0;
    return to != 0 && len > to ? to : len;
  }
};

// The calls that reached the system and reported success while it lives
// (on Windows, the thread's), told by the file layer's observer: their kinds
// and the bytes that each moved. Beside an injector it shows what a killed
// process still did, and what a cut call moved.
template <class System>
class reached_calls final : public System::observer {
 public:
  struct call_made {
    typename System::call what;
    std::size_t len;
  };

  reached_calls() { System::observe(this); }
  ~reached_calls() { System::observe(nullptr); }
  reached_calls(const reached_calls&) = delete;
  reached_calls& operator=(const reached_calls&) = delete;

  void after(const typename System::op& o) override { made.push_back({o.what, o.len}); }

  // The bytes that each call of kind c moved, in order.
  std::vector<std::size_t> moved(typename System::call c) const {
    std::vector<std::size_t> v;
    for (const call_made& m : made) {
      if (m.what == c) v.push_back(m.len);
    }
    return v;
  }

  std::vector<call_made> made;
};

#ifdef _WIN32
// Windows: a killed call is not made (a write that crosses a page is torn
// there) and fails with the kill's error, as every call after it does. The
// file layer then goes on as after any error, but nothing that it does
// reaches the system; nothing is thrown.
struct system_calls {
  using hook = uhigh::win::seam::hook;
  using observer = uhigh::win::seam::observer;
  using op = uhigh::win::seam::op;
  using call = uhigh::win::seam::call;
  using error = DWORD;
  using name = std::wstring;
  static constexpr error dead = uhigh::win::seam::killed_error;

  static void install(hook* h) { uhigh::win::seam::set_hook(h); }
  static void observe(observer* o) { uhigh::win::seam::observe(o); }
  static bool covers(call kind, call c) {
    return kind == c || (kind == call::any_change && c != call::create_file && c != call::read_file &&
                         c != call::query_info && c != call::get_security);
  }
  static error kill(call, std::size_t&) { return uhigh::win::seam::kill; }
};
#else
// POSIX: a killed write moves half of its bytes, as one that a signal
// stops; any other killed call is not made and fails. After a kill every
// later call fails with the kill's error and changes nothing; the code runs
// on. The file layer then goes on as after any error and nothing throws,
// but nothing that it does reaches the system.
struct system_calls {
  using hook = uhigh::sys::fault_hook;
  using observer = uhigh::sys::observer;
  using op = uhigh::sys::op;
  using call = uhigh::sys::call;
  using asked = uhigh::sys::request;
  using error = int;
  using name = std::string;
  static constexpr error dead = EIO;

  static void install(hook* h) { uhigh::sys::hook = h; }
  static void observe(observer* o) { uhigh::sys::record = o; }
  // call::count, which no call is, stands for every call.
  static bool covers(call kind, call c) { return kind == c || kind == call::count; }
  static error kill(call c, std::size_t& len) {
    if (c != call::write || len < 2) return dead;
    len /= 2;
    return 0;
  }
};

// A rule's kind for every call, and a count of all.
inline constexpr uhigh::sys::call any_call = uhigh::sys::call::count;
#endif

using injector = fault_injector<system_calls>;
using rule = injector::rule;
using reached = reached_calls<system_calls>;
using asked = injector::asked;

// The calls whose name or path holds part: the temporary file's, say.
template <class Name>
injector::match_fn within(Name part) {
  return [part = std::move(part)](const Name& name, const auto&) { return name.find(part) != Name::npos; };
}

#ifndef _WIN32
// The calls made through the function fn ("copy_file_range", "fstatvfs",
// "FS_IOC_SETFLAGS"), where a kind has several.
inline injector::match_fn calling(std::string fn) {
  return [fn = std::move(fn)](const std::string&, const asked& a) { return a.fn == fn; };
}
#endif

// The rules by name; each strikes at the first matching call of its kind
// until at() or every() says otherwise.
// A call of kind c fails with err (on POSIX, uhigh::sys::pretend: it is
// taken as made and successful without reaching the system).
inline rule fail(injector::call c, injector::error err) { return rule{.what = c, .err = err}; }
// A read or a write of kind c moves at most `to` bytes (or halved, emptied).
inline rule cut(injector::call c, std::size_t to) { return rule{.what = c, .cut = to}; }
// The process is killed at the call.
inline rule kill_at(injector::call c) { return rule{.what = c, .kill = true}; }
// action runs just before the call, which then goes on.
inline rule before_call(injector::call c, std::function<void(const injector::name_type& name)> action) {
  return rule{.what = c, .before = std::move(action)};
}
// The calls are only counted (rule::seen), or looked at by a match that
// returns false.
inline rule watch(injector::call c) { return rule{.what = c, .nth = 0}; }

// The calls whose name or path is exactly name: copy_file_range among the
// writes, say.
template <class Name>
injector::match_fn named(Name name) {
  return [name = std::move(name)](const Name& n, const auto&) { return n == name; };
}
#ifndef _WIN32
// The opens (and links) whose flags hold all of flags: O_TMPFILE, say.
inline injector::match_fn opened_with(int flags) {
  return [flags](const std::string&, const asked& a) { return (a.flags & flags) == flags; };
}
// The reads and writes of exactly len bytes: the content's, say.
inline injector::match_fn of_length(std::size_t len) {
  return [len](const std::string&, const asked& a) { return a.count == len; };
}
#else
inline injector::match_fn of_length(std::size_t len) {
  return [len](const injector::name_type&, std::size_t n) { return n == len; };
}
#endif

}  // namespace test
