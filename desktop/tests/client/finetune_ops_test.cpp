// The fine-tune flow's plain rules: data kinds, the merge of data files (its
// joins, kinds, limit and errors), request ids, samples and where they are
// written, and the shown download percentage.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "desktop/src/flows/finetune_ops.h"
#include "desktop/src/rules/i18n.h"
#include "testsupport/temp_home.h"

namespace finetune_ops_test {

namespace {

namespace fs = std::filesystem;
namespace ft = tavorin_desktop::finetune;
using quorvex::testing::TempDir;
using quorvex::testing::TempHome;

// The stream is a temporary, so it is flushed and closed before the call returns, and the code
// under test reads the whole content. Binary mode keeps CR LF pairs as the cases spell them.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A line feed ends a line rather than starting one: "a\n\nb\n" gives "a", "" and "b", with no
// empty entry after the last.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The first line that is neither blank nor a comment decides the kind: an opening brace there
// means JSON lines; anything else, or no such line, means a table.
TEST(FinetuneData, KindOfAFile) {
  struct Case {
    const char* text;
    ft::DataKind want;
  };
  for (const Case& c : {
           Case{"{\"messages\": []}\n", ft::DataKind::JsonLines},
           Case{"\n\r\n# note\n   # indented note\n  {\"a\": 1}\n", ft::DataKind::JsonLines},
           Case{"{x", ft::DataKind::JsonLines},
           Case{"卡片盒\tZettelkasten\n{\"a\": 1}\n", ft::DataKind::Table},
           Case{"", ft::DataKind::Table},
           Case{"# only comments\n\n#\n", ft::DataKind::Table},
           Case{" [1, 2]\n", ft::DataKind::Table},
       })
    EXPECT_EQ(ft::data_kind(c.text), c.want) << c.text;
}

// Trailing line ends are cut from each file and one line feed is put back, so the last row of one
// file and the first of the next do not run together. The result is compared byte for byte.
TEST(FinetuneData, MergeJoinsEachFileWithOneLineFeed) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string kind;
    std::string want;
  };
  for (const Case& c : {
           Case{"no final line feed", {"a\tb", "c\td"}, "term_pairs", "a\tb\nc\td\n"},
           Case{"several CR LF at the end", {"a\tb\r\n\r\n\n", "c\td\r\n"}, "term_pairs", "a\tb\nc\td\n"},
           Case{"an empty table file is one empty line", {"a\tb\n", "", "c\td\n"}, "term_pairs", "a\tb\n\nc\td\n"},
           Case{"chat recipe, table files", {"a\tb\n", "c\td"}, "chat_samples", "a\tb\nc\td\n"},
           Case{"json lines after comments", {"# c\n{\"m\": 1}\n", "\n{\"m\": 2}"}, "chat_samples",
                "# c\n{\"m\": 1}\n\n{\"m\": 2}\n"},
       }) {
    std::vector<std::string> paths;
    // The input names repeat from case to case, so each write replaces the content of the case
    // before; only the paths listed here are merged.
    for (size_t i = 0; i < c.files.size(); ++i) {
      paths.push_back((dir.path() / ("in-" + std::to_string(i))).string());
      write_file(paths.back(), c.files[i]);
    }
    fs::create_directories(dir.path() / "out");
    auto merged = ft::merge_data_files_into(dir.path() / "out", paths, c.kind);
    ASSERT_TRUE(merged.ok()) << c.name << ": " << merged.error().message();
    EXPECT_EQ(read_file(*merged), c.want) << c.name;
    const fs::path p(*merged);
    EXPECT_EQ(p.parent_path(), dir.path() / "out") << c.name;
    EXPECT_TRUE(p.filename().string().starts_with("quorvex-finetune-data-" + std::to_string(::getpid()) + "-"))
        << p.filename();
    EXPECT_EQ(p.extension(), c.kind == "chat_samples" ? ".jsonl" : ".tsv") << c.name;
    // The struct keyword is needed because stat also names the function called below.
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the merged data is private";
    fs::remove(p);
  }
}

