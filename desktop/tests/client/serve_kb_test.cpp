// Knowledge bases and fine-tuning against the stand-in: a real folder indexed
// and searched, a job submitted and followed; and the readers on malformed
// replies.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/engine.h"
#include "desktop/tests/client/lang_guard.h"
#include "desktop/tests/client/standin_server.h"
#include "testsupport/temp_home.h"

namespace serve_kb_test {

namespace fs = std::filesystem;
using namespace tavorin_desktop;
using quorvex::testing::set_scenarios;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;

using quorvex::testing::LangGuard;

namespace {

// Simulated engine time runs at this scale while the object lives (below 1:
// faster).
struct FastEngine {
  // The scale travels through the environment, so it reaches engine commands started while the
  // object lives. An existing value is overwritten.
  explicit FastEngine(const char* scale = "0.001") { ::setenv("QUORVEX_STANDIN_TIME_SCALE", scale, 1); }
  // Removes the variable and does not restore an earlier value. Two of these must therefore not
  // overlap, or the end of the inner one would put the outer one back to normal speed.
  ~FastEngine() { ::unsetenv("QUORVEX_STANDIN_TIME_SCALE"); }
};

// A fine-tuning job's age is counted in whole milliseconds of the wall clock
// since it was created. Under this scale one of them is over an hour of the
// job's time, past every stage; waiting until the clock has moved on by two
// after the job exists (whole milliseconds round down) makes that so however
// fast the machine asks next.
constexpr const char* kPastEveryStage = "0.000001";
void let_a_millisecond_pass() {
  // The wait is counted from this call, not from the job's creation. Call it after the submit has
  // returned, otherwise the two milliseconds say nothing about the job's age.
  const auto from = std::chrono::system_clock::now();
  while (std::chrono::system_clock::now() - from < std::chrono::milliseconds(2)) std::this_thread::yield();
}

// Adds the folder with a plain engine command and then finds its id in the listing. The listing
// holds the resolved folder, so both sides are compared in that form. The checks are non-fatal
// because gtest's ASSERT macros need a function returning void; on failure the caller gets -1 and
// carries on.
int64_t add_kb(const fs::path& folder) {
  auto added = serve::engine_run({"kb", "add", folder.string()});
  EXPECT_TRUE(added.ok()) << added.error().message();
  auto kbs = serve::kb_list();
  EXPECT_TRUE(kbs.ok());
  for (const auto& kb : *kbs)
    if (fs::path(kb.folder) == fs::weakly_canonical(folder)) return kb.id;
  ADD_FAILURE() << "no knowledge base for " << folder;
  return -1;
}

// Runs the real index command and waits for its exit status under a shortened engine clock. A
// failed ASSERT leaves this helper only; the calling test goes on and then fails on the status it
// reads.
void index_kb(int64_t id) {
  FastEngine fast;
  auto st = serve::engine_cmd({"kb", "index", std::to_string(id), "-y"}).status();
  // Two separate checks: first that an exit status was obtained at all, then that it reports
  // success.
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(st->success());
}

}  // namespace

TEST(KnowledgeBase, IndexedFolderIsSearchedForItsWords) {
  TempHome home;
  fs::path folder = home.path() / "notes";
  write_file(folder / "cards.md", "# 卡片盒\n每张卡片只写一个想法。The Zettelkasten method links atomic notes.\n");
  write_file(folder / "shopping.txt", "apples, bread, coffee beans\n");
  // The word stands behind 2500 bytes of filler in a file of 2611, so a search finds it only if
  // the later chunks are indexed as well as the first.
  write_file(folder / "long" / "essay.md", std::string(2500, 'a') + " marmalade " + std::string(100, 'b'));
  // Holds the word searched for below. If pictures were read, that search would return two hits,
  // and the estimate would be more than five chunks.
  write_file(folder / "photo.png", "zettelkasten inside a picture is not read");

  int64_t id = add_kb(folder);
  auto kbs = serve::kb_list();
  ASSERT_TRUE(kbs.ok());
  ASSERT_EQ(kbs->size(), 1u);
  // Adding a folder only registers it; indexing is a step of its own.
  EXPECT_EQ((*kbs)[0].status, "pending");
  EXPECT_EQ((*kbs)[0].embedModel, "vecta-embed-0.6b");

  auto est = serve::kb_estimate(id);
  ASSERT_TRUE(est.ok()) << est.error().message();
  EXPECT_EQ(est->est_chunks, 1 + 1 + 3);  // 2.6 kB of essay make three chunks
  EXPECT_GE(est->est_seconds, 1);
  EXPECT_FALSE(est->warn);
  // The warning limit of 4 lies just under the 5 estimated chunks, so the same folder now sets the
  // flag that was clear above.
  set_scenarios(home, "kb.index.warn-chunks=4");
  EXPECT_TRUE(serve::kb_estimate(id)->warn);
  // Clears the scenario so that the indexing below runs under the usual limit.
  set_scenarios(home, "");

  // Not indexed yet: a search limited to it is refused with the engine's reason.
  auto early = serve::kb_search("zettelkasten", 8, id);
  ASSERT_FALSE(early.ok());
  EXPECT_NE(early.error().message().find(std::to_string(id)), std::string::npos) << early.error().message();

  index_kb(id);
  kbs = serve::kb_list();
  EXPECT_EQ((*kbs)[0].status, "ready");
  // Matches the estimate of 1 + 1 + 3 made before indexing.
  EXPECT_EQ((*kbs)[0].chunks, 5);

  // No knowledge base is given, so the search is not limited to one, and the hit's kb field has to
  // tell where it came from.
  auto found = serve::kb_search("Zettelkasten", 8, std::nullopt);
  ASSERT_TRUE(found.ok()) << found.error().message();
  ASSERT_EQ(found->hits.size(), 1u);
  const auto& hit = found->hits[0];
  EXPECT_EQ(fs::path(hit.file).filename(), "cards.md");
  EXPECT_EQ(hit.kb, id);
  EXPECT_TRUE(hit.matchedKeyword);
  EXPECT_NE(hit.snippet.find("Zettelkasten"), std::string::npos) << hit.snippet;
  EXPECT_GT(hit.score, 0.f);
  EXPECT_TRUE(found->timings);

  auto deep = serve::kb_search("marmalade", 8, id);
  ASSERT_TRUE(deep.ok());
  ASSERT_EQ(deep->hits.size(), 1u);
  EXPECT_EQ(fs::path(deep->hits[0].file).filename(), "essay.md");

  // A word found in no indexed file is a successful search with no hits, not an error.
  EXPECT_TRUE(serve::kb_search("photograph", 8, std::nullopt)->hits.empty());

  // Text that looks like options is what the user searches for.
  for (const char* q : {"--kb 999", "-k", "--json", "--", "-k 0 bread"}) {
    auto r = serve::kb_search(q, 8, std::nullopt);
    // Success is all that is asked of these queries; whether they match something is left open.
    ASSERT_TRUE(r.ok()) << q << ": " << r.error().message();
  }
  auto bread = serve::kb_search("-k 0 bread", 8, std::nullopt);
  // The words -k 0 are taken as text and do not set the limit to 0, so bread still finds the
  // shopping list.
  ASSERT_EQ(bread->hits.size(), 1u);
  EXPECT_EQ(fs::path(bread->hits[0].file).filename(), "shopping.txt");

  EXPECT_EQ(serve::kb_rm(id), std::nullopt);
  EXPECT_TRUE(serve::kb_list()->empty());
  // Removing forgets the index; the user's folder and files stay.
  EXPECT_EQ(quorvex::testing::read_file(folder / "shopping.txt"), "apples, bread, coffee beans\n");
  EXPECT_TRUE(fs::exists(folder / "long" / "essay.md"));
  // Removing the same id twice is reported, and the message names the id. The first call returned
  // an empty optional, which means success.
  auto again = serve::kb_rm(id);
  ASSERT_TRUE(again);
  EXPECT_NE(again->find(std::to_string(id)), std::string::npos) << *again;
}

TEST(KnowledgeBase, SearchArgumentsEndTheOptionsBeforeTheQuery) {
  // The query stays a single argument behind the double dash, even when it looks like an option
  // with its value. The limit of 8 goes in front, where options are still read.
  EXPECT_EQ(serve::kb_search_args("--kb 3", 8, std::nullopt),
            (std::vector<std::string>{"--json", "kb", "search", "-k", "8", "--", "--kb 3"}));
  // A negative id is passed on unchanged. The option stands before the double dash, since behind
  // it --kb would be part of the query.
  EXPECT_EQ(serve::kb_search_args("q", 3, -2),
            (std::vector<std::string>{"--json", "kb", "search", "-k", "3", "--kb", "-2", "--", "q"}));
}

TEST(KnowledgeBase, SearchFailures) {
  TempHome home;
  // The expected texts are the English ones, so the language is fixed for the whole test.
  LangGuard en(true);
  // The engine's stderr becomes the message after the blanks around it and a leading "Error:" are
  // removed. The prefix is matched with its case, so "error:" stays. If nothing is left, or the
  // reply can't be read, the general text is used. The doubled backslash keeps a scenario on one
  // line, because a real line break separates scenarios.
  struct Case {
    const char* scenario;
    std::string expected;
  } cases[] = {
      {"kb.search.fail=index is corrupt", "index is corrupt"},
      {"kb.search.stderr=  Error:   spaced out\\n\\n", "spaced out"},
      {"kb.search.stderr=error: lower case stays", "error: lower case stays"},
      {"kb.search.stderr=", "Unexpected response from the engine"},
      {"kb.search.stderr=\\nError:\\n", "Unexpected response from the engine"},
      {"kb.search.invalid-json", "Unexpected response from the engine"},
      {"kb.search.reply={\"hits\": {}}", "Unexpected response from the engine"},
  };
  for (const auto& c : cases) {
    set_scenarios(home, c.scenario);
    auto r = serve::kb_search("anything", 8, std::nullopt);
    ASSERT_FALSE(r.ok()) << c.scenario;
    EXPECT_EQ(r.error().message(), c.expected) << c.scenario;
  }
}

// Run from a copy of this test program in a folder without an engine and with
// a command path that holds none, the engine command cannot start at all.
TEST(KnowledgeBase, SearchWithoutAnEngineToStart) {
  // This branch runs in the child process started further down. It has to return before the code
  // that starts a child, or each child would start another.
  if (std::getenv("QUORVEX_TEST_NO_ENGINE")) {
    LangGuard en(true);
    auto r = serve::kb_search("cards", 8, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Can't reach the on-device engine");
    EXPECT_EQ(serve::kb_list().error().message(), "Can't reach the on-device engine");
    return;
  }
  quorvex::testing::TempDir dir;
  // The copy lives alone in its own folder, so no engine lies next to it to be found.
  auto self = process::current_exe();
  ASSERT_TRUE(self.ok());
  fs::path copy = dir.path() / "client_tests_alone";
  std::error_code ec;
  // A hard link is tried first because it copies no data. It can't cross file systems, so a
  // temporary folder on another one needs the real copy.
  fs::create_hard_link(*self, copy, ec);
  if (ec) fs::copy_file(*self, copy, ec);
  // Both calls report through the same ec, and a successful copy clears the error left by the
  // link, so this one check covers whichever ran last.
  ASSERT_FALSE(ec) << ec.message();
  // The filter repeats this test's name, so the two have to be changed together.
  auto run = process::Command(copy.string())
                 .arg("--gtest_filter=KnowledgeBase.SearchWithoutAnEngineToStart")
                 .env("QUORVEX_TEST_NO_ENGINE", "1")
                 .env("PATH", (dir.path() / "no-such-folder").string())
                 .output();
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->status.success()) << run->out << run->err;
  // The exit status alone is not enough: gtest also reports success when the filter matches no
  // test. The text shows that one test really ran.
  EXPECT_NE(run->out.find("[  PASSED  ] 1 test"), std::string::npos) << run->out;
}

TEST(KnowledgeBase, ListAndEstimateReplies) {
  TempHome home;
  LangGuard en(true);
  // An entry needs a whole-number id that fits in 64 signed bits. That drops 3.0, the string "5"
  // and 9223372036854775808, which is one more than the largest such number. Negative ids are
  // kept. Among the other fields, 2.5 chunks reads as 0, while -3 is a whole number and stays.
  auto list = serve::parse::kb_entries(R"({"kbs": [
      {"id": 3.0, "folder": "/dropped"},
      {"id": 4, "folder": "/a", "status": "ready", "chunks": 12, "embedModel": "e"},
      {"id": -1, "chunks": 2.5},
      {"id": 9223372036854775808},
      {"id": "5"},
      {"id": 6, "chunks": -3, "status": 1}]})");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(*list, (std::vector<data::KbEntry>{{4, "/a", "ready", 12, "e"}, {-1, "", "", 0, ""}, {6, "", "", -3, ""}}));
  for (const char* bad : {"x", R"({"kbs": {}})", R"({"list": []})"})
    EXPECT_EQ(serve::parse::kb_entries(bad).error().message(), "Unexpected response from the engine") << bad;

  // One knowledge base was asked about, so the first estimate is the answer and a second one is
  // ignored.
  EXPECT_EQ(serve::parse::kb_estimate(R"({"estimates": [{"est_chunks": 7, "est_seconds": 2, "warn": true},
                                                          {"est_chunks": 99}]})").value(),
            (data::KbEstimate{7, 2, true}));
  // An estimate with unreadable fields is a success holding defaults; having no estimate in the
  // list is an error.
  EXPECT_EQ(serve::parse::kb_estimate(R"({"estimates": [{"est_chunks": 1.5, "warn": "yes"}]})").value(), data::KbEstimate{});
  for (const char* bad : {R"({"estimates": []})", R"({"estimates": {}})", "{"})
    EXPECT_EQ(serve::parse::kb_estimate(bad).error().message(), "Unexpected response from the engine") << bad;

  // A command that fails without a reason and a command whose output can't be read give different
  // texts, so the user can tell an unreachable engine from a confused one.
  set_scenarios(home, "kb.list.fail");
  EXPECT_EQ(serve::kb_list().error().message(), "Can't reach the on-device engine");
  set_scenarios(home, "kb.list.invalid-json");
  EXPECT_EQ(serve::kb_list().error().message(), "Unexpected response from the engine");
  // The scenario is for kb index because the estimate is obtained through that command.
  set_scenarios(home, "kb.index.fail");
  EXPECT_EQ(serve::kb_estimate(1).error().message(), "Can't reach the on-device engine");
}

