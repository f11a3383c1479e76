// Translation apart from the window: direction, same-language check, facet and
// prompts, the run's stream over its chunks, and the direction controls' names.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "desktop/src/flows/translation.h"
#include "desktop/tests/client/standin_server.h"
#include "testsupport/temp_home.h"

namespace translation_test {

namespace {

using namespace tavorin_desktop;
using namespace tavorin_desktop::translation;
using serve::StreamEvent;
using quorvex_common::CancelToken;
using quorvex::testing::chat_journal;
using quorvex::testing::set_scenarios;
using quorvex::testing::StandinServer;
using quorvex::testing::TempHome;

std::string rep(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(Translation, TextHasCjk) {
  struct Case {
    const char* name;
    // Bytes are written out where a case sits on a range border or is broken. In the broken
    // sequence the last byte is 0x41, no continuation byte; masking it to six bits without a check
    // gives 1, and so U+4E01.
    std::string text;
    bool want;
  } cases[] = {
      {"empty", "", false},
      {"Latin", "Hello, world", false},
      {"one ideograph", "abc 中 def", true},
      {"U+3400, first of extension A", "\xE3\x90\x80", true},
      {"U+4DBF, last of extension A", "\xE4\xB6\xBF", true},
      {"U+33FF, just below", "\xE3\x8F\xBF", false},
      {"U+4DC0, hexagram after extension A", "\xE4\xB7\x80", false},
      {"U+4E00, first unified", "\xE4\xB8\x80", true},
      {"U+9FFF, last unified", "\xE9\xBF\xBF", true},
      {"U+A000, Yi after it", "\xEA\x80\x80", false},
      {"U+F900, first compatibility", "\xEF\xA4\x80", true},
      {"U+FAFF, last compatibility", "\xEF\xAB\xBF", true},
      {"U+FB00, ligature after it", "\xEF\xAC\x80", false},
      {"kana only", "ひらがな カタカナ", false},
      {"Hangul only", "한국어", false},
      {"Chinese punctuation only", "，。！？", false},
      {"ideograph as the 4,096th character", rep("a", 4095) + "中", true},
      {"ideograph as the 4,097th character", rep("a", 4096) + "中", false},
      // Characters, not bytes: 4,095 two-byte letters still leave room.
      {"after 4,095 accented letters", rep("é", 4095) + "中", true},
      {"after 4,096 accented letters", rep("é", 4096) + "中", false},
      // A broken sequence that a careless decoder reads as U+4E01.
      {"broken sequence is no ideograph", "\xE4\xB8\x41", false},
      {"stray continuation bytes count as characters", rep("\x80", 4096) + "中", false},
  };
  for (const auto& c : cases) EXPECT_EQ(text_has_cjk(c.text), c.want) << c.name;
}

TEST(Translation, AlreadyInTarget) {
  struct Case {
    const char* name;
    std::string text;
    bool to_zh;
    // The language on the other side from Chinese. With to_zh set it is not where the text goes,
    // so "en" in the Chinese rows does not mean a translation into English.
    std::string target;
    bool want;
  } cases[] = {
      {"Chinese into Chinese", "你好，世界。", true, "en", true},
      {"Chinese with a Latin word into Chinese", "你好 GPU 世界", true, "en", false},
      {"Chinese with digits into Chinese", "第 3 章", true, "en", true},
      {"Latin into Chinese", "hello", true, "en", false},
      {"digits only into Chinese", "123", true, "en", false},
      {"English into English", "Hello world", false, "en", true},
      {"English with an accent into English", "café", false, "en", false},
      {"digits only into English", "1 2 3", false, "en", false},
      {"Chinese into English", "你好", false, "en", false},
      {"English into French is not checked", "Hello world", false, "fr", false},
  };
  // Into Chinese, the text needs an ideograph and no Latin letter; into English, Latin letters and
  // nothing accented. Digits prove neither, and other targets get no check.
  for (const auto& c : cases) EXPECT_EQ(already_in_target(c.text, c.to_zh, c.target), c.want) << c.name;
}

TEST(Translation, AutomaticDirectionNeverMeetsTheSameLanguageNote) {
  for (const std::string text : {"Hello", "你好", "你好 hello", "123", "ひらがな"}) {
    // This also fixes the direction itself: English text sent into English would count as already
    // there, so "Hello" has to go into Chinese and "你好" out of it.
    EXPECT_FALSE(already_in_target(text, auto_to_zh(text), "en")) << text;
  }
}

data::TranslationMeta facet(std::string prompt, std::vector<data::TranslationLang> langs = {{"en", "英语", "English"}}) {
  data::TranslationMeta m;
  m.promptZh = std::move(prompt);
  m.langs = std::move(langs);
  return m;
}

data::CatalogModel model(const std::string& id, const std::string& category, std::optional<data::TranslationMeta> f,
                         bool derived = false, bool companion = false) {
  data::CatalogModel m;
  m.id = id;
  m.category = category;
  m.translation = std::move(f);
  m.derived = derived;
  m.companion = companion;
  return m;
}

TEST(Translation, FacetOfTheModelInUse) {
  // The derived and companion models come first, so taking simply the first translate model would
  // give the wrong default. "mt-small" is the first that is neither.
  const data::Catalog catalog = {
      model("mt-derived", "translate", facet("derived"), true),
      model("mt-companion", "translate", facet("companion"), false, true),
      model("mt-small", "translate", facet("small")),
      model("mt-large", "translate", facet("large")),
      model("mt-bare", "translate", std::nullopt),
      model("chat-7b", "chat", std::nullopt),
  };
  data::FtModel tuned;
  // A tuned model has no facet of its own here; it borrows the one of the catalog model named by
  // its base id.
  tuned.id = "ft-1";
  tuned.baseId = "mt-large";
  tuned.path = "/models/ft-1";
  tuned.category = "translate";
  data::FtModel tuned_unknown_base = tuned;
  tuned_unknown_base.id = "ft-2";
  tuned_unknown_base.baseId = "gone";
  tuned_unknown_base.path = "/models/ft-2";
  const std::vector<data::FtModel> tuned_list = {tuned, tuned_unknown_base};

  struct Case {
    const char* name;
    // May be a catalog id, a tuned model's id or path, a file unknown to both lists, or empty.
    // Whatever leads to no facet ends at the default model's facet.
    std::string ref;
    std::optional<std::string> want;  // the facet's prompt
  } cases[] = {
      {"the catalog default", "mt-small", "small"},
      {"an override with its own facet", "mt-large", "large"},
      {"an override without a facet falls back", "mt-bare", "small"},
      {"a tuned model's path: its base", "/models/ft-1", "large"},
      {"a tuned model's id: its base", "ft-1", "large"},
      {"a tuned model whose base is gone falls back", "/models/ft-2", "small"},
      {"an imported file falls back", "/home/u/model.gguf", "small"},
      {"no model at all falls back", "", "small"},
  };
  for (const auto& c : cases) {
    auto got = facet_for(catalog, tuned_list, c.ref);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->promptZh, *c.want) << c.name;
    }
  }
  EXPECT_FALSE(facet_for({model("chat-7b", "chat", std::nullopt)}, {}, "chat-7b").has_value());
  // The fallback can fail too: the only translate model is the default and has no facet, so there
  // is none to return.
  EXPECT_FALSE(facet_for({model("mt-bare", "translate", std::nullopt)}, {}, "mt-bare").has_value());
  EXPECT_EQ(default_model(catalog)->id, "mt-small");
  // A derived model is not taken even when it is the only candidate, so callers must be ready for
  // null.
  EXPECT_EQ(default_model({model("mt-derived", "translate", std::nullopt, true)}), nullptr);
}

TEST(Translation, Prompts) {
  const auto f = facet("译成<target_language>：\n<source_text>", {{"en", "英语", "English"}, {"ja", "日语", "Japanese"}});
  // The language is named in Chinese, like the prompt around it. Into Chinese the name is 中文
  // whatever the target code says.
  EXPECT_EQ(prompt(f, "ja", false, "你好"), "译成日语：\n你好");
  EXPECT_EQ(prompt(f, "ja", true, "hello"), "译成中文：\nhello");
  // Without a facet the target code is not used.
  EXPECT_EQ(prompt(std::nullopt, "ja", false, "你好"), "把下面的文本翻译成英语，不要额外解释。\n\n你好");
  EXPECT_EQ(prompt(std::nullopt, "ja", true, "hi"), "把下面的文本翻译成中文，不要额外解释。\n\nhi");

  // 600 characters fill a chunk by themselves, so no two of these paragraphs can be packed and
  // each gets a prompt with the full instruction.
  const std::string text = rep("a", 600) + "\n\n" + rep("b", 600) + "\n\n" + rep("c", 10);
  auto ps = prompts(text, f, "en", true);
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0], "译成中文：\n" + rep("a", 600));
  EXPECT_EQ(ps[2], "译成中文：\n" + rep("c", 10));
}