// Inputs and output share one folder here, so the scan at the end would find a merged file left
// behind by any of the failed cases.
TEST(FinetuneData, MergeErrors) {
  TempDir dir;
  // missing is only a path: nothing creates it, so reading it fails.
  const fs::path json = dir.path() / "a.jsonl", table = dir.path() / "b.tsv", notes = dir.path() / "c.txt",
                 bad = dir.path() / "bad.tsv", missing = dir.path() / "missing.tsv", fifo = dir.path() / "fifo";
  write_file(json, "{\"messages\": []}\n");
  write_file(table, "a\tb\n");
  write_file(notes, "# nothing but notes\n\n");
  // The bytes 0xff and 0xfe never occur in UTF-8, so this row cannot be decoded.
  write_file(bad, "a\t\xff\xfe\n");
  // Opening a pipe for reading normally waits for a writer, and none comes here: a merge that
  // simply opened it would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string differ =
      "这些文件格式不一致（有的是每行一条 JSON，有的是两列表格）——请分开提交，一次只用一种格式";
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::string want_prefix;
  };
  for (const Case& c : {
           Case{"no file", {}, "未添加数据文件"},
           Case{"json lines next to a table", {json.string(), table.string()}, differ},
           Case{"json lines next to a notes-only file (a table)", {json.string(), notes.string()}, differ},
           Case{"a missing file", {table.string(), missing.string()}, "读数据文件 " + missing.string() + " 失败："},
           Case{"not UTF-8", {bad.string()}, "读数据文件 " + bad.string() + " 失败："},
           Case{"a pipe is not read (it would block)", {fifo.string()}, "读数据文件 " + fifo.string() + " 失败："},
       }) {
    auto merged = ft::merge_data_files_into(dir.path(), c.paths, "term_pairs");
    ASSERT_FALSE(merged.ok()) << c.name;
    // For the read failures the text after the colon is the cause, which is not pinned down here,
    // so only the start is compared.
    EXPECT_TRUE(merged.error().message().starts_with(c.want_prefix)) << c.name << ": " << merged.error().message();
  }
  // Nothing was written for any of them.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("quorvex-finetune-data-")) << e.path();
}

TEST(FinetuneData, LimitCountsEveryByteRead) {
  TempHome home;
  TempDir dir;
  const fs::path a = dir.path() / "a.tsv", b = dir.path() / "b.tsv";
  const std::string too_large = "数据文件合计过大（上限 16 字节）——微调样例无需这么大";
  write_file(a, "abcdefgh");  // 8 bytes
  struct Case {
    std::string second;
    bool passes;
  };
  // With the 8 bytes of the first file the sums are 16 and 17: the limit itself passes, one byte
  // more fails. The line feeds the merge adds are not counted, as the accepted result is 18 bytes
  // long.
  for (const Case& c : {Case{"12345678", true}, Case{"123456789", false}}) {
    write_file(b, c.second);
    auto merged = ft::merge_data_files_into(dir.path(), {a.string(), b.string()}, "term_pairs", 16);
    EXPECT_EQ(merged.ok(), c.passes) << c.second.size() + 8 << " bytes";
    if (merged.ok())
      fs::remove(*merged);
    else
      EXPECT_EQ(merged.error().message(), too_large);
  }
  // A file that reports no size but holds more (as /proc files do) is held to
  // what it gives: the limit is on the bytes read, not on the size reported.
  auto proc = ft::merge_data_files_into(dir.path(), {"/proc/self/status"}, "term_pairs", 16);
  ASSERT_FALSE(proc.ok());
  EXPECT_EQ(proc.error().message(), too_large);
  // The real limit's text names it in decimal.
  write_file(b, std::string(ft::kMergeLimit - 7, 'x'));
  // The 8 bytes of the first file plus kMergeLimit - 7 come to one byte over the limit. No limit
  // is passed, so the default applies.
  auto big = ft::merge_data_files(std::vector<std::string>{a.string(), b.string()}, "term_pairs");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "数据文件合计过大（上限 16777216 字节）——微调样例无需这么大");
}

TEST(FinetuneData, RequestIdAndNames) {
  EXPECT_EQ(ft::request_id(4242, 1700000000123456789ull), "desk-4242-1700000000123456789");
  EXPECT_EQ(ft::merged_file_name(7, 0, "chat_samples"), "quorvex-finetune-data-7-0.jsonl");
  // The recipe name is compared exactly, case included; a name other than chat_samples, even an
  // empty one, gives .tsv.
  EXPECT_EQ(ft::merged_file_name(7, 9, "Chat_samples"), "quorvex-finetune-data-7-9.tsv");
  EXPECT_EQ(ft::merged_file_name(7, 9, ""), "quorvex-finetune-data-7-9.tsv");
  // 1.6e18 nanoseconds after the Unix epoch is September 2020, so a clock value in milliseconds or
  // microseconds would fall far short.
  EXPECT_GT(ft::now_nanos(), 1600000000000000000ull);
}

