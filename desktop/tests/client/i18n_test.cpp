#include "desktop/src/rules/i18n.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <regex>
#include <system_error>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace i18n_test {

namespace i18n = tavorin_desktop::i18n;

namespace {

// Every test starts and ends in Chinese, so the flag never leaks between tests
// when the whole binary runs in one process.
class I18nTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_english(false); }
  void TearDown() override { i18n::set_english(false); }
};

std::set<std::string> placeholders(std::string_view text) {
  static const std::regex re(R"(\{([a-z]+)\})");
  std::set<std::string> out;
  const std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it) {
    out.insert((*it)[1].str());
  }
  return out;
}

// The text with every well-formed placeholder removed; any brace left over is a typo
// (the table has no escape for literal braces).
std::string without_placeholders(std::string_view text) {
  static const std::regex re(R"(\{[a-z]+\})");
  return std::regex_replace(std::string(text), re, "");
}

}  // namespace

TEST_F(I18nTest, TableHoldsEveryKeyWithBothTexts) {
  const auto rows = i18n::rows();
  EXPECT_EQ(rows.size(), 744u);
  for (const auto& r : rows) {
    EXPECT_FALSE(r.zh.empty()) << r.key;
    EXPECT_FALSE(r.en.empty()) << r.key;
  }
}

TEST_F(I18nTest, EveryRowIsFoundByItsKeyInBothLanguages) {
  for (const auto& r : i18n::rows()) {
    const auto e = i18n::entry(r.key);
    EXPECT_EQ(e.zh, r.zh) << r.key;
    EXPECT_EQ(e.en, r.en) << r.key;
    // The stored text itself comes back, not a copy.
    EXPECT_EQ(e.zh.data(), r.zh.data()) << r.key;
    // A lookup gives the row, or on Linux its Linux twin where there is one.
    std::string_view base = r.key;
#if !defined(__APPLE__)
    if (base.ends_with(".mac")) base.remove_suffix(4);
    const std::string twin = std::string(base) + ".linux";
    const bool has_twin = i18n::entry(twin).en != twin;
#else
    const std::string twin;
    const bool has_twin = false;
#endif
    const i18n::Entry want = has_twin ? i18n::entry(twin) : e;
    i18n::set_english(true);
    EXPECT_EQ(i18n::tr(r.key), want.en) << r.key;
    i18n::set_english(false);
    EXPECT_EQ(i18n::tr(r.key), want.zh) << r.key;
  }
}

TEST_F(I18nTest, PlaceholdersAgreeBetweenLanguagesAndUseKnownNames) {
  const std::set<std::string> known = {
      "base",  "cap",  "chunks",   "copy",  "count", "d",      "dest",   "detail", "dir",
      "e",     "file", "files",    "from",  "gb",    "hint",   "hours",  "i",      "inner",
      "m",     "model", "n",   "name",     "outer", "path",  "pct",   "platform", "port", "q",      "quant",
      "reason", "s",   "size",     "speed", "time",  "to",     "total",  "v",      "value",
      "version"};
  std::set<std::string> used;
  for (const auto& r : i18n::rows()) {
    const auto zh = placeholders(r.zh);
    EXPECT_EQ(zh, placeholders(r.en)) << r.key;
    for (const auto& n : zh) {
      EXPECT_TRUE(known.count(n)) << r.key << " uses {" << n << "}";
      used.insert(n);
    }
    for (std::string_view text : {r.zh, r.en}) {
      const auto rest = without_placeholders(text);
      EXPECT_EQ(rest.find_first_of("{}"), std::string::npos) << r.key << ": " << text;
    }
  }
  EXPECT_EQ(used, known);
}

TEST_F(I18nTest, KeysAreWellFormed) {
  static const std::regex re(R"([a-z0-9_]+(\.[a-z0-9_]+)+)");
  std::string_view prev;
  for (const auto& r : i18n::rows()) {
    EXPECT_GE(r.key.size(), 6u) << r.key;
    EXPECT_LE(r.key.size(), 43u) << r.key;
    EXPECT_TRUE(std::regex_match(std::string(r.key), re)) << r.key;
    EXPECT_LT(prev, r.key) << "rows not sorted or duplicated at " << r.key;
    prev = r.key;
  }
}

