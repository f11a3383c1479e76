#pragma once
// The file work of the fine-tune flow: the merge of the user's data files
// into one private file for the engine and the sample data files' write. The
// pure rules they follow (data kinds, names, samples) are
// rules/finetune_data.h.
//
// Nothing here touches Qt; the merge and the sample write block on files, so
// the controller runs them on the background pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/error.h"
#include "desktop/src/rules/finetune_data.h"

namespace tavorin_desktop::finetune {

// The most the data files of one merge may hold together, in bytes.
inline constexpr uint64_t kMergeLimit = 16ull * 1024 * 1024;

// Nanoseconds since the Unix epoch; 0 when the clock reads earlier.
uint64_t now_nanos();

// Merges the data files, in order, into a new file of `dir` (created with mode
// 0600, never through a symbolic link) and gives its path. Each file's text
// goes in without its trailing carriage returns and line feeds, followed by
// one line feed. The limit holds on the bytes actually read, so a file that
// grows while it is read cannot pass it; a file whose reported size already
// takes the total past the limit is refused before it is read. Only regular
// files are read (a pipe would block the reader). Errors are the fixed texts
// the page shows, in Chinese in both languages:
//   no file                "未添加数据文件"
//   over the limit         "数据文件合计过大（上限 16777216 字节）——微调样例无需这么大"
//   unreadable / not UTF-8 "读数据文件 <path> 失败：<why>"
//   kinds differ           "这些文件格式不一致（…）——请分开提交，一次只用一种格式"
//   the write              "写合并数据文件失败：<why>"
quorvex::Result<std::string> merge_data_files_into(const std::filesystem::path& dir,
                                                   const std::vector<std::string>& paths,
                                                   std::string_view input_kind, uint64_t limit = kMergeLimit);
// The same into the private job folder (jobfiles::dir()).
quorvex::Result<std::string> merge_data_files(const std::vector<std::string>& paths, std::string_view input_kind);

// Where samples go: <home>/Downloads when that is a folder, else <home>.
std::filesystem::path sample_folder(const std::filesystem::path& home);

// Writes `bytes` into `folder` under `name`, or, when a file of that name is
// there already, under the first free "<stem> (<n>)<extension>" (n from 1):
// an earlier file is never replaced. Gives the path written.
quorvex::Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, std::string_view name,
                                                      std::string_view bytes);

}  // namespace tavorin_desktop::finetune