TEST(FinetuneData, SamplesKeepTheirFormats) {
  const ft::Sample chat = ft::sample_for(std::string("chat_samples"));
  EXPECT_EQ(chat.name, "quorvex-样例对话样本.jsonl");
  auto chat_lines = lines_of(chat.bytes);
  ASSERT_EQ(chat_lines.size(), 30u);
  EXPECT_TRUE(chat.bytes.ends_with("\n"));
  for (const std::string& l : chat_lines) {
    // With exceptions turned off a bad line yields a discarded value, which is not an object, so
    // the next check fails and prints the line instead of the parser throwing.
    auto j = nlohmann::json::parse(l, nullptr, false);
    ASSERT_TRUE(j.is_object()) << l;
    ASSERT_EQ(j.size(), 1u) << l;
    const auto& m = j["messages"];
    // A wrong size must stop the test here, as the checks below index both entries.
    ASSERT_EQ(m.size(), 2u) << l;
    EXPECT_EQ(m[0]["role"], "user");
    EXPECT_EQ(m[1]["role"], "assistant");
    EXPECT_FALSE(m[0]["content"].get<std::string>().empty());
    EXPECT_FALSE(m[1]["content"].get<std::string>().empty());
  }
  // The glossary is the fallback: no recipe, the table recipe and an empty name all lead to it.
  for (std::optional<std::string> kind : {std::optional<std::string>(), std::optional<std::string>("term_pairs"),
                                          std::optional<std::string>("")}) {
    const ft::Sample g = ft::sample_for(kind);
    EXPECT_EQ(g.name, "quorvex-样例术语表-Morvalle.tsv");
    auto rows = lines_of(g.bytes);
    ASSERT_EQ(rows.size(), 42u);
    for (const std::string& r : rows) {
      // One tab and no second one means two columns. Finding it also proves the row is not empty,
      // which front() below relies on; a leading # would make data_kind skip the row as a comment.
      auto tab = r.find('\t');
      ASSERT_NE(tab, std::string::npos) << r;
      EXPECT_EQ(r.find('\t', tab + 1), std::string::npos) << r;
      EXPECT_NE(r.front(), '#');
    }
    EXPECT_EQ(ft::data_kind(g.bytes), ft::DataKind::Table);
  }
  EXPECT_EQ(ft::data_kind(chat.bytes), ft::DataKind::JsonLines);
  // The names follow the UI language; the contents do not.
  tavorin_desktop::i18n::set_english(true);
  EXPECT_EQ(ft::sample_for(std::string("chat_samples")).name, "quorvex-sample-dialogues.jsonl");
  EXPECT_EQ(ft::sample_for(std::nullopt).name, "quorvex-sample-glossary-Morvalle.tsv");
  EXPECT_EQ(ft::sample_for(std::nullopt).bytes, ft::sample_for(std::string("x")).bytes);
  // The language outlives this test and others compare Chinese texts, so it must go back. Only
  // EXPECT checks stand between the two switches; a failing ASSERT there would return early and
  // leave English on.
  tavorin_desktop::i18n::set_english(false);
}

TEST(FinetuneData, SamplesNeverReplaceAFile) {
  TempDir home;
  EXPECT_EQ(ft::sample_folder(home.path()), home.path()) << "no Downloads: the home folder";
  fs::create_directories(home.path() / "Downloads");
  const fs::path downloads = ft::sample_folder(home.path());
  EXPECT_EQ(downloads, home.path() / "Downloads");
  write_file(downloads / "s.tsv", "mine");
  auto first = ft::write_new_file(downloads, "s.tsv", "one\n");
  auto second = ft::write_new_file(downloads, "s.tsv", "two\n");
  ASSERT_TRUE(first.ok() && second.ok());
  // The counter goes between stem and extension and climbs to the first free number: s.tsv is
  // taken by the file written above, s (1).tsv by the first call.
  EXPECT_EQ(*first, downloads / "s (1).tsv");
  EXPECT_EQ(*second, downloads / "s (2).tsv");
  EXPECT_EQ(read_file(downloads / "s.tsv"), "mine");
  EXPECT_EQ(read_file(*second), "two\n");
  // A link planted under the name is not written through.
  fs::create_symlink(home.path() / "elsewhere", downloads / "t.tsv");
  // The link's target does not exist, so a check that follows links would call the name free and
  // the write would create elsewhere. The link itself has to count as taking the name.
  auto linked = ft::write_new_file(downloads, "t.tsv", "x");
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(*linked, downloads / "t (1).tsv");
  EXPECT_FALSE(fs::exists(home.path() / "elsewhere"));
  EXPECT_FALSE(ft::write_new_file(home.path() / "no-such-folder", "s.tsv", "x").ok());
}

// Readings up to 100 are shown as they are, and larger ones, up to the 255 a uint8_t can hold, as
// 100.
TEST(FinetuneData, ShownPercentage) {
  // The pairs hold ints so that a failure prints a number; a uint8_t would be streamed as a
  // character.
  for (auto [read, shown] : {std::pair<int, int>{0, 0}, {37, 37}, {100, 100}, {101, 100}, {255, 100}})
    EXPECT_EQ(ft::shown_pct(static_cast<uint8_t>(read)), shown) << read;
}

}  // namespace

}  // namespace finetune_ops_test