TEST_F(I18nTest, PlatformWordsOnLinuxKeepTheMacTextsInTheTable) {
  struct Case {
    const char* key;
    const char* en;  // what tr_here gives on this platform
  };
  const Case cases[] = {
      {"settings.logs.reveal.mac", "Show in file manager"},
      {"settings.hide_dock", "System tray only"},
      {"update.err.install_in_progress_never", "update.err.install_in_progress_never"},
      {"settings.logs.dismiss", "Dismiss"},  // the same word everywhere
      {"no.such.key", "no.such.key"},
  };
  i18n::set_english(true);
  for (const Case& c : cases) EXPECT_EQ(i18n::tr_here(c.key), c.en) << c.key;
  EXPECT_EQ(i18n::entry("settings.logs.reveal.mac").en, "Reveal in Finder") << "kept for a macOS build";
  EXPECT_EQ(i18n::entry("settings.hide_dock").en, "Menu bar only");
  // Every lookup of a page reads the platform's wording.
  EXPECT_EQ(i18n::tr("settings.hide_dock"), "System tray only");
  EXPECT_EQ(i18n::trf("settings.hide_dock", {}), "System tray only");
  i18n::set_english(false);
  EXPECT_EQ(i18n::tr_here("settings.logs.reveal.mac"), "在文件管理器中显示");
  EXPECT_EQ(i18n::tr_here(std::string(200, 'k') + ".mac"), std::string(200, 'k') + ".mac");
  // No Linux entry names a macOS service.
  i18n::set_english(true);
  for (const auto& r : i18n::rows()) {
    if (!r.key.ends_with(".linux")) continue;
    for (const char* mac : {"Finder", "Dock", "menu bar", "menu-bar", "Applications"})
      EXPECT_EQ(r.en.find(mac), std::string_view::npos) << r.key;
    for (const char* mac : {"访达", "菜单栏", "应用程序"}) EXPECT_EQ(r.zh.find(mac), std::string_view::npos) << r.key;
  }
}

// What the Linux build shows for any key of the table names no macOS thing:
// each text that does has a Linux twin that tr() reads instead.
TEST_F(I18nTest, NoTextOfTheLinuxBuildNamesAMacThing) {
#if defined(__APPLE__)
  GTEST_SKIP() << "the macOS build shows the macOS words";
#endif
  const std::regex en_words(
      R"(\bMac\b|macOS|Finder|\bDock\b|[Mm]enu[- ]bar|Applications|[Dd]isk image|\.dmg\b|[Aa]dmin(istrator)? password)");
  const char* zh_words[] = {"Mac", "访达", "程序坞", "Dock", "菜单栏", "应用程序", "磁盘映像", "管理员密码"};
  for (bool english : {false, true}) {
    i18n::set_english(english);
    for (const auto& r : i18n::rows()) {
      const std::string text(i18n::tr(r.key));
      if (english) {
        EXPECT_FALSE(std::regex_search(text, en_words)) << r.key << ": " << text;
      } else {
        for (const char* w : zh_words) EXPECT_EQ(text.find(w), std::string::npos) << r.key << ": " << text;
      }
    }
  }
}

TEST_F(I18nTest, UnknownKeysStandForThemselves) {
  const char* cases[] = {
      "no.such.key",
      "",
      "Brand.name",   // keys compare exactly, case included
      "brand.name ",  // no trimming
      " brand.name",
      "brand",         // no prefix match...
      "brand.name.x",  // ...and no fallback to a shorter key
      "brand.nam",
      "zzzz.after.every.key",
      "aaaa.before.every.key",
  };
  for (bool en : {false, true}) {
    i18n::set_english(en);
    for (const char* k : cases) {
      EXPECT_EQ(i18n::tr(k), k) << k;
      const auto e = i18n::entry(k);
      EXPECT_EQ(e.zh, k);
      EXPECT_EQ(e.en, k);
    }
  }
}

