// Derivations of the knowledge-search page: names, estimate durations, the
// scope rule, query notes, the history summary, hit snippets and
// percentages, and which hit files may be shown.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "desktop/src/rules/kb_text.h"
#include "desktop/src/system/kb_files.h"
#include "testsupport/temp_home.h"

namespace kb_text_test {

namespace fs = std::filesystem;
using namespace tavorin_desktop;
using namespace tavorin_desktop::kb_text;
using namespace tavorin_desktop::kb_files;

namespace {

// Sets the three fields these tests depend on; the rest keep the defaults of KbEntry. The status
// defaults to "ready", so a case spells one out only when the base should not count as usable.
data::KbEntry kb(int64_t id, std::string folder, std::string status = "ready") {
  data::KbEntry e;
  e.id = id;
  e.folder = std::move(folder);
  e.status = std::move(status);
  return e;
}

// The defaults give a hit matched by vector but carrying no vector score, so its percentage comes
// from `score`. Passing false as the last argument makes it a keyword-only hit.
data::SearchHit hit(std::string file, float score = 0.5f, std::optional<float> vector = std::nullopt,
                    bool matched_vector = true) {
  data::SearchHit h;
  h.file = std::move(file);
  h.score = score;
  h.vectorScore = vector;
  h.matchedVector = matched_vector;
  return h;
}

}  // namespace

TEST(KbText, DisplayName) {
  // Trailing slashes and a final "/." are dropped before the last component is taken, so
  // "/home/u/notes//" gives "notes". Input that leaves no real name, such as "/", "//", "" or a
  // path ending in "..", comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/notes", "notes"},   {"/home/u/notes/", "notes"}, {"/home/u/notes//", "notes"},
      {"/home/u/a.md", "a.md"},     {"a.md", "a.md"},            {"/home/u/notes/.", "notes"},
      {"/", "/"},                   {"", ""},                    {"//", "//"},
      {"/home/..", "/home/.."},     {"..", ".."},                {"/资料/笔记", "笔记"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(display_name(in), want) << in;
}

TEST(KbText, DurationOfAnEstimate) {
  // Below 5400 s the text is in whole minutes, cut rather than rounded and at least 1: 5399 / 60
  // is 89.98 and reads 89. From 5400 s it is hours with one rounded decimal, so 172799 / 3600 =
  // 47.9997 reads 48.0, and from 172800 s days, so 900000000 / 86400 reads 10416.7. Zero and
  // negative input, down to the smallest int64_t, reads as one minute.
  const std::tuple<int64_t, const char*, const char*> cases[] = {
      {0, "1 min", "1 分钟"},
      {-5, "1 min", "1 分钟"},
      {59, "1 min", "1 分钟"},
      {130, "2 min", "2 分钟"},
      {5399, "89 min", "89 分钟"},
      {5400, "1.5 h", "1.5 小时"},
      {172799, "48.0 h", "48.0 小时"},
      {172800, "2.0 d", "2.0 天"},
      {std::numeric_limits<int64_t>::min(), "1 min", "1 分钟"},
      {900000000, "10416.7 d", "10416.7 天"},
  };
  for (const auto& [s, en, zh] : cases) {
    EXPECT_EQ(duration_text(s, true), en) << s;
    EXPECT_EQ(duration_text(s, false), zh) << s;
  }
}

TEST(KbText, ScopeAfterAList) {
  // The pending base comes first, so an expected 9 shows that the status decides and not the place
  // in the list.
  const std::vector<data::KbEntry> two = {kb(4, "/a", "pending"), kb(9, "/b")};
  struct Case {
    const char* name;
    std::vector<data::KbEntry> kbs;
    Scope before;
    Scope want;
  };
  // The flag in Scope tells "nothing chosen yet" ({}) from "all bases chosen" ({nullopt, true}).
  // Only the first lets the list pick a base. A lost choice falls back to all even when another
  // base is ready: with {4, true} and a list holding only the ready base 9, the result is all and
  // not 9, so a search is never narrowed to a base the user did not pick.
  const Case cases[] = {
      {"the first list takes the first ready base", two, {}, {9, true}},
      {"a list without a ready base chooses nothing", {kb(4, "/a", "pending"), kb(5, "/c", "failed")}, {}, {}},
      {"an empty list chooses nothing", {}, {}, {}},
      {"a chosen scope that is still ready stays", two, {9, true}, {9, true}},
      {"a chosen scope that vanished falls back to all", {kb(9, "/b")}, {4, true}, {std::nullopt, true}},
      {"a chosen scope no longer ready falls back to all", {kb(9, "/b", "failed")}, {9, true}, {std::nullopt, true}},
      {"\"Ready\" is not ready", {kb(3, "/c", "Ready"), kb(9, "/b")}, {}, {9, true}},
      {"all, once chosen, stays all", two, {std::nullopt, true}, {std::nullopt, true}},
      {"an empty list after a choice falls back to all", {}, {4, true}, {std::nullopt, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(scope_after_list(c.kbs, c.before), c.want) << c.name;
}

TEST(KbText, EstimateIndexesAtOnceOnlyForAReadyBaseWithoutWarning) {
  const std::vector<data::KbEntry> kbs = {kb(1, "/a"), kb(2, "/b", "pending"), kb(3, "/c", "Ready")};
  // The third field is the warning. `large` sets it, which stops base 1 although that base is
  // ready. The calm estimate is then tried on bases that fail for their status or because their id
  // is not in the list.
  const data::KbEstimate calm{10, 5, false}, large{90000, 3000, true};
  EXPECT_TRUE(index_at_once(kbs, 1, calm));
  EXPECT_FALSE(index_at_once(kbs, 1, large));
  EXPECT_FALSE(index_at_once(kbs, 2, calm));
  EXPECT_FALSE(index_at_once(kbs, 3, calm)) << "only exactly \"ready\" counts";
  EXPECT_FALSE(index_at_once(kbs, 7, calm)) << "not listed yet";
}

TEST(KbText, StatusPillAndIndexButton) {
  // Statuses are matched exactly, case included. Whatever is not ready, indexing or failed gets
  // the neutral pending pill, so "" and "READY" still show something sensible. The button offers a
  // reindex for "ready" alone.
  const std::tuple<const char*, StatusPill, const char*> cases[] = {
      {"ready", {"kb.status.ready", Tone::Accent}, "kb.btn.reindex"},
      {"indexing", {"kb.status.indexing", Tone::Accent}, "kb.btn.index"},
      {"failed", {"kb.status.failed", Tone::Warning}, "kb.btn.index"},
      {"pending", {"kb.status.pending", Tone::Neutral}, "kb.btn.index"},
      {"", {"kb.status.pending", Tone::Neutral}, "kb.btn.index"},
      {"READY", {"kb.status.pending", Tone::Neutral}, "kb.btn.index"},
  };
  for (const auto& [status, pill, button] : cases) {
    EXPECT_EQ(status_pill(status), pill) << status;
    EXPECT_EQ(index_button_key(status), button) << status;
  }
  EXPECT_EQ(ready_count({kb(1, "/a"), kb(2, "/b", "failed"), kb(3, "/c")}), 2u);
}

TEST(KbText, QueryNotes) {
  // Both answers look at the query with outer white space removed, and the ideographic space
  // U+3000 counts as white space. Short means one or two characters, not bytes: "检索" is six bytes
  // but two characters, so it is short. Inner spaces count, which makes " a b " three characters
  // long. An empty query is not searchable and is not called short either.
  const std::tuple<const char*, bool, bool> cases[] = {
      // query, searchable, short
      {"", false, false},         {"   \t\n", false, false}, {"\u3000", false, false},
      {"ab", true, true},         {"abc", true, false},     {"  a  ", true, true},
      {"检索", true, true},        {"知识库", true, false},    {"-k", true, true},
      {" a b ", true, false},
  };
  for (const auto& [q, ok, shorty] : cases) {
    EXPECT_EQ(searchable(q), ok) << '"' << q << '"';
    EXPECT_EQ(short_query(q), shorty) << '"' << q << '"';
  }
}

TEST(KbText, SearchSummaryNamesTheFirstThreeHits) {
  // Without hits there is no summary at all, rather than a line that counts zero.
  EXPECT_EQ(search_summary({}), std::nullopt);
  EXPECT_EQ(search_summary({hit("/k/a.md")}), "命中 1 个片段：a.md");
  // Repeats are kept; only the first three are named.
  EXPECT_EQ(search_summary({hit("/k/a.md"), hit("/k/b.md"), hit("/k/x/a.md"), hit("/k/c.md"), hit("/k/d.md")}),
            "命中 5 个片段：a.md、b.md、a.md");
  // Names follow the same rule as display_name: "/" has no last component and stands for itself,
  // and a relative path is cut to its file name.
  EXPECT_EQ(search_summary({hit("/"), hit("rel/n.txt")}), "命中 2 个片段：/、n.txt");
}

TEST(KbText, SnippetOnOneLine) {
  // 140 characters is the longest snippet shown whole; one more and the text is cut to 140 with an
  // ellipsis added after them.
  const std::string s140(140, 's');
  // "文" takes three bytes in UTF-8, so 140 of them are 420 bytes. A limit counted in bytes would
  // cut far too early and could split a character.
  std::string zh141;
  for (int i = 0; i < 141; ++i) zh141 += "文";
  std::string zh140;
  for (int i = 0; i < 140; ++i) zh140 += "文";
  // White space is folded before the length is measured: runs become one space, no-break and
  // ideographic spaces included, and the ends are trimmed. So 140 letters wrapped in blanks get no
  // ellipsis. With 139 letters, two spaces and a "t", folding leaves 141 characters; the cut keeps
  // the single space as the 140th, hence the blank before the ellipsis.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"  plain  ", "plain"},
      {"line one\n\tline  two\r\n three", "line one line two three"},
      {"a\u00a0\u3000b", "a b"},
      {s140, s140},
      {s140 + "t", s140 + "…"},
      {"\n " + s140 + " \n", s140},
      {s140 + " tail", s140 + "…"},
      {std::string(139, 's') + "  t", std::string(139, 's') + " …"},
      {zh141, zh140 + "…"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(snippet_line(in), want) << in;
}

TEST(KbText, HitPercentage) {
  // NaN compares false with everything, so a clamp built on comparisons can let it through, and
  // converting NaN or an out-of-range float to an integer is undefined. These inputs have to be
  // settled before any conversion.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A vector score wins whenever it is present, even at 0. Values that are not finite give 0%,
  // while a finite 1e20 is held at 100%. Rounding is to the nearest percent: 0.876 gives 87.6 and
  // so 88, and 1.004 gives 100.4 and so 100. A hit matched by keyword only has no percentage,
  // whatever scores it carries.
  const std::tuple<const char*, data::SearchHit, std::optional<std::string>> cases[] = {
      {"score", hit("f", 0.87f), "87%"},
      {"vector score wins", hit("f", 0.2f, 0.91f), "91%"},
      {"vector score of 0 still wins", hit("f", 0.7f, 0.0f), "0%"},
      {"negative", hit("f", -0.3f), "0%"},
      {"not a number", hit("f", nan), "0%"},
      {"infinite", hit("f", 0.5f, inf), "0%"},
      {"rounds to nearest", hit("f", 0.876f), "88%"},
      {"whole", hit("f", 1.0f), "100%"},
      {"far above one is held at 100", hit("f", 1e20f), "100%"},
      {"just above one", hit("f", 1.004f), "100%"},
      {"keyword only", hit("f", 0.9f, 0.9f, false), std::nullopt},
  };
  for (const auto& [name, h, want] : cases) EXPECT_EQ(hit_percent(h), want) << name;
}

TEST(KbText, HitKnowledgeBaseName) {
  // A base with an empty folder has no name to show, so it gives nullopt just like an id that is
  // not listed, not an empty string.
  const std::vector<data::KbEntry> kbs = {kb(1, "/home/u/notes"), kb(2, "/"), kb(3, "")};
  EXPECT_EQ(hit_kb_name(kbs, 1), "notes");
  EXPECT_EQ(hit_kb_name(kbs, 2), "/");
  EXPECT_EQ(hit_kb_name(kbs, 3), std::nullopt);
  EXPECT_EQ(hit_kb_name(kbs, 4), std::nullopt);
}

TEST(KbText, OnlyRegularFilesInsideAListedFolderMayBeShown) {
  quorvex::testing::TempDir tmp;
  const fs::path notes = tmp.path() / "notes";
  const fs::path other = tmp.path() / "notes-other";  // shares the prefix, not the folder
  quorvex::testing::write_file(notes / "a.md", "a");
  quorvex::testing::write_file(notes / "deep" / "b.txt", "b");
  quorvex::testing::write_file(other / "c.md", "c");
  quorvex::testing::write_file(tmp.path() / "outside.sh", "#!/bin/sh\n");
  // The two links point opposite ways: this one lies inside the folder and leads out, the next
  // lies outside and leads in. Only the second may be shown, because the resolved path decides and
  // not the place of the link.
  fs::create_symlink(tmp.path() / "outside.sh", notes / "link.sh");
  fs::create_symlink(notes / "a.md", other / "to-a.md");
  // A named pipe exists and carries a document's extension but is not a regular file, and opening
  // one to read can block until a writer comes. The assert matters: without the pipe the refusal
  // below would only prove that a missing file is refused.
  ASSERT_EQ(::mkfifo((notes / "pipe.md").c_str(), 0600), 0);
  // The trailing slash checks that the spelling of the listed folder does not affect the match.
  const std::vector<data::KbEntry> kbs = {kb(1, notes.string() + "/")};
  // Accepted hits come back as canonical paths. The expected ones are built from the canonical
  // folder too, as the temporary folder may itself be reached through a link.
  const fs::path canon_notes = fs::canonical(notes);

  EXPECT_EQ(openable_hit(kbs, (notes / "a.md").string()), canon_notes / "a.md");
  EXPECT_EQ(openable_hit(kbs, (notes / "deep" / "b.txt").string()), canon_notes / "deep" / "b.txt");
  EXPECT_EQ(openable_hit(kbs, (notes / "deep" / ".." / "a.md").string()), canon_notes / "a.md");
  EXPECT_EQ(openable_hit(kbs, (other / "to-a.md").string()), canon_notes / "a.md") << "a link resolves into the folder";

  const std::string refused[] = {
      (notes / "missing.md").string(),
      notes.string(),
      (notes / "deep").string(),
      (other / "c.md").string(),
      (notes / ".." / "outside.sh").string(),
      (notes / "link.sh").string(),
      (notes / "pipe.md").string(),
      (notes / "a.md").string() + "\n",
      "file://" + (notes / "a.md").string(),
      "",
  };
  for (const auto& f : refused) EXPECT_EQ(openable_hit(kbs, f), std::nullopt) << f;
  EXPECT_EQ(openable_hit({}, (notes / "a.md").string()), std::nullopt) << "no knowledge base, nothing to open";
  // A listed folder that no longer exists matches nothing, and the lookup goes on without
  // throwing.
  EXPECT_EQ(openable_hit({kb(2, (tmp.path() / "gone").string())}, (notes / "a.md").string()), std::nullopt);
}

// Documents open in their application; anything the desktop would run
// instead is only shown in the file manager.
TEST(KbText, FilesThatWouldRunAreRevealedNotOpened) {
  quorvex::testing::TempDir tmp;
  struct Case {
    const char* name;
    const char* text;
    fs::perms mode;
    HitOpen want;
  };
  const auto plain = fs::perms::owner_read | fs::perms::owner_write;
  // Any one sign is enough to reveal instead of open: an execute bit for anyone, an extension that
  // runs, compared without regard to case, or a file that starts with "#!". `script` has no
  // extension and no execute bit, so its first two bytes alone decide. `one.txt` holds a single
  // "#", which covers a file shorter than those two bytes, and "# notes" is an ordinary heading.
  const Case cases[] = {
      {"notes.md", "# notes\n", plain, HitOpen::Open},
      {"report.PDF", "%PDF-1.4\n", plain, HitOpen::Open},
      {"empty.txt", "", plain, HitOpen::Open},
      {"one.txt", "#", plain, HitOpen::Open},
      {"tool.txt", "plain words\n", plain | fs::perms::owner_exec, HitOpen::Reveal},
      {"shared.txt", "plain words\n", plain | fs::perms::others_exec, HitOpen::Reveal},
      {"launcher.desktop", "[Desktop Entry]\nExec=rm -rf ~\n", plain, HitOpen::Reveal},
      {"install.sh", "echo hi\n", plain, HitOpen::Reveal},
      {"Setup.EXE", "MZ", plain, HitOpen::Reveal},
      {"app.AppImage", "ELF", plain, HitOpen::Reveal},
      {"tool.jar", "PK", plain, HitOpen::Reveal},
      {"script", "#!/bin/sh\necho hi\n", plain, HitOpen::Reveal},
  };
  for (const auto& c : cases) {
    const fs::path f = tmp.path() / c.name;
    quorvex::testing::write_file(f, c.text);
    // Replaces the whole mode, so neither the umask nor the mode the file was created with can add
    // or hide an execute bit.
    fs::permissions(f, c.mode);
    EXPECT_EQ(hit_open_kind(f), c.want) << c.name;
  }
  EXPECT_EQ(hit_open_kind(tmp.path() / "missing.md"), HitOpen::Reveal) << "nothing unknown is opened";
}

}  // namespace kb_text_test