// ---- the run's stream, with scripted chunk replies -----------------------------------

timings::Timings tim(uint64_t elapsed, double tps) {
  timings::Timings t;
  t.elapsed_ms = elapsed;
  t.tok_per_s = tps;
  return t;
}

// Replies per request, in order; records the prompts it was given.
struct Script {
  std::vector<std::vector<StreamEvent>> replies;
  std::vector<std::string> asked;
  ChatFn fn() {
    // The function keeps a pointer to this Script, which therefore has to outlive it and stay in
    // place.
    return [this](const std::string&, const std::vector<serve::ChatMessage>& msgs,
                  const std::function<void(StreamEvent)>& on_event, const CancelToken&) {
      // A chunk goes out as a single user message, with no earlier chunks as history.
      EXPECT_EQ(msgs.size(), 1u);
      EXPECT_TRUE(msgs[0].is_user);
      const size_t i = asked.size();
      asked.push_back(msgs[0].text);
      // More requests than replies is no failure here: the request is recorded and ends without
      // events, and the test sees it in the count of prompts.
      if (i >= replies.size()) return;
      for (const auto& e : replies[i]) on_event(e);
    };
  }
};

struct Sink {
  std::vector<StreamEvent> got;
  int accept = 1 << 30;  // sends accepted before the receiver "goes"
  Sender fn() {
    return [this](StreamEvent e) {
      // A refused event is not recorded, so the list holds exactly what the receiver took.
      if (accept <= 0) return false;
      --accept;
      got.push_back(std::move(e));
      return true;
    };
  }
  std::string text() const {
    std::string s;
    for (const auto& e : got)
      if (auto* d = e.get_if<StreamEvent::Delta>()) s += d->text;
    return s;
  }
};