TEST_F(I18nTest, LanguageSwitchChangesLookups) {
  EXPECT_FALSE(i18n::english());
  EXPECT_EQ(i18n::tr("brand.name"), "tavorin模型");
  i18n::set_english(true);
  EXPECT_EQ(i18n::tr("brand.name"), "quorvex");
  EXPECT_EQ(i18n::trf("cap.asr.speaker_n", {{"n", "2"}}), "Speaker 2");
  i18n::set_english(false);
  EXPECT_EQ(i18n::tr("brand.name"), "tavorin模型");
  EXPECT_EQ(i18n::trf("cap.asr.speaker_n", {{"n", "2"}}), "说话人 2");
  // entry() does not depend on the flag.
  i18n::set_english(true);
  EXPECT_EQ(i18n::entry("brand.name").zh, "tavorin模型");
  EXPECT_EQ(i18n::entry("brand.name").en, "quorvex");
}

// Lookups from other threads while the UI thread switches the language: each result is
// one of the two stored texts, never anything else.
TEST_F(I18nTest, LookupsRacingWithASwitchGiveEitherLanguage) {
  const auto e = i18n::entry("cap.asr.busy_n");
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const auto s = i18n::tr("cap.asr.busy_n");
        if (s.data() != e.zh.data() && s.data() != e.en.data()) ++bad;
        const auto f = i18n::trf("cap.asr.busy_n", {{"n", "7"}});
        if (f != "转写中…（已转 7 段）" && f != "Transcribing… (7 done)") ++bad;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) i18n::set_english(i % 2 == 0);
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(I18nTest, LangValueSelectsEnglishOnlyForExactlyEn) {
  struct Case {
    const char* lang;
    bool english;
  } cases[] = {{"en", true},   {"zh", false},    {"", false},        {"EN", false},
               {"en ", false}, {"en-US", false}, {"english", false}, {"fr", false}};
  for (const auto& c : cases) {
    i18n::set_english(!c.english);
    i18n::set_lang(c.lang);
    EXPECT_EQ(i18n::english(), c.english) << '"' << c.lang << '"';
  }
}

TEST_F(I18nTest, TrfFillsPlaceholders) {
  using Args = std::vector<i18n::Arg>;
  struct Case {
    const char* key;
    bool en;
    Args args;
    const char* want;
  } cases[] = {
      {"cap.asr.busy_n", false, {{"n", "3"}}, "转写中…（已转 3 段）"},
      {"cap.asr.busy_n", true, {{"n", "3"}}, "Transcribing… (3 done)"},
      // Placeholders without a value stay as written.
      {"models.import.progress", false, {{"n", "4"}}, "导入中 {i}/4 · {pct}% · {speed} MB/s"},
      {"models.import.progress",
       true,
       {{"speed", "12.5"}, {"i", "1"}, {"n", "4"}, {"pct", "37"}},
       "Importing 1/4 · 37% · 12.5 MB/s"},
      // A value just inserted is not scanned again for its own pattern.
      {"cap.file.chosen", false, {{"name", "a{name}b"}}, "已选 · a{name}b"},
      // Later pairs do see values inserted by earlier ones.
      {"tray.cap_count", false, {{"n", "{total}"}, {"total", "6"}}, "能力 · 6/6"},
      {"tray.cap_count", true, {{"total", "6"}, {"n", "{total}"}}, "Ability · {total}/6"},
      // A key that is not in the table is filled as it stands.
      {"x.{n}", false, {{"n", "1"}}, "x.1"},
      {"x.{n}", true, {{"n", "1"}}, "x.1"},
      // No pairs: a copy of the looked-up text.
      {"brand.name", false, {}, "tavorin模型"},
      // Names that do not occur, or differ in case, change nothing.
      {"cap.asr.speaker_n", true, {{"m", "9"}, {"N", "9"}}, "Speaker {n}"},
      // Both occurrences of a placeholder are replaced, with different keys filled.
      {"kb.confirm.body",
       true,
       {{"chunks", "1200"}, {"time", "3 min"}},
       "Large folder: ~1200 chunks to embed, about 3 min. Continue? You can also pick a "
       "smaller folder."},
      {"subtitle.speaker_prefix", true, {{"name", "Ann"}}, "Ann: "},
      {"subtitle.speaker_prefix", false, {{"name", "Ann"}}, "Ann："},
  };
  for (const auto& c : cases) {
    i18n::set_english(c.en);
    EXPECT_EQ(i18n::trf(c.key, std::span<const i18n::Arg>(c.args)), c.want)
        << c.key << (c.en ? " (en)" : " (zh)");
  }
  i18n::set_english(false);
  EXPECT_EQ(i18n::trf("brand.name", {}), "tavorin模型");
}

