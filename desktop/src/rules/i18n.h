#pragma once
// The bilingual text table and its lookups.
//
// Every text the desktop shows is looked up by a dotted key ("serve.err.unreachable",
// "settings.port.invalid", ...) in one table compiled into the program, which holds a
// Chinese and an English text per key. Chinese is the default; English is used while
// `EN` is set.
//
//   entry(key)        both texts of a key
//   tr(key)           the text in the current language
//   trf(key, {{"n", "3"}, ...})
//                     the text with its named {placeholders} filled in
//
// A key that is not in the table stands for itself (in both languages), so a missing
// entry shows on screen instead of hiding. Lookups compare keys exactly (no trimming,
// no case folding, no prefix fallback), allocate nothing, take no lock and return views
// of texts that live for the whole run; only `trf` builds a new string.
//
// Error texts that are returned in place of a value are produced with tr/trf at the
// moment of the failure, so they keep the language that was current then.
#include <atomic>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/src/error.h"

namespace tavorin_desktop::i18n {

// The UI language: false = Chinese (the initial value), true = English. Written only
// on the UI thread (start-up and the settings page's language switch); read by every
// thread that looks up a text, without a lock and without ordering against other data.
// A lookup that races with a switch may come out in either language.
extern std::atomic<bool> EN;

inline bool english() noexcept { return EN.load(std::memory_order_relaxed); }
inline void set_english(bool on) noexcept { EN.store(on, std::memory_order_relaxed); }
// Sets the flag from the preferences' `lang` value: English exactly for "en", Chinese
// for anything else.
inline void set_lang(std::string_view lang) noexcept { set_english(lang == "en"); }

struct Entry {
  std::string_view zh;
  std::string_view en;
};

struct Row {
  std::string_view key;
  std::string_view zh;
  std::string_view en;
};

// A placeholder name (without braces) and the value that replaces it.
using Arg = std::pair<std::string_view, std::string_view>;

// Both texts of `key`; for a key that is not in the table, `key` itself as both texts
// (the views then point into the caller's string).
Entry entry(std::string_view key) noexcept;

// The English text of `key` while `EN` is set, else the Chinese one, as this
// platform words it (tr_here); an unknown key gives `key` back.
std::string_view tr(std::string_view key) noexcept;

// tr(key) as this platform words it: where the program runs on Linux, the key
// ending in ".mac" read with ".linux" in its place, else `key` + ".linux",
// when the table has that entry; otherwise tr(key). The macOS texts stay in
// the table for a macOS build. tr() reads through it, so no page names a
// macOS thing on Linux.
std::string_view tr_here(std::string_view key) noexcept;

// The text that tr(key) gives, with the placeholders filled by `fill`.
std::string trf(std::string_view key, std::initializer_list<Arg> args);
std::string trf(std::string_view key, std::span<const Arg> args);

// Fills named placeholders in `text`. The pairs are applied in the order given: for
// each, every non-overlapping "{name}" in the current text is replaced by the value,
// scanning left to right; a value just inserted is not scanned again for the same
// pattern, but later pairs see the whole current text, inserted values included.
// A placeholder that no pair names stays as written; names compare exactly; an empty
// name replaces "{}". There is no escape for a literal brace and no format spec.
std::string fill(std::string_view text, std::span<const Arg> args);

// A line built from parts: the parts that are not empty (nor blank), with
// `sep` between two of them, so that the line never starts or ends with it,
// nor holds it twice in a row where a part is missing.
std::string join_parts(std::span<const std::string_view> parts, std::string_view sep = " \u00B7 ");
inline std::string join_parts(std::initializer_list<std::string_view> parts, std::string_view sep = " \u00B7 ") {
  return join_parts(std::span<const std::string_view>(parts.begin(), parts.size()), sep);
}

// A text kept by its key and arguments, so that one already on screen follows
// a language switch: `render()` looks it up in the language of the moment. An
// argument is itself a Msg (a literal for a path or a number, a key for a text
// of the table). A Msg without a key is its literal as written.
struct MsgArg;
struct Msg {
  std::string key;
  std::string literal;
  std::vector<MsgArg> args;

  static Msg lit(std::string text);
  static Msg of(std::string key, std::vector<MsgArg> args = {});
  // A text a lower layer rendered (an error message): kept by its key when it
  // is a text of the table whole, in either language, or one of its texts
  // with placeholders whose literal parts it holds in order (the placeholders'
  // values become literals); otherwise the text itself.
  static Msg from_text(std::string text);

  std::string render() const;
  bool empty() const { return key.empty() && literal.empty(); }
  bool operator==(const Msg& other) const;
  // Whether it reads as `text` in the language of the moment.
  bool operator==(std::string_view text) const { return render() == text; }
};
struct MsgArg {
  std::string name;
  Msg value;
  bool operator==(const MsgArg&) const = default;
};

// A failure handed back as text (none: no failure), kept by its key where it
// has one (Msg::from_text).
std::optional<Msg> msg_from(std::optional<std::string> text);

// An error of the core libraries kept by its texts' keys: each link of its
// chain read with Msg::from_text, written out joined by ": " as
// Error::message() joins them.
Msg msg_of(const quorvex::Error& error);

// A system error in the UI language where the table has a text for it (no
// space, no permission, not found, read-only, ...); otherwise the system's
// own words. `system_words` (strerror's text) are kept apart, as a detail.
struct SysError {
  Msg text;
  std::string system_words;
  bool operator==(const SysError&) const = default;
};
SysError sys_error(std::error_code code);
// The system error another program's words name, as sys_error words it: the
// number after "os error " where one is given, else the system's own text of
// an error the table words (compared ignoring case); `words` whole become the
// detail. None when they name no such error.
std::optional<SysError> sys_error_in(std::string_view words);

// The whole table, sorted by key (for checks and tools; lookups use entry/tr).
std::span<const Row> rows() noexcept;

}  // namespace tavorin_desktop::i18n
