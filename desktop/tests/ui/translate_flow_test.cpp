// The translation task through the controller against the stand-in engine:
// the chunked run with its joins and one readout, a failing chunk, Stop, the
// same-language note, the model gate and the history row; and the copy mark's
// timed reset.
#include "desktop/tests/client/standin_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>

#include "desktop/src/app/app.h"
#include "desktop/src/system/history_rows.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/flows/translation.h"
#include "desktop/src/views/translate.h"
#include "desktop/tests/ui/ui_support.h"
#include "testsupport/temp_home.h"
#include "testsupport/qt_wait.h"

namespace translate_flow_test {

namespace {

namespace app = tavorin_desktop::app;
namespace data = tavorin_desktop::data;
namespace history = tavorin_desktop::history;
namespace translation = tavorin_desktop::translation;
using quorvex::testing::chat_journal;
using quorvex::testing::set_scenarios;
using quorvex::testing::StandinServer;
using quorvex::testing::TempHome;
using Clock = std::chrono::steady_clock;

// The id ties the fixture together: the catalog entry, the installed list and the capability
// override in SetUp must carry the same one for the translate capability to count as ready.
constexpr const char* kModel = "Parla-MT-4B";
// The source text comes last, so tests can match a logged request with ends_with on the typed
// text. The target's name is filled in near the front: a run into Chinese begins "把下面的文本翻译成中文，".
constexpr const char* kTemplate = "把下面的文本翻译成<target_language>，只输出译文，不要解释。\n\n<source_text>";

std::string rep(char c, size_t n) { return std::string(n, c); }
// A paragraph of `n` four-letter words: as many tokens of the reply.
std::string words(char c, size_t n) {
  // Each word is followed by a space, the last one too, so n words make 5n characters: words('a',
  // 4) is 20 characters long.
  std::string s;
  for (size_t i = 0; i < n; ++i) s += rep(c, 4) + " ";
  return s;
}

// Gives each test a fresh home and a Desktop whose one catalog model can translate. Tests that
// send requests start their own StandinServer as a local, so it is gone before TearDown drops the
// Desktop. Runs are asynchronous: type, call do_translate, then wait with idle before reading the
// result.
class TranslateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The language is global, not part of the Desktop, so it is set again for each test; the
    // literal texts compared below are the English ones.
    tavorin_desktop::i18n::set_english(true);
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    auto m = quorvex::testing::catalog_model(kModel, data::Domain::Translate);
    data::TranslationMeta facet;
    facet.promptZh = kTemplate;
    // Code, Chinese name, English name. The Chinese name goes into the prompt and the English one
    // into the direction label, as in "Chinese → Japanese".
    facet.langs = {{"en", "英语", "English"}, {"ja", "日语", "Japanese"}, {"zh", "中文", "Chinese"}};
    m.translation = facet;
    d_->models.catalog = {m};
    d_->models.installed_ids = {kModel};
    d_->settings.model_overrides[std::string(data::Domain(data::Domain::Translate).capability_key())] = kModel;
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a model
    // that is not ready.
    ASSERT_TRUE(d_->models.capability_ready(data::Domain::Translate));
  }
  void TearDown() override { d_.reset(); }

  bool wait(const std::function<bool()>& pred, int ms = 15000) { return quorvex::testing::wait_for(pred, ms); }
  // Covers the end of the run, not the storing of its history row; tests that need the row wait
  // for stored() separately.
  bool idle() { return wait([&] { return !d_->translate.translate_busy; }); }
  std::vector<history::SessionSummary> stored() { return history::list("translate", 50); }
  // The texts a stored row keeps (source and translation).
  static std::string texts_of(int64_t id) {
    // A row that cannot be loaded gives an empty string, and an artifact without content adds just
    // a newline, so callers can search the result without checking first.
    std::string all;
    if (auto detail = history::load(id))
      for (const auto& m : detail->messages)
        for (const auto& a : m.artifacts) all += a.content.value_or("") + "\n";
    return all;
  }
  void type(const std::string& text) {
    // Setting the text is followed by the edit handler, which steers the automatic direction.
    // Tests that force a direction must therefore do so after typing, or this call may turn it
    // back.
    d_->translate.translate_input.set_text(QString::fromStdString(text));
    d_->translate.on_translate_edited();
  }
  // A run that stores a row; once its row is there, every earlier run that
  // was going to store one has stored it.
  void translate_marker() {
    // Scripted failures and holds from the test so far are dropped first, or they would hit the
    // marker run too.
    set_scenarios(home_, "");
    // Has to come before typing: in automatic mode "marker" goes into Chinese. With a direction
    // fixed by hand into English it would count as already translated, and no row would be stored.
    d_->translate.reset_auto_direction();
    type("marker");
    d_->translate.do_translate();
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on, and its
    // own row count then fails as well.
    ASSERT_TRUE(idle());
    ASSERT_TRUE(wait([&] {
      for (const auto& s : stored())
        if (texts_of(s.id).find("marker") != std::string::npos) return true;
      return false;
    }));
  }