TEST_F(I18nTest, FillReplacesEveryNonOverlappingOccurrence) {
  using Args = std::vector<i18n::Arg>;
  struct Case {
    const char* text;
    Args args;
    const char* want;
  } cases[] = {
      {"{n}+{n}={n}{n}", {{"n", "1"}}, "1+1=11"},
      {"{{n}}", {{"n", "1"}}, "{1}"},
      {"{n", {{"n", "1"}}, "{n"},
      {"n}", {{"n", "1"}}, "n}"},
      {"{ n }", {{"n", "1"}}, "{ n }"},
      // An empty name replaces the two characters "{}".
      {"a{}b{}", {{"", "x"}}, "axbx"},
      // An empty value removes the placeholder.
      {"[{v}]", {{"v", ""}}, "[]"},
      // A pattern formed anew by a replacement and the text around it is not rescanned.
      {"{n{n}}", {{"n", ""}}, "{n}"},
      // The same name twice: the second pair finds nothing left.
      {"{n}", {{"n", "1"}, {"n", "2"}}, "1"},
      // ...unless the first value put the pattern back.
      {"{n}", {{"n", "<{n}>"}, {"n", "2"}}, "<2>"},
      {"", {{"n", "1"}}, ""},
      {"{n}中文{n}", {{"n", "值"}}, "值中文值"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(i18n::fill(c.text, c.args), c.want) << c.text;
  }
}

TEST_F(I18nTest, TextsSharedByBothLanguages) {
  struct Case {
    const char* key;
    const char* text;
  } cases[] = {
      {"settings.lang.zh", "中文"},
      {"settings.lang.en", "English"},
      {"cap.name.ocr", "OCR"},
      {"connect.for_claude", "Claude Code"},
      {"app.failure_line", "⚠ {e}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(i18n::entry(c.key).zh, c.text) << c.key;
    EXPECT_EQ(i18n::entry(c.key).en, c.text) << c.key;
  }
}

// Spot checks of exact texts from the different parts of the application, where a
// copying slip (a half-width colon, a lost space, a changed brand word) would show.
TEST_F(I18nTest, SampleTextsAreExact) {
  struct Case {
    const char* key;
    const char* zh;
    const char* en;
  } cases[] = {
      // Foundation and engine client.
      {"serve.err.unreachable", "连不上本机引擎（先让tavorin奔流？）",
       "Can't reach the on-device engine (start it first?)"},
      {"cap.chat.truncated", "⚠ 回复因长度上限被截断，可点「继续生成」接着写。",
       "⚠ Response cut off at the length limit — click \"Continue\" to keep going."},
      {"cap.model_gate.title", "「{cap}」需要先下载模型", "\"{cap}\" needs a model first"},
      {"bench.no_record", "这次跑分没留下可引用的记录，复制/导出用不了（升级引擎后重跑一次即可）",
       "This run left no referencable record; copy/export is unavailable (re-run after "
       "upgrading the engine)"},
      {"settings.logs.reveal.mac", "在访达中显示", "Reveal in Finder"},
      // Capability pages and sidebar.
      {"nav.finetune", "微调", "Fine-tune"},
      {"caps.open", "打开 →", "Open →"},
      {"cap.badge.on_device", "🔒 本机", "🔒 On-device"},
      {"account.footer.signin", "点此登录", "Sign in"},
      {"models.downloading_dest", " → {dest}", " → {dest}"},
      // Model management and the catalog browser.
      {"finetune.err.poll_network",
       "网络持续中断，已停止查询任务进度——恢复网络后重新进入本页查看。",
       "Network keeps failing; stopped polling progress — reopen this page once it's back."},
      {"models.tip_spec", nullptr,
       "Higher quant = sharper but larger · Min memory = RAM to run smoothly"},
      {"discover.sort.popularity", nullptr, "Popular"},
      {"models.endorsed_by", nullptr, "quorvex Recommends"},
      // Model dialogs, settings side, updates and the menu bar.
      {"models.import.modal_hint",
       "从 ollama · LM Studio · HuggingFace · ModelScope 发现本机已下载的模型；别处下载的 GGUF "
       "用「手动选文件」导入",
       "Discover models already downloaded via ollama · LM Studio · HuggingFace · ModelScope; "
       "for GGUF files elsewhere use \"Choose files\""},
      {"cap.name.asr", "转录", "Transcribe"},
      {"models.confirm_remove", "确认删除", "Confirm"},
      {"update.err.insecure_url", nullptr,
       "Update URL is not HTTPS; refused (prevents installer tampering)"},
      {"tray.tooltip", nullptr, "quorvex — Your AI model engine"},
      // Settings, sign-in and engine pages.
      {"engine.start", "让tavorin奔流", "Start engine"},
      {"settings.port.invalid", "端口须为 1024–65535 的整数。",
       "Port must be an integer between 1024 and 65535."},
      {"finetune.dropzone_fmt", "TSV / CSV：每行  中文 ⇥ 英文（可加多个）",
       "TSV / CSV: each line  Chinese ⇥ English (multiple allowed)"},
      {"login.reassure.free", "本地不计 token", "No token limits"},
      {"settings.cli.usage",
       "已装到 /usr/local/bin/quorvex，在终端运行 `quorvex --help` 查看用法。",
       "Installed at /usr/local/bin/quorvex — run `quorvex --help` in your terminal."},
  };
  for (const auto& c : cases) {
    const auto e = i18n::entry(c.key);
    if (c.zh) {
      EXPECT_EQ(e.zh, c.zh) << c.key;
    }
    EXPECT_EQ(e.en, c.en) << c.key;
  }
}

// A text kept by its key is worded in the language of the moment, its
// arguments too; a text a lower layer rendered is taken back to its key.
TEST_F(I18nTest, KeptTextsFollowTheLanguageOfTheMoment) {
  const i18n::Msg export_failed = i18n::Msg::of(
      "cap.asr.export_failed", {{"path", i18n::Msg::lit("/x/a.srt")}, {"e", i18n::Msg::of("sys.err.no_space")}});
  EXPECT_EQ(export_failed.render(), "字幕没能保存到 /x/a.srt（磁盘空间不足）");
  i18n::set_english(true);
  EXPECT_EQ(export_failed.render(), "Couldn't save the subtitles to /x/a.srt (not enough disk space)");

  struct Case {
    const char* name;
    std::string text;
    i18n::Msg want;
  };
  const Case cases[] = {
      {"a whole English text", "Response interrupted, please retry", i18n::Msg::of("serve.err.interrupted")},
      {"a whole Chinese text", "响应中断，请重试", i18n::Msg::of("serve.err.interrupted")},
      {"a text with a placeholder", "Started, but nothing answered on port 8080",
       i18n::Msg::of("engine.start_no_answer", {{"port", i18n::Msg::lit("8080")}})},
      {"a table text inside another", "Couldn't read the engine's export: Response interrupted, please retry",
       i18n::Msg::of("bench.err.unreadable", {{"e", i18n::Msg::of("serve.err.interrupted")}})},
      {"a value running to the last part", "Couldn't save the subtitles to /a.srt (permission denied)",
       i18n::Msg::of("cap.asr.export_failed",
                     {{"path", i18n::Msg::lit("/a.srt")}, {"e", i18n::Msg::of("sys.err.no_permission")}})},
      {"the engine's own words", "port 8080 is taken", i18n::Msg::lit("port 8080 is taken")},
      {"a text that only starts like one", "Response interrupted, please retry now",
       i18n::Msg::lit("Response interrupted, please retry now")},
      {"nothing", "", i18n::Msg::lit("")},
  };
  for (const Case& c : cases) {
    const i18n::Msg got = i18n::Msg::from_text(c.text);
    EXPECT_EQ(got, c.want) << c.name << ": " << got.key;
    i18n::set_english(false);
    const std::string zh = got.render();
    i18n::set_english(true);
    EXPECT_EQ(i18n::Msg::from_text(zh), got) << c.name << ": the Chinese wording leads back to it";
  }
}

// An error's chain is kept link by link: written out in the language it was
// made in it reads as the error's own message, and each link of the table
// follows a switch while the engine's own words stay as they are.
TEST_F(I18nTest, AnErrorsChainIsKeptLinkByLink) {
  i18n::set_english(true);
  struct Case {
    const char* name;
    quorvex::Error error;
    const char* zh;
  };
  const Case cases[] = {
      {"one link of the table", quorvex::Error("Response interrupted, please retry"), "响应中断，请重试"},
      {"the engine's words", quorvex::Error("port 8080 is taken"), "port 8080 is taken"},
      {"a context of the table before the engine's words",
       quorvex::Error("port 8080 is taken").context("Can't reach the on-device engine"),
       "连不上本机引擎: port 8080 is taken"},
      {"three links", quorvex::Error("Response interrupted, please retry").context("step").context("Can't reach the on-device engine"),
       "连不上本机引擎: step: 响应中断，请重试"},
  };
  for (const Case& c : cases) {
    const i18n::Msg kept = i18n::msg_of(c.error);
    EXPECT_EQ(kept.render(), c.error.message()) << c.name;
    i18n::set_english(false);
    EXPECT_EQ(kept.render(), c.zh) << c.name;
    i18n::set_english(true);
  }
}

TEST_F(I18nTest, SystemErrorsAreWordedInTheUiLanguageWithTheSystemsWordsApart) {
  struct Case {
    int code;
    const char* key;  // "": the system's own words
  } cases[] = {
      {ENOSPC, "sys.err.no_space"},           {EDQUOT, "sys.err.no_space"},  {EACCES, "sys.err.no_permission"},
      {EPERM, "sys.err.no_permission"},       {ENOENT, "sys.err.not_found"}, {ENOTDIR, "sys.err.not_found"},
      {EROFS, "sys.err.read_only"},           {EISDIR, "sys.err.is_dir"},    {EIO, "sys.err.io"},
      {ENAMETOOLONG, "sys.err.name_too_long"}, {EEXIST, "sys.err.exists"}, {EXDEV, ""},
  };
  for (const Case& c : cases) {
    for (const std::error_code& code : {std::error_code(c.code, std::generic_category()),
                                        std::error_code(c.code, std::system_category())}) {
      const i18n::SysError got = i18n::sys_error(code);
      EXPECT_EQ(got.system_words, code.message()) << c.code;
      if (*c.key) {
        EXPECT_EQ(got.text, i18n::Msg::of(c.key)) << c.code;
      } else {
        EXPECT_EQ(got.text, i18n::Msg::lit(code.message())) << c.code;
      }
    }
  }
}

// Another program's failure text that names a system error: the error worded
// by the table, the whole text kept as the detail; any other text names none.
TEST_F(I18nTest, SystemErrorsNamedInAnotherProgramsWords) {
  struct Case {
    std::string words;
    const char* key;  // nullptr: names no error the table words
  } cases[] = {
      {"write model.gguf: No space left on device (os error 28)", "sys.err.no_space"},
      {"Error: os error 13 while opening /models", "sys.err.no_permission"},
      {"PERMISSION DENIED: /data/models", "sys.err.no_permission"},
      {"could not create /mnt/ro/x: read-only file system", "sys.err.read_only"},
      {"stat: " + std::generic_category().message(ENOENT), "sys.err.not_found"},
      // A number that the table has no text for is read as it stands.
      {"connect: os error 111", nullptr},
      {"os error ", nullptr},
      {"checksum mismatch", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<i18n::SysError> got = i18n::sys_error_in(c.words);
    if (!c.key) {
      EXPECT_FALSE(got) << c.words;
      continue;
    }
    ASSERT_TRUE(got) << c.words;
    EXPECT_EQ(got->text, i18n::Msg::of(c.key)) << c.words;
    EXPECT_EQ(got->system_words, c.words);
  }
}

TEST_F(I18nTest, PartsJoinWithTheSeparatorOnlyBetweenTwoOfThem) {
  struct Case {
    std::vector<std::string_view> parts;
    std::string want;
  } cases[] = {
      {{"m1", "on-device"}, "m1 · on-device"},
      {{"", "on-device"}, "on-device"},
      {{"m1", ""}, "m1"},
      {{"a", "", "b", "  "}, "a · b"},
      {{" ", ""}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(i18n::join_parts(c.parts), c.want) << c.want;
  EXPECT_EQ(i18n::join_parts({"42%", "8.5 MB/s"}, " / "), "42% / 8.5 MB/s");
}

}  // namespace i18n_test