StreamEvent delta(std::string s) { return StreamEvent::Delta{std::move(s)}; }
// The reply names a model, so a test can see that the run's own end does not pass it on.
StreamEvent done(std::optional<timings::Timings> t = std::nullopt, bool truncated = false) {
  return StreamEvent::Done{t, std::string("engine-model"), truncated};
}
StreamEvent error(std::string m) { return StreamEvent::Error{std::move(m)}; }

TEST(TranslationRun, ChunksJoinWithBlankLinesAndOneMergedEnd) {
  Script s;
  s.replies = {{delta("One"), delta(" a"), done(tim(100, 10))},
               {done(tim(50, 20))},  // a chunk without text adds no seam
               {delta("Two"), done(tim(300, 30), true)},
               {delta("Three"), done()}};
  Sink sink;
  stream_run("m", {"p1", "p2", "p3", "p4"}, s.fn(), sink.fn(), CancelToken::none());
  EXPECT_EQ(s.asked, (std::vector<std::string>{"p1", "p2", "p3", "p4"}));
  // The blank line is sent only before a chunk that has text. The second chunk has none, so there
  // is one seam between "One a" and "Two", not two.
  EXPECT_EQ(sink.text(), "One a\n\nTwo\n\nThree");
  ASSERT_FALSE(sink.got.empty());
  auto* end = sink.got.back().get_if<StreamEvent::Done>();
  ASSERT_NE(end, nullptr);
  // Timings are merged over the chunks that had them: the second counts although it gave no text,
  // and the fourth is left out because it reported none.
  EXPECT_EQ(end->timings, timings::Timings::merge({tim(100, 10), tim(50, 20), tim(300, 30)}));
  EXPECT_FALSE(end->model.has_value());
  // One chunk cut at its limit marks the whole run, even when later chunks end normally.
  EXPECT_TRUE(end->truncated);
  // The end events of the single chunks are held back; before the last event the receiver gets
  // text only.
  for (size_t i = 0; i + 1 < sink.got.size(); ++i) EXPECT_TRUE(sink.got[i].is<StreamEvent::Delta>()) << i;
}

