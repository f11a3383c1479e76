/*
 * Pins down how Config gets its values: built-in defaults, the TOML file of the active profile,
 * and the rules applied to the API key and the download source. Tests that call Config::load()
 * first create a TempHome and write files below its product() folder, while the others parse text
 * or fill a Config directly. Many checks compare whole messages, so a change of wording in the
 * program must be repeated here.
 */
#include "common/src/config.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/temp_home.h"

namespace config_test {

namespace fs = std::filesystem;
using namespace quorvex_common;
using config::Config;
using quorvex::testing::TempHome;
using quorvex::testing::write_file;

namespace {
// The end of the outer message for a file that cannot be parsed; read failures do not carry it.
const std::string kParseTail = "（请修复或删除该文件）";
// Holds only while no `active_profile` marker names another profile.
fs::path config_path(const TempHome& h) { return h.product() / "profiles/default/config.toml"; }
}  // namespace

TEST(ConfigDefaults, MatchTheDocumentedTable) {
  Config c = Config::defaults();
  EXPECT_EQ(c.serve_port, 11520);
  EXPECT_EQ(c.download_source, "auto");
  EXPECT_EQ(c.cloud_url, config::default_cloud_url());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(c.cloud_url.rfind("https://", 0), 0u);
  EXPECT_EQ(c.memory_guard, "balanced");
  EXPECT_FALSE(c.memory_guard_max_gb.has_value());
  EXPECT_FALSE(c.api_key.has_value());
  EXPECT_EQ(c.image_max_px, 2048u);
  EXPECT_EQ(c.idle_unload_minutes, 20u);
  EXPECT_TRUE(c.default_models.empty());
  EXPECT_FALSE(c.artifacts_copy_input);
  EXPECT_FALSE(c.models_dir.has_value());
  EXPECT_TRUE(c.allow_local_access);
  EXPECT_FALSE(c.expose_lan);
  EXPECT_EQ(c.accel_mode, "stable");
  EXPECT_EQ(config::default_accel_mode(), "stable");
  // A plainly constructed Config must equal defaults(); other tests rely on this when they start
  // from `Config cfg`.
  EXPECT_EQ(Config{}, c);
}

TEST(ConfigLoad, MissingFileGivesDefaults) {
  TempHome home;
  auto r = Config::load();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, Config::defaults());
  // Loading is not read-only: it creates the profile folder even when there is no file to read.
  EXPECT_TRUE(fs::is_directory(home.product() / "profiles/default"));
}

TEST(ConfigLoad, OnlyGivenKeysChange) {
  TempHome home;
  // The unknown key must be ignored, not rejected, so a file with keys this program does not know
  // still loads.
  write_file(config_path(home), "serve_port = 8080\nsome_future_key = [1, 2]\n");
  auto r = Config::load();
  ASSERT_TRUE(r.ok()) << r.error().message();
  Config want = Config::defaults();
  want.serve_port = 8080;
  EXPECT_EQ(*r, want);
}

TEST(ConfigLoad, ReadsEveryKey) {
  TempHome home;
  // Each value differs from its default, so a key that was skipped would show. 4294967295 is the
  // largest 32-bit unsigned value, and the zeros check that 0 is kept as a real setting.
  write_file(config_path(home), R"(serve_port = 0
download_source = "modelscope,huggingface"
cloud_url = "https://example.test"
memory_guard = "strict"
memory_guard_max_gb = 12.5
api_key = "k-123"
image_max_px = 4294967295
idle_unload_minutes = 0
artifacts_copy_input = true
models_dir = "/Volumes/big/models"
allow_local_access = false
expose_lan = true
accel_mode = "fast"

[default_models]
chat = "qwen-7b"
asr = "whisper"
)");
  auto r = Config::load();
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Config& c = *r;
  EXPECT_EQ(c.serve_port, 0);
  EXPECT_EQ(c.download_source, "modelscope,huggingface");
  EXPECT_EQ(c.cloud_url, "https://example.test");
  EXPECT_EQ(c.memory_guard, "strict");
  // Exact comparison works because 12.5 has an exact binary form.
  EXPECT_EQ(c.memory_guard_max_gb, 12.5);
  EXPECT_EQ(c.api_key, "k-123");
  EXPECT_EQ(c.image_max_px, 4294967295u);
  EXPECT_EQ(c.idle_unload_minutes, 0u);
  EXPECT_TRUE(c.artifacts_copy_input);
  EXPECT_EQ(c.models_dir, "/Volumes/big/models");
  EXPECT_FALSE(c.allow_local_access);
  EXPECT_TRUE(c.expose_lan);
  EXPECT_EQ(c.accel_mode, "fast");
  // std::map sorts its keys, so the order of the entries in the file does not matter.
  EXPECT_EQ(c.default_models,
            (std::map<std::string, std::string>{{"asr", "whisper"}, {"chat", "qwen-7b"}}));
}

