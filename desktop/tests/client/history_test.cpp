// The desktop's recording of task runs in the history of the active profile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "desktop/src/system/history_rows.h"
#include "history/src/sqlite.h"
#include "testsupport/temp_home.h"

namespace history_test {

namespace {

namespace fs = std::filesystem;
namespace history = tavorin_desktop::history;
using quorvex::testing::read_file;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;
using ::testing::HasSubstr;

// Each test runs on its own temporary home, so counts of sessions start from nothing. The helpers
// look into the default profile of that home.
class DesktopHistory : public ::testing::Test {
 protected:
  fs::path profile() const { return home_.product() / "profiles" / "default"; }
  fs::path db() const { return profile() / "quorvex.sqlite"; }

  // One text value of the database (for what the store wrote verbatim).
  std::string scalar(const char* query) {
    // Reads through a connection of its own, since history::load hands back meta as a parsed value
    // and would hide the text as it was stored.
    auto conn = quorvex_history::sqlite::Db::open(db(), 0x2);
    EXPECT_TRUE(conn.ok());
    auto st = quorvex_history::sqlite::Stmt::prepare(*conn, query);
    EXPECT_TRUE(st.ok());
    auto row = st->step();
    // A failed step and a query without rows both end here. The marker is returned in place of a
    // value, so the caller's comparison fails with a readable text.
    if (!row || !*row) return "<no row>";
    auto v = st->get_text(0);
    return v ? *v : "<not text>";
  }

  // Tests that expect nothing to be written rely on this sum. It sees only the kinds named here,
  // at most 1000 sessions of each, so a new kind has to be added or its sessions go uncounted.
  size_t session_count() {
    size_t n = 0;
    for (auto kind : {"asr", "ocr", "chat", "code", "translate", "search"}) n += history::list(kind, 1000).size();
    return n;
  }

  TempHome home_;
};

// One run becomes a session of two messages, the input file first and the model's answer second,
// each with its content in an artifact.
TEST_F(DesktopHistory, MediaRunIsANewSessionTitledWithTheFileName) {
  const fs::path img = home_.path() / "scan.png";
  write_file(img, "PNGDATA");
  history::record_media("ocr", "image", "markdown", "ocr-model", img, "# Title\n\ntext");
  auto rows = history::list("ocr", 50);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, std::optional<std::string>("scan.png"));
  EXPECT_EQ(rows[0].message_count, 2);

  auto d = history::load(rows[0].id);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->meta.dump(), R"({"source":"desktop"})");
  const auto& user = d->messages[0].artifacts.at(0);
  EXPECT_EQ(user.kind, "image");
  // Copying is off by default: the file is referenced by its canonical path.
  EXPECT_EQ(user.uri, std::optional<std::string>(fs::canonical(img).string()));
  // The size of the file in bytes: PNGDATA is 7 characters.
  EXPECT_EQ(user.bytes, std::optional<int64_t>(7));
  const auto& answer = d->messages[1];
  EXPECT_EQ(answer.model_id, std::optional<std::string>("ocr-model"));
  EXPECT_EQ(answer.artifacts.at(0).kind, "markdown");
  EXPECT_EQ(answer.artifacts.at(0).content, std::optional<std::string>("# Title\n\ntext"));
}

TEST_F(DesktopHistory, MediaRunIsCopiedWhenTheProfileSaysSo) {
  // Written before the run is recorded, because the setting has to be in place when the input is
  // stored.
  write_file(profile() / "config.toml", "artifacts_copy_input = true\n");
  const fs::path wav = home_.path() / "talk.wav";
  write_file(wav, "RIFFDATA");
  history::record_media("asr", "audio", "transcript", "asr-model", wav, "hello");
  auto rows = history::list("asr", 50);
  ASSERT_EQ(rows.size(), 1u);
  // A copied input is kept under a path relative to the profile, unlike the absolute path of a
  // referenced file, so the profile is put in front to open it. auto takes a copy of the string,
  // as the loaded session is a temporary that ends with this statement.
  const auto uri = *history::load(rows[0].id)->messages[0].artifacts.at(0).uri;
  EXPECT_THAT(uri, ::testing::StartsWith("artifacts/"));
  EXPECT_EQ(read_file(profile() / uri), "RIFFDATA");
}

// Whitespace counts as empty, for a result as well as for a source text or question, and then
// neither a session nor a message is written.
TEST_F(DesktopHistory, BlankResultsRecordNothing) {
  const fs::path wav = home_.path() / "talk.wav";
  write_file(wav, "RIFFDATA");
  history::record_media("asr", "audio", "transcript", "m", wav, " \n\t\n ");
  history::record_translate("m", "source", " ", true, "en");
  // U+3000 is the full-width space of Chinese text; a check for ASCII whitespace alone would let
  // it through.
  history::record_translate("m", "\u3000", "译文", true, "en");
  EXPECT_EQ(history::record_chat_turn(std::nullopt, "chat", "m", "question", ""), std::nullopt);
  // A skipped turn hands back the id it was given, so the caller keeps its link to the
  // conversation. Without an id, as above, there is none to return.
  EXPECT_EQ(history::record_chat_turn(7, "chat", "m", "  ", "answer"), std::optional<int64_t>(7));
  EXPECT_EQ(session_count(), 0u);
}