  // Declared before d_ so that the home exists before the Desktop is made and is removed after it.
  TempHome home_;
  std::unique_ptr<app::Desktop> d_;
};

TEST_F(TranslateFlow, ParagraphsAreOneRequestEachJoinedByBlankLinesWithOneReadout) {
  StandinServer server;
  // Three paragraphs of 599 characters with two blank-line joins, 1801 characters in total. A
  // different letter in each shows which paragraph a request carried.
  const std::string text = rep('a', 599) + "\n\n" + rep('b', 599) + "\n\n" + rep('c', 599);
  type(text);
  EXPECT_TRUE(d_->translate.translate_to_zh) << "Latin text goes into Chinese";
  d_->translate.do_translate();
  // do_translate returns while the run is still going; the answers arrive later, during idle.
  EXPECT_TRUE(d_->translate.translate_busy);
  ASSERT_TRUE(idle());

  const auto sent = chat_journal(home_);
  ASSERT_EQ(sent.size(), 3u);
  // Request order must match paragraph order: index 1 has to end with 599 times 'b'.
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(sent[i].ends_with(rep(char('a' + i), 599))) << i;
  EXPECT_TRUE(sent[0].starts_with("把下面的文本翻译成中文，")) << "the facet's template";
  const auto& t = d_->translate;
  EXPECT_EQ(t.translate_output,
            "[中文] " + rep('a', 599) + "\n\n[中文] " + rep('b', 599) + "\n\n[中文] " + rep('c', 599));
  EXPECT_TRUE(t.translate_timings.has_value()) << "one readout, merged from the chunks";
  EXPECT_FALSE(t.translate_truncated);

  // The row may land after the busy flag drops, so it is awaited rather than read at once.
  ASSERT_TRUE(wait([&] { return stored().size() == 1; }));
  const std::string kept = texts_of(stored()[0].id);
  // The row holds the source as typed, blank lines included, not the separate chunks.
  EXPECT_NE(kept.find(text), std::string::npos) << "the source";
  EXPECT_NE(kept.find(t.translate_output), std::string::npos) << "the translation";
}

// A result line the desktop wrote (a failure, the same-language note) follows
// a switch of language while it is shown; the translation above it stays.
TEST_F(TranslateFlow, ShownNotesAndFailuresFollowALanguageSwitch) {
  namespace i18n = tavorin_desktop::i18n;
  namespace view = tavorin_desktop::views::translate;
  StandinServer server;
  set_scenarios(home_, "chat.cut\n");
  type(words('a', 4));
  d_->translate.do_translate();
  ASSERT_TRUE(idle());
  // translate_tail_at is the offset in the output where the desktop's own note begins. What lies
  // before it came from the engine and must stay the same when the language changes.
  const std::string pieces = d_->translate.translate_output.substr(0, d_->translate.translate_tail_at);
  EXPECT_FALSE(pieces.empty()) << "the cut came after some text";
  EXPECT_EQ(view::result_line(*d_).text, pieces + "⚠ Response interrupted, please retry");
  i18n::set_english(false);
  // No new run happens between the two checks: the result line words the note again in the current
  // language each time it is asked.
  EXPECT_EQ(view::result_line(*d_).text, pieces + "⚠ 响应中断，请重试");
  i18n::set_english(true);

  set_scenarios(home_, "");
  type("这是中文");
  // Set by hand after typing, since Chinese text alone would steer the direction out of Chinese
  // and the same-language case would not arise.
  d_->translate.translate_manual = true;
  d_->translate.translate_to_zh = true;
  d_->translate.do_translate();
  EXPECT_EQ(view::result_line(*d_).text, i18n::tr("cap.translate.same_lang"));
  i18n::set_english(false);
  EXPECT_EQ(view::result_line(*d_).text, i18n::tr("cap.translate.same_lang"));
  // Without this the check above would also pass if the switch had no effect and both sides were
  // still English.
  EXPECT_NE(view::result_line(*d_).text, i18n::entry("cap.translate.same_lang").en);
  i18n::set_english(true);
}