TEST(ConfigLoad, IntegerAndFloatMemoryLimitReadTheSame) {
  auto a = Config::parse("memory_guard_max_gb = 16");
  auto b = Config::parse("memory_guard_max_gb = 16.0");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->memory_guard_max_gb, 16.0);
  EXPECT_EQ(*a, *b);
}

// Covers values out of range, wrong types, repeated keys and broken syntax. The limits are tested
// just outside where it matters: 4294967296 is one more than image_max_px can hold, and 70000
// exceeds the 65535 of a 16-bit port. An empty `cause_part` matches every message, so for those
// cases only the "line " check says something about the cause.
TEST(ConfigLoad, UnreadableFiles) {
  struct Case {
    const char* text;
    const char* cause_part;  // a piece of the reader's message
  } cases[] = {
      {"serve_port = 70000", "out of range"},
      {"serve_port = -1", "out of range"},
      {"serve_port = \"8080\"", "expected an integer, found a string"},
      {"serve_port = 1.5", "expected an integer, found a float"},
      {"image_max_px = 4294967296", "out of range"},
      {"idle_unload_minutes = true", "expected an integer"},
      {"memory_guard_max_gb = \"16\"", "expected a float"},
      {"download_source = 1", "expected a string"},
      {"api_key = 42", "expected a string"},
      {"expose_lan = \"yes\"", "expected a boolean"},
      {"default_models = \"chat\"", "expected a table"},
      {"[default_models]\nchat = 3", "default_models.chat"},
      {"serve_port = 8080\nserve_port = 8081", "redefine"},  // a repeated key
      {"[default_models]\nchat = \"a\"\n[default_models]\nasr = \"b\"", "redefine"},
      {"[default_models]\nchat = \"a\"\nchat = \"b\"", "redefine"},
      {"serve_port = ", ""},
      {"this is not toml", ""},
  };
  for (const auto& c : cases) {
    // A new home for each case, so no file is carried over from the case before.
    TempHome home;
    write_file(config_path(home), c.text);
    auto r = Config::load();
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().outermost(), "配置解析失败: " + config_path(home).string() + kParseTail)
        << c.text;
    // Two levels: the outer message names the file, the inner one holds the reader's explanation
    // with its line number.
    ASSERT_EQ(r.error().chain().size(), 2u) << c.text;
    EXPECT_NE(r.error().cause().find(c.cause_part), std::string::npos)
        << c.text << " -> " << r.error().cause();
    EXPECT_NE(r.error().cause().find("line "), std::string::npos) << r.error().cause();
  }
}

TEST(ConfigLoad, ParseErrorsNeverQuoteTheKey) {
  auto r = Config::parse("api_key = 5\n");
  ASSERT_FALSE(r.ok());
  // The missing closing quote puts the syntax error on the very line that holds the value, where a
  // message quoting its source would show it.
  r = Config::parse("api_key = \"s3cr3t-value\nserve_port = 1\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().find("s3cr3t"), std::string::npos) << r.error().message();
  EXPECT_EQ(r.error().message().find(Config{}.effective_api_key()), std::string::npos);
}

TEST(ConfigLoad, ReadFailureAndBadMarker) {
  {
    TempHome home;
    // The path exists, so this must be reported as a read failure and not taken for the missing
    // file that gives defaults.
    fs::create_directories(config_path(home));  // a folder in place of the file
    auto r = Config::load();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "读取配置失败: " + config_path(home).string());
  }
  {
    TempHome home;
    // An empty marker differs from a missing one: it gives a name of length 0, which is refused
    // instead of falling back to "default".
    write_file(home.product() / "active_profile", "");
    auto r = Config::load();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "active_profile 标记内容非法: " +
                                         (home.product() / "active_profile").string() +
                                         "（请修复或删除）");
  }
}