// Pieces are joined by line feeds in the order given. Blank ones are dropped, while a failure
// notice counts as text, so even a run without one transcribed segment leaves a row.
TEST_F(DesktopHistory, TranscriptRecordsItsFailureRowsToo) {
  const fs::path wav = home_.path() / "talk.wav";
  write_file(wav, "RIFFDATA");
  const std::string failed_notice = "[第1段 转写失败：engine busy]";
  struct Case {
    const char* name;
    std::vector<history::TranscriptPiece> pieces;
    std::optional<std::string> recorded;  // none: no row
  };
  // The bool beside each text marks it as a failure notice. In the first case the third of four
  // pieces is blank and leaves no empty line, so three lines remain.
  const Case cases[] = {
      {"some failed: the notices stand where the segments were",
       {{failed_notice, true}, {"第二段", false}, {"  ", false}, {"third", false}},
       failed_notice + "\n第二段\nthird"},
      {"every segment failed: the row says why",
       {{failed_notice, true}, {"[第2段 转写失败：timeout]", true}},
       failed_notice + "\n[第2段 转写失败：timeout]"},
      {"only blank texts: no row", {{" ", false}, {"\n", false}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so each is measured against the count before it: one row more, or
    // the same number.
    const size_t before = history::list("asr", 50).size();
    history::record_transcript("m", wav, c.pieces);
    auto rows = history::list("asr", 50);
    if (!c.recorded) {
      EXPECT_EQ(rows.size(), before);
      continue;
    }
    ASSERT_EQ(rows.size(), before + 1);
    // The newest session comes first in the list, so row 0 is the one just recorded.
    EXPECT_EQ(rows[0].title, std::optional<std::string>("talk.wav"));
    const auto d = history::load(rows[0].id);
    ASSERT_TRUE(d.has_value());
    const auto& out = d->messages[1].artifacts.at(0);
    EXPECT_EQ(out.kind, "transcript");
    EXPECT_EQ(out.content, c.recorded);
  }
}

TEST_F(DesktopHistory, ConversationTurnsContinueTheirSession) {
  const std::string long_line(70, 'q');
  // The title comes from the first line with text, stripped of its indentation and cut at 60
  // characters: the empty line and the two spaces go, 60 of the 70 q's stay, and the line after
  // them is not used.
  auto id = history::record_chat_turn(std::nullopt, "code", "coder", "\n  " + long_line + "\nmore", "answer 1");
  ASSERT_TRUE(id.has_value());
  auto rows = history::list("code", 50);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, *id);
  EXPECT_EQ(rows[0].title, std::optional<std::string>(std::string(60, 'q')));

  // Passing the id appends to that session and returns the same id; without one a new session is
  // opened, as above.
  EXPECT_EQ(history::record_chat_turn(id, "code", "coder", "second", "answer 2"), id);
  auto d = history::load(*id);
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->messages.size(), 4u);
  // seq counts from 0 over the whole session, not per turn: the first turn took 0 and 1, so the
  // second question is 2 and its answer 3.
  EXPECT_EQ(d->messages[2].seq, 2);
  EXPECT_EQ(d->messages[3].seq, 3);
  EXPECT_EQ(d->messages[3].artifacts.at(0).content, std::optional<std::string>("answer 2"));
  // The kind separates the lists: a code conversation does not show among the chats.
  EXPECT_TRUE(history::list("chat", 50).empty());
}

TEST_F(DesktopHistory, TurnForAVanishedSessionKeepsItsIdAndSaysWhy) {
  auto id = history::record_chat_turn(std::nullopt, "chat", "m", "hi", "hello");
  ASSERT_TRUE(id.has_value());
  history::delete_session(*id);
  ::testing::internal::CaptureStderr();
  // The session is gone, so the write fails, but the caller still gets its id back and the failure
  // goes to stderr. The count below shows that no session was created in its place.
  EXPECT_EQ(history::record_chat_turn(id, "chat", "m", "again", "reply"), id);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[history] 写执行记录失败（已忽略）: 会话不存在: id=" + std::to_string(*id) + "\n");
  EXPECT_EQ(session_count(), 0u);
}

TEST_F(DesktopHistory, TranslationMetaKeepsItsMemberOrder) {
  history::record_translate("mt", "Hello", "你好", true, "zh");
  history::record_translate("mt", "你好", "Hello", false, "en");
  // ORDER BY id gives the first translation, and DESC below the second. The whole text is
  // compared, so a change in the order of the members fails even if their values are right.
  EXPECT_EQ(scalar("SELECT meta FROM history_session ORDER BY id LIMIT 1"),
            R"({"source":"desktop","to_zh":true,"tgt":"zh"})");
  EXPECT_EQ(scalar("SELECT meta FROM history_session ORDER BY id DESC LIMIT 1"),
            R"({"source":"desktop","to_zh":false,"tgt":"en"})");
  auto rows = history::list("translate", 50);
  ASSERT_EQ(rows.size(), 2u);
  // With the newest first, the older translation is row 1; its title is the source text.
  EXPECT_EQ(rows[1].title, std::optional<std::string>("Hello"));
  const auto d = history::load(rows[1].id);
  EXPECT_EQ(d->messages[1].artifacts.at(0).kind, "translation");
}