TEST_F(TranslateFlow, AFailingChunkEndsTheRunShowsTheErrorAndStoresNothing) {
  StandinServer server;
  // The second request fails with the text after the colon, which then shows up behind the warning
  // sign in the output.
  set_scenarios(home_, "chat.fail-nth=2:the model stopped mid-way\n");
  type(rep('a', 600) + "\n\n" + rep('b', 600) + "\n\n" + rep('c', 600));
  d_->translate.do_translate();
  ASSERT_TRUE(idle());

  EXPECT_EQ(chat_journal(home_).size(), 2u) << "the third chunk is never sent";
  const auto& t = d_->translate;
  // The first chunk's translation and its join stay in place; the error is added after them
  // instead of replacing them.
  EXPECT_TRUE(t.translate_output.starts_with("[中文] " + rep('a', 600) + "\n\n"));
  EXPECT_TRUE(t.translate_output.ends_with("\n⚠ the model stopped mid-way")) << t.translate_output;
  EXPECT_FALSE(t.translate_timings);
  EXPECT_FALSE(t.translate_truncated);

  // A row that is never written cannot be waited for. A later run that does store one puts a bound
  // on it: once the marker is there, a count of one proves the failed run left nothing.
  translate_marker();
  EXPECT_EQ(stored().size(), 1u) << "only the marker run was stored";
}

TEST_F(TranslateFlow, StopKeepsTheTextSendsNoFurtherChunkAndANewRunStartsAtOnce) {
  StandinServer server;
  // The first chunk's answer holds at the stand-in's gate once it has begun.
  set_scenarios(home_, "chat.hold-at=2\nchat.keep-alive\n");
  // The engine's chat, counting the requests that have returned.
  auto returned = std::make_shared<std::atomic<int>>(0);
  auto chat = translation::engine_chat();
  d_->translate.translate_chat = [chat, returned](const std::string& model, const auto& messages,
                                                  const auto& on_event, const auto& cancel) {
    // The call comes back when the request is over, so the increment after it counts finished
    // requests, not started ones.
    chat(model, messages, on_event, cancel);
    ++*returned;
  };
  type(words('a', 119) + "\n\n" + words('b', 119));
  d_->translate.do_translate();
  // Some text must have arrived before Stop, or the test could not tell that the text is kept.
  ASSERT_TRUE(wait([&] { return !d_->translate.translate_output.empty(); }));
  d_->translate.stop_translate();
  EXPECT_FALSE(d_->translate.translate_busy) << "Stop returns at once";
  const std::string shown = d_->translate.translate_output;
  ASSERT_TRUE(wait([&] { return *returned == 1; })) << "Stop cuts the running request";
  // Gives pieces already queued for the UI thread their chance to arrive; they must not change the
  // text saved above.
  QApplication::processEvents();
  EXPECT_EQ(d_->translate.translate_output, shown) << "late pieces of the stopped run are dropped";
  EXPECT_FALSE(d_->translate.translate_timings);
  EXPECT_EQ(chat_journal(home_).size(), 1u);

  set_scenarios(home_, "");
  translate_marker();
  EXPECT_EQ(stored().size(), 1u) << "the stopped run stored nothing";
  const auto sent = chat_journal(home_);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].ends_with("marker")) << "the stopped run's second chunk was never sent";
}