TEST(KnowledgeBase, HitReplies) {
  // A hit needs a text under file, so the last two are dropped. The first leaves out matchedVector
  // and still reads as true, while the second says false outright. The null vectorScore becomes an
  // empty optional, and the score "high" becomes 0.
  auto r = serve::parse::kb_hits(R"({"hits": [
      {"kb": 2, "file": "/a.md", "snippet": "s", "score": 0.5, "vectorScore": 0.25, "matchedKeyword": true},
      {"file": "/b.md", "vectorScore": null, "matchedVector": false, "score": "high"},
      {"snippet": "no file"},
      {"file": 3}],
    "timings": {"elapsed_ms": 40, "tok_per_s": 12.5}})");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->hits.size(), 2u);
  EXPECT_EQ(r->hits[0], (data::SearchHit{2, "/a.md", "s", 0.5f, 0.25f, true, true}));
  EXPECT_EQ(r->hits[1], (data::SearchHit{0, "/b.md", "", 0.f, std::nullopt, false, false}));
  ASSERT_TRUE(r->timings);
  EXPECT_EQ(r->timings->elapsed_ms, 40u);
  EXPECT_FALSE(serve::parse::kb_hits(R"({"hits": []})")->timings);
}

TEST(Finetune, RecipeToFinishedJob) {
  TempHome home;
  auto recipes = serve::finetune_recipes();
  ASSERT_TRUE(recipes.ok()) << recipes.error().message();
  ASSERT_GE(recipes->size(), 2u);
  // Points into recipes, which therefore must not be reassigned while the pointer is in use.
  const serve::FtRecipe* glossary = nullptr;
  bool has_chat = false;
  for (const auto& r : *recipes) {
    if (r.kind == "chat_samples") has_chat = true;
    if (r.id == "glossary-translate") glossary = &r;
  }
  EXPECT_TRUE(has_chat);
  ASSERT_TRUE(glossary);
  EXPECT_EQ(glossary->kind, "term_pairs");
  EXPECT_GT(glossary->estimatedMc, 0u);

  fs::path good = home.path() / "terms.tsv";
  fs::path bad = home.path() / "bad.tsv";
  // Of the four lines, one is a comment and one is blank; neither counts as a pair or as an error,
  // which leaves the count of 2 checked below.
  write_file(good, "卡片盒\tZettelkasten\n# comment\n\n永久笔记\tpermanent note\n");
  write_file(bad, "only one column\n卡片盒\tZettelkasten\n");
  auto v = serve::finetune_validate("glossary-translate", good.string());
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_TRUE(v->ok);
  EXPECT_EQ(v->count, 2u);
  EXPECT_TRUE(v->errors.empty());
  // Warnings do not stand in the way: the same answer has ok set.
  EXPECT_FALSE(v->warnings.empty());
  EXPECT_GT(v->estimatedMc, 0u);
  auto vb = serve::finetune_validate("glossary-translate", bad.string());
  // Bad data is still an answered question, so the call succeeds and its ok field is false. An
  // unknown recipe, further down, makes the call itself fail.
  ASSERT_TRUE(vb.ok());
  EXPECT_FALSE(vb->ok);
  ASSERT_EQ(vb->errors.size(), 1u);
  // The 1 is the number of the faulty row, the first line of the file.
  EXPECT_NE(vb->errors[0].find("1"), std::string::npos) << vb->errors[0];
  auto unknown = serve::finetune_validate("no-such-recipe", good.string());
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().message().find("no-such-recipe"), std::string::npos);

  // A confirmed cost below the estimate is refused; the estimate itself starts the job.
  EXPECT_FALSE(serve::finetune_submit("glossary-translate", good.string(), "rid-1", 0).ok());
  // One below the estimate tests the exact limit. The amount is unsigned, and the check above that
  // it is more than 0 rules out wrapping. The refused calls use the same request id as the
  // accepted one, so a refusal must not use the id up.
  EXPECT_FALSE(serve::finetune_submit("glossary-translate", good.string(), "rid-1", v->estimatedMc - 1).ok());
  auto job_id = serve::finetune_submit("glossary-translate", good.string(), "rid-1", v->estimatedMc);
  ASSERT_TRUE(job_id.ok()) << job_id.error().message();
  EXPECT_FALSE(job_id->empty());
  // The id is passed to later commands as an argument, so the line break that ends printed output
  // must not be part of it.
  EXPECT_EQ(job_id->find('\n'), std::string::npos);
  EXPECT_EQ(*serve::finetune_submit("glossary-translate", good.string(), "rid-1", v->estimatedMc), *job_id)
      << "the same request id is the same job";

  // Declared outside the blocks so that each FastEngine lives only as long as its one query. A
  // Result needs a value or an error from the start, hence the placeholder.
  quorvex::Result<serve::FtJob> status = quorvex::Error("not asked");
  {
    FastEngine slow("100");  // hours in the queue
    status = serve::finetune_status(*job_id);
  }
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(status->id, *job_id);
  EXPECT_EQ(status->status, "queued");
  EXPECT_FALSE(status->error);
  EXPECT_FALSE(status->phase);
  {
    // No command touches the job between the two queries. Its stage follows from its age and the
    // scale in force when it is asked, so the job goes from queued to done.
    let_a_millisecond_pass();
    FastEngine fast(kPastEveryStage);
    status = serve::finetune_status(*job_id);
  }
  EXPECT_EQ(status->status, "done");

  auto missing = serve::finetune_status("ftj-none");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("ftj-none"), std::string::npos);
}