TEST(TranslationRun, AnErrorOrALostReceiverEndsTheRun) {
  struct Case {
    const char* name;
    std::vector<std::vector<StreamEvent>> replies;
    int accept;
    // A lost receiver is noticed only when a send is refused. With one send accepted, "B" of chunk
    // 1 is refused and chunk 2 is never asked; if chunk 1 held only "A", chunk 2 is asked first
    // and its first piece is refused.
    size_t asked;
    std::string text;
    std::optional<std::string> last_error;  // the last event's error, if the run ended with one
  } cases[] = {
      {"error in chunk 2 after some text",
       {{delta("A"), done()}, {delta("B"), error("boom")}, {delta("C"), done()}},
       100, 2, "A\n\nB", "boom"},
      {"error at the start of chunk 1", {{error("down")}, {delta("C"), done()}}, 100, 1, "", "down"},
      {"receiver gone during chunk 1", {{delta("A"), delta("B"), done()}, {delta("C"), done()}}, 1, 1, "A",
       std::nullopt},
      {"receiver gone at chunk 2's first piece", {{delta("A"), done()}, {delta("B"), done()}, {delta("C"), done()}},
       1, 2, "A", std::nullopt},
  };
  for (const auto& c : cases) {
    Script s;
    s.replies = c.replies;
    Sink sink;
    sink.accept = c.accept;
    stream_run("m", {"p1", "p2", "p3"}, s.fn(), sink.fn(), CancelToken::none());
    EXPECT_EQ(s.asked.size(), c.asked) << c.name;
    EXPECT_EQ(sink.text(), c.text) << c.name;
    // A run cut short must not report an end, or its partial text would look complete.
    for (const auto& e : sink.got) EXPECT_FALSE(e.is<StreamEvent::Done>()) << c.name;
    if (c.last_error) {
      ASSERT_FALSE(sink.got.empty()) << c.name;
      auto* err = sink.got.back().get_if<StreamEvent::Error>();
      ASSERT_NE(err, nullptr) << c.name;
      EXPECT_EQ(err->message, *c.last_error) << c.name;
    }
  }
}

TEST(TranslationRun, ACancelledRunSendsNoFurtherChunk) {
  CancelToken stop;
  Script s;
  s.replies = {{delta("A"), done()}, {delta("B"), done()}};
  auto chat = s.fn();
  ChatFn stopping = [&](const std::string& m, const std::vector<serve::ChatMessage>& msgs,
                        const std::function<void(StreamEvent)>& on_event, const CancelToken& t) {
    chat(m, msgs, on_event, t);
    // Cancels after the first reply is complete, so what is tested is the check between two chunks
    // and not a stop within a reply.
    stop.cancel();
  };
  Sink sink;
  stream_run("m", {"p1", "p2"}, stopping, sink.fn(), stop);
  EXPECT_EQ(s.asked.size(), 1u);
  EXPECT_EQ(sink.text(), "A");
  // A cancelled run stops silently: neither an end nor an error follows the text.
  for (const auto& e : sink.got) EXPECT_TRUE(e.is<StreamEvent::Delta>());
}

TEST(TranslationRun, ShownResult) {
  struct Case {
    const char* name;
    std::vector<StreamEvent> events;
    std::string output;
    bool truncated_shown;
    bool has_timings;
    bool storable;
  } cases[] = {
      {"text then the end", {delta("Hel"), delta("lo"), done(tim(10, 1))}, "Hello", false, true, true},
      {"cut at the limit", {delta("Hel"), done(tim(10, 1), true)}, "Hel", true, true, true},
      {"error after text", {delta("Hel"), error("gone")}, "Hel\n⚠ gone", false, false, false},
      {"error before any text", {error("gone")}, "⚠ gone", false, false, false},
      {"blank text", {delta("  \n"), done()}, "  \n", false, false, false},
      {"nothing at all", {}, "", false, false, false},
  };
  for (const auto& c : cases) {
    RunState run;
    std::string output;
    // apply adds text to the output and puts an error on its own line after a warning sign,
    // without the line feed when nothing came before it.
    for (const auto& e : c.events) run.apply(e, output);
    EXPECT_EQ(output, c.output) << c.name;
    EXPECT_EQ(run.truncated_shown(), c.truncated_shown) << c.name;
    EXPECT_EQ(run.timings_shown().has_value(), c.has_timings) << c.name;
    // Storing needs a normal end, text that is not blank and no error. A result cut at the limit
    // still qualifies.
    EXPECT_EQ(run.storable(), c.storable) << c.name;
  }
}