TEST(ConfigLoad, UsesTheActiveProfile) {
  TempHome home;
  // The line break must be trimmed from the name. The two ports differ, so the result shows which
  // file was read.
  write_file(home.product() / "active_profile", "work\n");
  write_file(home.product() / "profiles/work/config.toml", "serve_port = 7000\n");
  write_file(home.product() / "profiles/default/config.toml", "serve_port = 7001\n");
  auto r = Config::load();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->serve_port, 7000);
}

// A key is usable when, after trimming, it is not empty and holds only visible ASCII, 0x21 to
// 0x7E. An inner space, a control byte or a non-ASCII letter makes the whole key unusable; it is
// not repaired. In the table, "ab\x01" "c" is split in two because the hex escape would otherwise
// take in the c and mean 0x1C.
TEST(EffectiveApiKey, UsableKeyOrFallback) {
  const std::string fallback = Config::defaults().effective_api_key();
  EXPECT_EQ(fallback.size(), 7u);
  // The fallback must satisfy the same rule as a configured key.
  for (char c : fallback) EXPECT_TRUE(c >= 0x21 && c <= 0x7E);

  struct Case {
    std::optional<std::string> key;
    std::optional<std::string> want;  // nullopt: the fallback
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"abc", "abc"},
      {"  abc \t\n", "abc"},
      {"!~#", "!~#"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"ab c", std::nullopt},
      {"ab\x01" "c", std::nullopt},
      {"ab\x7f", std::nullopt},
      {"kéy", std::nullopt},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.api_key = c.key;
    EXPECT_EQ(cfg.effective_api_key(), c.want.value_or(fallback)) << c.key.value_or("<none>");
  }
}

TEST(DownloadSource, Parsing) {
  using V = std::vector<std::string>;
  // An empty list stands for `auto`, and blank text means the same. Names are trimmed and
  // lower-cased, and a repeated name keeps its first place: "huggingface, modelscope, huggingface"
  // gives huggingface, then modelscope.
  struct Ok {
    const char* text;
    V want;
  } oks[] = {
      {"", {}},
      {"   ", {}},
      {"auto", {}},
      {" AuTo ", {}},
      {"modelscope", {"modelscope"}},
      {"ModelScope, huggingface", {"modelscope", "huggingface"}},
      {"huggingface, modelscope, huggingface", {"huggingface", "modelscope"}},
      {"HUGGINGFACE,huggingface", {"huggingface"}},
  };
  for (const auto& c : oks) {
    auto r = config::parse_download_source(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.text;
  }

  // Shared by two cases, since `auto` is refused next to a named source in either position and in
  // any letter case.
  const std::string mixing =
      "download-source: `auto` 是整体语义（按 catalog 源序），不能与具体来源混写；要回退链就直接写出顺序，如 `modelscope,huggingface`";
  // An empty piece is reported with the whole text as typed, including its leading space, while an
  // unknown source is reported in its trimmed, lower-case form: " GitHub" becomes `github`.
  struct Bad {
    const char* text;
    std::string want;
  } bads[] = {
      {"auto,modelscope", mixing},
      {"modelscope, AUTO", mixing},
      {"modelscope,",
       "download-source: `modelscope,` 里有空的一段（多打了逗号？）；正确写法如 `auto` / `modelscope` / `modelscope,huggingface`"},
      {" ,huggingface",
       "download-source: ` ,huggingface` 里有空的一段（多打了逗号？）；正确写法如 `auto` / `modelscope` / `modelscope,huggingface`"},
      {",", "download-source: `,` 里有空的一段（多打了逗号？）；正确写法如 `auto` / `modelscope` / `modelscope,huggingface`"},
      {"modelscope, GitHub",
       "download-source: 不认识的来源 `github`（可用 modelscope / huggingface）"},
      {"hf", "download-source: 不认识的来源 `hf`（可用 modelscope / huggingface）"},
  };
  for (const auto& c : bads) {
    auto r = config::parse_download_source(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    // Compares the full message, so no further context may be wrapped around it.
    EXPECT_EQ(r.error().message(), c.want);
  }
}

}  // namespace config_test