TEST(Finetune, CancelledAndFailedJobs) {
  TempHome home;
  fs::path data = home.path() / "chat.jsonl";
  // Each record takes a line of its own, and the raw string can't hold the escape, so the line
  // break is added as a second literal.
  write_file(data, R"({"messages": [{"role": "user", "content": "怎么写卡片？"}, {"role": "assistant", "content": "一张一个想法。"}]})"
                   "\n");
  auto v = serve::finetune_validate("chat-style", data.string());
  ASSERT_TRUE(v.ok() && v->ok);
  // The two jobs share their data but not their request id; with the same id the second submit
  // would return the first job.
  auto a = serve::finetune_submit("chat-style", data.string(), "rid-a", v->estimatedMc);
  ASSERT_TRUE(a.ok()) << a.error().message();
  ASSERT_TRUE(serve::engine_run({"finetune", "cancel", *a}).ok());
  // The engine spells the status with one l, unlike this test's name, and code comparing it has to
  // do the same.
  EXPECT_EQ(serve::finetune_status(*a)->status, "canceled");

  set_scenarios(home, "finetune.status.fail-job=base model unavailable");
  auto b = serve::finetune_submit("chat-style", data.string(), "rid-b", v->estimatedMc);
  ASSERT_TRUE(b.ok());
  let_a_millisecond_pass();
  // The wait comes after the submit and the scale is set last, so only the status query runs under
  // it. The object then lives to the end of the test.
  FastEngine fast(kPastEveryStage);
  auto failed = serve::finetune_status(*b);
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->status, "failed");
  EXPECT_EQ(failed->error, "base model unavailable");
}