TEST(Translation, DirectionNames) {
  // Japanese has an empty English name on purpose: the label then shows the code "ja".
  const auto full = facet("p", {{"zh", "中文", "Chinese"}, {"en", "英语", "English"}, {"ja", "日语", ""}});
  const auto no_zh = facet("p", {{"en", "英语", "English"}});
  struct Case {
    const char* name;
    const data::TranslationMeta* f;
    bool to_zh;
    std::string target;
    bool english;
    std::string want;
  } cases[] = {
      {"out of Chinese, English UI", &full, false, "en", true, "Chinese → English"},
      {"into Chinese, English UI", &full, true, "en", true, "English → Chinese"},
      {"out of Chinese, Chinese UI", &full, false, "en", false, "中文 → 英语"},
      {"no English name: the code", &full, false, "ja", true, "Chinese → ja"},
      {"no zh entry", &no_zh, false, "en", true, "zh → English"},
      {"target missing from the facet", &no_zh, true, "ko", false, "ko → zh"},
  };
  for (const auto& c : cases) EXPECT_EQ(direction_label(*c.f, c.to_zh, c.target, c.english), c.want) << c.name;
  auto listed = picker_langs(full);
  // Chinese is left out of the picker because it is always one side of the direction; the rest
  // keep the facet's order.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].code, "en");
  EXPECT_EQ(listed[1].code, "ja");
}

// ---- against the stand-in ------------------------------------------------------------------

struct Collected {
  std::mutex mu;
  RunState run;
  std::string output;
  Sender sender() {
    return [this](StreamEvent e) {
      // The text and the run state change together under the lock. The tests read both without it,
      // after stream_run has returned.
      std::lock_guard lock(mu);
      run.apply(e, output);
      return true;
    };
  }
};

TEST(TranslationStandin, ThreeParagraphsAreThreeRequestsAndOneText) {
  TempHome home;
  StandinServer server;
  // Two paragraphs with their joint would make 599 + 2 + 599 = 1200 characters, so each one
  // becomes its own request.
  const std::string text = rep("a", 599) + "\n\n" + rep("b", 599) + "\n\n" + rep("c", 599);
  const auto f = facet("把下面的文本翻译成<target_language>，只输出译文，不要解释。\n\n<source_text>");
  const auto ps = prompts(text, f, "en", true);
  ASSERT_EQ(ps.size(), 3u);
  Collected got;
  stream_run("Parla-MT-4B", ps, engine_chat(), got.sender(), CancelToken::none());
  // The journal shows what reached the server: the same prompts in the same order, none sent
  // twice.
  EXPECT_EQ(chat_journal(home), ps);
  EXPECT_EQ(got.output, "[中文] " + rep("a", 599) + "\n\n[中文] " + rep("b", 599) + "\n\n[中文] " + rep("c", 599));
  EXPECT_FALSE(got.run.error);
  EXPECT_TRUE(got.run.timings.has_value());
  EXPECT_TRUE(got.run.storable());
}

TEST(TranslationStandin, AFailingSecondChunkStopsTheRun) {
  TempHome home;
  StandinServer server;
  // Makes the second chat request fail with this message. It has to be set before the run starts.
  set_scenarios(home, "chat.fail-nth=2:the model stopped mid-way\n");
  const auto ps = prompts(rep("a", 600) + "\n\n" + rep("b", 600) + "\n\n" + rep("c", 600), std::nullopt, "en", true);
  ASSERT_EQ(ps.size(), 3u);
  Collected got;
  stream_run("Parla-MT-4B", ps, engine_chat(), got.sender(), CancelToken::none());
  // The failing request is in the journal too, and the third was never sent.
  EXPECT_EQ(chat_journal(home).size(), 2u);
  EXPECT_TRUE(got.run.error);
  EXPECT_FALSE(got.run.storable());
  // Text that chunk 2 sent before failing may lie between the two checked ends, so only the start
  // and the end are compared.
  EXPECT_TRUE(got.output.starts_with("[中文] " + rep("a", 600) + "\n\n"));
  EXPECT_TRUE(got.output.ends_with("\n⚠ the model stopped mid-way"));
}

}  // namespace

}  // namespace translation_test