TEST_F(TranslateFlow, TextAlreadyInTheTargetLanguageIsNotSent) {
  StandinServer server;
  struct Case {
    const char* name;
    std::string text;
    bool to_zh;
    std::string target;
    bool note;
  } cases[] = {
      {"ascii into en", "hello world", false, "en", true},
      {"ascii into ja", "hello world", false, "ja", false},
      {"chinese into zh", "你好，世界。", true, "en", true},
      {"chinese with a Latin word into zh", "你好 world", true, "en", false},
  };
  // The journal is not emptied between cases, so the count runs on: 0, 1, 1, 2 after the four
  // cases.
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d_->translate.pick_target(c.target);
    type(c.text);
    // Typing has just picked a direction, for example "hello world" into Chinese. The swap turns
    // it to the one the case needs and fixes it by hand.
    if (d_->translate.translate_to_zh != c.to_zh) d_->translate.swap_direction();
    ASSERT_TRUE(d_->translate.translate_manual);
    d_->translate.do_translate();
    if (c.note) {
      // The note is written within do_translate itself, so there is nothing to wait for.
      EXPECT_FALSE(d_->translate.translate_busy);
      EXPECT_EQ(d_->translate.translate_output, tavorin_desktop::i18n::tr("cap.translate.same_lang"));
      EXPECT_FALSE(d_->translate.translate_timings);
    } else {
      ++sent;
      ASSERT_TRUE(idle());
      EXPECT_TRUE(d_->translate.translate_output.ends_with(c.text)) << d_->translate.translate_output;
    }
    EXPECT_EQ(chat_journal(home_).size(), sent);
    // Hands the direction back to typing; otherwise the next case would start with the one fixed
    // here.
    d_->translate.reset_auto_direction();
  }
}

TEST_F(TranslateFlow, WithoutAUsableModelTheGateAsksAndNothingIsSent) {
  StandinServer server;
  // The installed id and the override from SetUp both go, while the catalog still lists the model:
  // being known is not enough to be usable.
  d_->models.installed_ids.clear();
  d_->settings.model_overrides.clear();
  type("good morning");
  d_->translate.do_translate();
  EXPECT_FALSE(d_->translate.translate_busy);
  EXPECT_EQ(d_->models.needs_model_domain, data::Domain(data::Domain::Translate));
  // The typed text survives the refusal, so the user need not enter it again.
  EXPECT_EQ(d_->translate.translate_input.text(), "good morning");
  EXPECT_TRUE(chat_journal(home_).empty());
}

TEST_F(TranslateFlow, ClearEmptiesInputAndResult) {
  StandinServer server;
  type("good morning");
  d_->translate.do_translate();
  ASSERT_TRUE(idle());
  ASSERT_TRUE(d_->translate.translate_timings);
  // Waiting for the row as well lets clear meet a run that is completely finished.
  ASSERT_TRUE(wait([&] { return stored().size() == 1; }));
  d_->translate.clear();
  EXPECT_TRUE(d_->translate.translate_input.text().isEmpty());
  EXPECT_TRUE(d_->translate.translate_output.empty());
  EXPECT_FALSE(d_->translate.translate_timings);
}

TEST_F(TranslateFlow, TypingSteersTheDirectionUntilItIsFixedByHand) {
  struct Step {
    const char* typed;
    bool to_zh;
  };
  // Automatic: Latin text into Chinese, Chinese text out of it; blank text
  // leaves the direction as it was.
  for (const Step s : {Step{"good", true}, Step{"早上好", false}, Step{"", false}, Step{"  ", false},
                       Step{"again", true}, Step{"", true}}) {
    type(s.typed);
    EXPECT_EQ(d_->translate.translate_to_zh, s.to_zh) << '"' << s.typed << '"';
  }
  d_->translate.swap_direction();
  ASSERT_FALSE(d_->translate.translate_to_zh);
  // "good" and "again" are the telling inputs: in automatic mode each would turn the direction
  // into Chinese.
  for (const char* typed : {"good", "早上好", "again"}) {
    type(typed);
    EXPECT_FALSE(d_->translate.translate_to_zh) << "fixed by hand, " << typed;
  }
  // Back to automatic with an empty input: the swapped direction stays.
  type("");
  d_->translate.reset_auto_direction();
  EXPECT_FALSE(d_->translate.translate_manual);
  EXPECT_FALSE(d_->translate.translate_to_zh);
}