TEST(Finetune, SubmitArguments) {
  // The confirmed cost always goes along, 0 included.
  EXPECT_EQ(serve::finetune_submit_args("r", "/d.tsv", "rid", 0),
            (std::vector<std::string>{"finetune", "create", "r", "/d.tsv", "--request-id", "rid", "-y",
                                      "--confirmed-mc", "0"}));
  EXPECT_EQ(serve::finetune_submit_args("r", "/d.tsv", "rid", 1200),
            (std::vector<std::string>{"finetune", "create", "r", "/d.tsv", "--request-id", "rid", "-y",
                                      "--confirmed-mc", "1200"}));
}

TEST(Finetune, MalformedReplies) {
  TempHome home;
  // The kind is nested inside input, and a missing or mistyped one reads as empty. The cost has to
  // be a whole number of at least 0, so -5 and 2.0 both become 0. The bare 7 is kept as an empty
  // recipe.
  auto recipes = serve::parse::ft_recipes(R"({"recipes": [
      {"id": "a", "input": {"kind": "chat_samples"}, "estimatedMc": 5},
      {"id": "b", "input": {"kind": 3}, "estimatedMc": -5},
      {"id": "c", "estimatedMc": 2.0},
      7]})");
  ASSERT_TRUE(recipes.ok());
  ASSERT_EQ(recipes->size(), 4u) << "no recipe is dropped";
  EXPECT_EQ((*recipes)[0].kind, "chat_samples");
  EXPECT_EQ((*recipes)[0].estimatedMc, 5u);
  EXPECT_EQ((*recipes)[1].kind, "");
  EXPECT_EQ((*recipes)[1].estimatedMc, 0u);
  EXPECT_EQ((*recipes)[2].kind, "");
  EXPECT_EQ((*recipes)[2].estimatedMc, 0u);
  EXPECT_EQ((*recipes)[3], serve::FtRecipe{});
  EXPECT_TRUE(serve::parse::ft_recipes(R"({"recipes": "none"})")->empty());

  // A null error means no error, and the phase is handed over as it came.
  auto job = serve::parse::ft_job(R"({"id": "j", "status": "training", "phase": "converting", "error": null})");
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(*job, (serve::FtJob{"j", "training", std::nullopt, std::string("converting")}));
  // A missing id does not make the reply unusable; it is left empty. The numeric phase counts as
  // absent.
  EXPECT_EQ(serve::parse::ft_job(R"({"status": "failed", "error": "boom", "phase": 2})").value(),
            (serve::FtJob{"", "failed", std::string("boom"), std::nullopt}));

  // Lists are read by element: the number among the errors is skipped and "e" stays. A warnings
  // field that is no list gives an empty one.
  auto val = serve::parse::ft_validation(R"({"ok": true, "count": 3, "errors": ["e", 1], "warnings": "w", "estimatedMc": 9})");
  EXPECT_EQ(val.value(), (serve::FtValidation{true, 3, {"e"}, {}, 9}));
  // A passing answer without a readable cost estimates 0 (billed by usage).
  // A failing one keeps its errors.
  for (const char* reply : {R"({"ok": true, "count": 3})", R"({"ok": true, "count": 3, "estimatedMc": -1})",
                            R"({"ok": true, "count": 3, "estimatedMc": "9"})"}) {
    auto r = serve::parse::ft_validation(reply);
    ASSERT_TRUE(r.ok()) << reply;
    EXPECT_EQ(*r, (serve::FtValidation{true, 3, {}, {}, 0})) << reply;
  }
  EXPECT_EQ(serve::parse::ft_validation(R"({"ok": false, "errors": ["row 1"]})").value(),
            (serve::FtValidation{false, 0, {"row 1"}, {}, 0}));

  // Output that is not JSON gives the JSON reader's own message.
  for (auto r : {serve::parse::ft_job("done").ok(), serve::parse::ft_recipes("[").ok(),
                 serve::parse::ft_validation("").ok()})
    EXPECT_FALSE(r);
  EXPECT_NE(serve::parse::ft_job("done").error().message().find("parse error"), std::string::npos);
  // The same parse message has to reach the caller when the garbled output comes from a real
  // command and not from a string handed to the reader.
  set_scenarios(home, "finetune.status.invalid-json");
  auto garbled = serve::finetune_status("j");
  ASSERT_FALSE(garbled.ok());
  EXPECT_NE(garbled.error().message().find("parse error"), std::string::npos) << garbled.error().message();
  set_scenarios(home, "finetune.recipes.fail=cloud service unreachable");
  EXPECT_EQ(serve::finetune_recipes().error().message(), "cloud service unreachable");

  auto models = serve::parse::ft_models(R"({"models": [{"id": "ft-1", "name": "n", "baseId": "b", "category": "chat",
      "installed": true, "path": "/p", "bytes": 10}, {"bytes": -1, "installed": 1}]})");
  // The second element keeps its place as an empty model: -1 is no valid size, and the number 1 is
  // not a boolean true.
  EXPECT_EQ(models, (std::vector<serve::FtModel>{{"ft-1", "n", "b", "chat", true, "/p", 10}, {}}));
  EXPECT_TRUE(serve::parse::ft_models("{").empty());
  EXPECT_TRUE(serve::finetune_models().empty());
  // Like the imported models, these come as a plain list, so a failed command looks the same as
  // having none.
  set_scenarios(home, "finetune.models.fail");
  EXPECT_TRUE(serve::finetune_models().empty());
}

}  // namespace serve_kb_test