TEST_F(DesktopHistory, SearchIsTitledWithTheQueryAsTyped) {
  const std::string query = "  -k how do atomic notes link to each other in a slip box?";
  history::record_search("vecta-embed-0.6b", query, "命中 2 个片段：cards.md、links.md");
  auto rows = history::list("search", 50);
  ASSERT_EQ(rows.size(), 1u);
  // The title is the first 40 characters, leading spaces included, whereas a conversation's title
  // is stripped. The query is plain ASCII, so cutting by bytes gives the same 40 characters.
  EXPECT_EQ(rows[0].title, std::optional<std::string>(query.substr(0, 40)));
  const auto d = history::load(rows[0].id);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->meta.dump(), R"({"source":"desktop"})");
  ASSERT_EQ(d->messages.size(), 2u);
  EXPECT_EQ(d->messages.back().model_id, std::optional<std::string>("vecta-embed-0.6b"));
  EXPECT_EQ(d->messages[0].artifacts.at(0).kind, "text");
  // The shortening touches the title alone; the message holds the query in full.
  EXPECT_EQ(d->messages[0].artifacts.at(0).content, std::optional<std::string>(query));
  EXPECT_EQ(d->messages[1].artifacts.at(0).content, std::optional<std::string>("命中 2 个片段：cards.md、links.md"));

  // A blank query or summary is no search worth keeping.
  history::record_search("m", " \t", "命中 1 个片段：a.md");
  history::record_search("m", "query", "");
  EXPECT_EQ(session_count(), 1u);

  // The title is cut after 40 characters, not bytes; a shorter query stays whole.
  std::string zh;
  // This character takes 3 bytes in UTF-8, so the text has 45 characters in 135 bytes and its
  // title must be the first 120 bytes. A cut at byte 40 would split the fourteenth character.
  for (int i = 0; i < 45; ++i) zh += "字";
  history::record_search("m", zh, "命中 1 个片段：a.md");
  history::record_search("m", "  short  ", "命中 1 个片段：a.md");
  rows = history::list("search", 50);
  ASSERT_EQ(rows.size(), 3u);
  // A set, so that the checks do not depend on the order of the rows.
  std::set<std::string> titles;
  for (const auto& r : rows) titles.insert(r.title.value_or(""));
  EXPECT_TRUE(titles.count(zh.substr(0, 40 * 3))) << "characters, not bytes";
  EXPECT_TRUE(titles.count("  short  "));
}

TEST_F(DesktopHistory, CorruptDatabaseNeverStopsATask) {
  // 4096 bytes of the letter Z lack the header a SQLite file begins with, so this cannot be opened
  // as a database.
  write_file(db(), std::string(4096, '\x5a'));
  // The second round shows that the failure is reported again, and not just the first time.
  for (int call = 0; call < 2; ++call) {
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(history::list("chat", 50).empty());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[history] 打开历史库失败（已忽略，不影响使用）: 历史库损坏，拒绝使用: " + db().string() + "\n");
  }
  ::testing::internal::CaptureStderr();
  // A turn that cannot be written still hands back its id, as with a deleted session; load gives
  // nothing, and delete_session simply returns.
  EXPECT_EQ(history::record_chat_turn(3, "chat", "m", "q", "a"), std::optional<int64_t>(3));
  EXPECT_EQ(history::load(1), std::nullopt);
  history::delete_session(1);
  // One line per call, whatever the call was.
  const std::string err = ::testing::internal::GetCapturedStderr();
  size_t lines = 0;
  // Counts the starts of the message: each search goes on from one past the last find, and npos
  // ends the loop.
  for (size_t pos = err.find("[history] 打开历史库失败"); pos != std::string::npos;
       pos = err.find("[history] 打开历史库失败", pos + 1))
    ++lines;
  EXPECT_EQ(lines, 3u);
  // The damaged file must stay byte for byte as it was; a fresh database put in its place would
  // fail here.
  EXPECT_EQ(read_file(db()), std::string(4096, '\x5a'));
}

TEST_F(DesktopHistory, DeletingAMissingSessionIsSilent) {
  // One real session is stored first, so that the count at the end can show that deleting an
  // unknown id leaves it alone.
  ASSERT_TRUE(history::record_chat_turn(std::nullopt, "chat", "m", "hi", "hello").has_value());
  ::testing::internal::CaptureStderr();
  // A missing session is no error here, unlike for a chat turn, which reports it on stderr.
  history::delete_session(424242);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(history::list("chat", 50).size(), 1u);
  EXPECT_EQ(history::load(424242), std::nullopt);
}

}  // namespace

}  // namespace history_test