TEST_F(TranslateFlow, ResultLineAndDirectionLabel) {
  namespace view = tavorin_desktop::views::translate;
  auto& t = d_->translate;
  struct Case {
    const char* name;
    std::string output;
    bool busy;
    std::string want;
    bool muted;
  } cases[] = {
      {"idle, nothing yet", "", false, "Translation appears here", true},
      {"running, nothing received", "", true, "Translating…", true},
      {"running, pieces received", "[中文] go", true, "[中文] go", false},
      {"finished", "[中文] good", false, "[中文] good", false},
  };
  for (const auto& c : cases) {
    // The state is written straight into the fields, with no run and no engine, because the result
    // line is computed from them on each call.
    t.translate_output = c.output;
    t.translate_busy = c.busy;
    const auto line = view::result_line(*d_);
    EXPECT_EQ(line.text, c.want) << c.name;
    EXPECT_EQ(line.muted, c.muted) << c.name;
  }
  t.translate_busy = false;

  t.translate_to_zh = false;
  t.translate_target = "ja";
  EXPECT_EQ(view::direction_text(*d_), "Chinese → Japanese");
  t.translate_target = "xx";
  EXPECT_EQ(view::direction_text(*d_), "Chinese → xx") << "a code the facet lacks shows as itself";
  // The facet is taken from the catalog entry itself; without it there are no language names to
  // build a label from.
  d_->models.catalog[0].translation.reset();
  EXPECT_EQ(view::direction_text(*d_), std::nullopt) << "no facet: the static chip";
}

// ---- the copy mark ---------------------------------------------------------------

class CopyMark : public ::testing::Test {
 protected:
  static constexpr double kScale = 0.2;
  // The mark's life at this scale.
  static std::chrono::milliseconds life() {
    // 1400 ms at a scale of 0.2 gives 280 ms.
    return std::chrono::milliseconds(static_cast<int>(1400 * kScale));
  }
  void SetUp() override {
    d_ = std::make_unique<app::Desktop>(app::Prefs{});
    // Must be in place before the first copy, so that the reset is timed at the test's scale.
    d_->time = std::make_shared<app::TimeSource>(kScale);
  }
  // Waits for the clock to pass `t` (the gap between two copies).
  static void until(Clock::time_point t) {
    EXPECT_TRUE(quorvex::testing::wait_for([&] { return Clock::now() >= t; }, 5000));
  }
  // Waits until the mark clears; returns when that happened.
  Clock::time_point cleared() {
    EXPECT_TRUE(quorvex::testing::wait_for([&] { return !d_->convo.copied_key; }, 5000));
    // Read after the mark was seen to be gone, so the time can be late but not early, which suits
    // a check for a minimum.
    return Clock::now();
  }

  TempHome home_;
  std::unique_ptr<app::Desktop> d_;
};

TEST_F(CopyMark, LastsItsFullTimeFromTheLastCopy) {
  struct Case {
    const char* name;
    const char* second_key;
  } cases[] = {{"the same key twice", "copy-translate"}, {"another key", "copy-ocr"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto first = Clock::now();
    d_->convo.do_copy("copy-translate", "first text");
    EXPECT_EQ(d_->convo.copied_key, "copy-translate");
    // Half a life is 140 ms, so the first copy's reset is still pending when the second copy is
    // made.
    until(first + life() / 2);
    const auto second = Clock::now();
    d_->convo.do_copy(c.second_key, "second text");
    EXPECT_EQ(d_->convo.copied_key, c.second_key) << "the mark moves at once";
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "second text");
    const auto gone = cleared();
    // Timers may fire a little early; the first copy's reset would clear it
    // half a life too early.
    using std::chrono::milliseconds;
    // The limit is 252 ms, nine tenths of 280. A reset left over from the first copy would come
    // about 140 ms after the second and fail here.
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(gone - second).count(), life().count() * 9 / 10)
        << "cleared by the first copy's reset";
  }
}

TEST_F(CopyMark, AnEmptyTextCopiesNothing) {
  // The clipboard is shared by the whole process, so a known text goes in first to make an
  // unwanted overwrite visible.
  QGuiApplication::clipboard()->setText("kept");
  d_->convo.do_copy("copy-translate", "");
  EXPECT_FALSE(d_->convo.copied_key);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

}  // namespace

}  // namespace translate_flow_test
