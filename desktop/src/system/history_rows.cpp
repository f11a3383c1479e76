/*
 * Turns finished task runs into rows of the profile's history database and reads them back. The
 * functions for single tasks skip blank texts, build a turn with one input and one output and pass
 * it to the general one, which opens a store for that write. Listing, loading and deleting open
 * their own store too. Failures reported or thrown by the store become empty results. An open may
 * update the mutex-guarded health value, which outlives the call.
 */
#include "desktop/src/system/history_rows.h"

#include <cstdio>
#include <exception>
#include <mutex>

#include <sqlite3.h>

#include "common/src/profile.h"
#include "history/src/store.h"
#include "common/src/utf8.h"

namespace tavorin_desktop::history {

namespace fs = std::filesystem;
using quorvex_history::Json;
using quorvex_history::SessionRef;
using quorvex_history::Status;
using quorvex_history::Store;
namespace utf8 = quorvex_common::utf8;

namespace {

constexpr const char* OPEN_FAILED = "[history] 打开历史库失败（已忽略，不影响使用）: ";
constexpr const char* WRITE_FAILED = "[history] 写执行记录失败（已忽略）: ";

void warn(const char* prefix, const std::string& text) { std::fprintf(stderr, "%s%s\n", prefix, text.c_str()); }

std::mutex g_health_mu;
Health g_health;

void set_health(Health h) {
  std::lock_guard lock(g_health_mu);
  g_health = std::move(h);
}

// The store of the active profile, or nothing after printing why.
std::optional<Store> open_store() {
  auto s = Store::open_profile();
  if (!s) {
    const auto& e = s.error();
    // Another failure (no profile folder, a lock held too long) says nothing
    // about the file.
    using Kind = quorvex_history::HistoryError::Kind;
    // SQLite keeps the primary result code in the low byte of an extended one: SQLITE_IOERR_READ
    // is 266, and 266 & 0xff is 10, SQLITE_IOERR. Without the mask the comparisons below would
    // miss extended codes.
    const int code = e.sqlite_code() & 0xff;
    if (e.kind() == Kind::Corrupt) {
      set_health({Health::Access::Unreadable, e.path()});
    } else if (e.kind() == Kind::Database &&
               (code == SQLITE_CANTOPEN || code == SQLITE_NOTADB || code == SQLITE_CORRUPT || code == SQLITE_IOERR ||
                code == SQLITE_PERM)) {
      // Here the path is rebuilt from the profile folder rather than taken from the error; without
      // a folder it stays empty and only the access is reported.
      auto dir = quorvex_common::profile::dir();
      set_health({Health::Access::Unreadable, dir ? *dir / quorvex_history::store::DB_FILE : fs::path()});
    }
    warn(OPEN_FAILED, e.display());
    return std::nullopt;
  }
  // Must come before the move below, which takes the store out of s.
  set_health({s->read_only() ? Health::Access::ReadOnly : Health::Access::Writable,
              s->root() / quorvex_history::store::DB_FILE});
  return std::move(s).value();
}

// Every new session of the desktop carries this meta object.
Json desktop_meta() {
  Json meta = Json::object();
  meta["source"] = "desktop";
  return meta;
}

// A turn with status ok, no error, no measurements, one input and one output.
RecordTurn simple_turn(SessionRef session, std::string_view model_id, NewArtifact input, NewArtifact output) {
  RecordTurn t;
  t.session = std::move(session);
  t.model_id = std::string(model_id);  // an empty id stays an empty text
  t.status = Status::Ok;
  t.inputs.push_back(std::move(input));
  t.outputs.push_back(std::move(output));
  return t;
}

}  // namespace

Health health() {
  std::lock_guard lock(g_health_mu);
  return g_health;
}

// The store is a local, so it closes on each way out. A read-only store ends the call before any
// write and prints nothing; open_store() has by then put ReadOnly into the health value.
std::optional<int64_t> record(RecordTurn turn) {
  try {
    auto store = open_store();
    if (!store || store->read_only()) return std::nullopt;
    auto id = store->record_turn(std::move(turn));
    if (!id) {
      warn(WRITE_FAILED, id.error().display());
      return std::nullopt;
    }
    return *id;
  } catch (const std::exception& e) {
    warn(WRITE_FAILED, e.what());
    return std::nullopt;
  }
}

void record_media(std::string_view kind, std::string_view media_kind, std::string_view output_kind,
                  std::string_view model_id, const fs::path& path, std::string_view text) {
  if (utf8::is_blank(text)) return;
  std::optional<std::string> title;
  const std::string name = path.filename().native();
  // A name that is empty (a path ending in a slash) or not UTF-8 leaves the title unset, but the
  // run is still recorded.
  if (!name.empty() && utf8::valid(name)) title = name;
  (void)record(simple_turn(SessionRef::new_session(std::string(kind), std::move(title), desktop_meta()), model_id,
                           NewArtifact::media(std::string(media_kind), path),
                           NewArtifact::text(std::string(output_kind), std::string(text))));
}

// The failed flag is not consulted: only blank text leaves a piece out. Pieces "a", " " and "b"
// give "a", a line feed and "b", with no empty line for the skipped one.
std::string transcript_text(const std::vector<TranscriptPiece>& pieces) {
  std::string out;
  bool first = true;
  for (const auto& p : pieces) {
    if (utf8::is_blank(p.text)) continue;
    if (!first) out += '\n';
    out += p.text;
    first = false;
  }
  return out;
}

void record_transcript(std::string_view model_id, const fs::path& path, const std::vector<TranscriptPiece>& pieces) {
  record_media(KIND_ASR, ART_AUDIO, ART_TRANSCRIPT, model_id, path, transcript_text(pieces));
}

// Feed the result into the next call: starting from nothing, the first stored turn returns a new
// id, say 7, and later turns join session 7. If one of them fails, 7 comes back and the
// conversation goes on.
std::optional<int64_t> record_chat_turn(std::optional<int64_t> session, std::string_view kind,
                                        std::string_view model_id, std::string_view user_text,
                                        std::string_view answer_text) {
  if (utf8::is_blank(user_text) || utf8::is_blank(answer_text)) return session;
  SessionRef ref = session ? SessionRef::existing(*session)
                           : SessionRef::new_session(std::string(kind), std::nullopt, desktop_meta());
  auto id = record(simple_turn(std::move(ref), model_id, NewArtifact::text(std::string(ART_TEXT), std::string(user_text)),
                               NewArtifact::text(std::string(ART_TEXT), std::string(answer_text))));
  return id ? id : session;
}

void record_translate(std::string_view model_id, std::string_view source_text, std::string_view translated_text,
                      bool to_zh, std::string_view tgt) {
  if (utf8::is_blank(source_text) || utf8::is_blank(translated_text)) return;
  Json meta = desktop_meta();
  meta["to_zh"] = to_zh;
  meta["tgt"] = std::string(tgt);
  (void)record(simple_turn(SessionRef::new_session(std::string(KIND_TRANSLATE), std::nullopt, std::move(meta)),
                           model_id, NewArtifact::text(std::string(ART_TEXT), std::string(source_text)),
                           NewArtifact::text(std::string(ART_TRANSLATION), std::string(translated_text))));
}

void record_search(std::string_view model_id, std::string_view query, std::string_view summary) {
  if (utf8::is_blank(query) || utf8::is_blank(summary)) return;
  // Only the title is cut; the input artifact below keeps the whole query.
  std::string title(utf8::take_chars(query, 40));
  (void)record(simple_turn(SessionRef::new_session(std::string(KIND_SEARCH), std::move(title), desktop_meta()),
                           model_id, NewArtifact::text(std::string(ART_TEXT), std::string(query)),
                           NewArtifact::text(std::string(ART_TEXT), std::string(summary))));
}

// A read-only store is used here too, unlike in record(). An empty list may mean no sessions or a
// failure, and a failed read, unlike a failed open, prints nothing here.
std::vector<SessionSummary> list(std::string_view kind, int64_t limit) {
  try {
    auto store = open_store();
    if (!store) return {};
    auto rows = store->list_sessions(kind, limit, 0);
    if (!rows) return {};
    return std::move(rows).value();
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<SessionDetail> load(int64_t id) {
  try {
    auto store = open_store();
    if (!store) return std::nullopt;
    auto d = store->load_session(id);
    if (!d) return std::nullopt;
    return std::move(d).value();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The result is dropped and exceptions end here, so the caller cannot tell whether the session
// went; list the sessions again to find out.
void delete_session(int64_t id) {
  try {
    auto store = open_store();
    if (!store) return;
    (void)store->delete_session(id);
  } catch (const std::exception&) {
  }
}

}  // namespace tavorin_desktop::history
