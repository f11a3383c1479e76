#pragma once
// The pure rules of the fine-tune flow: the data kinds of a data file, the
// names of a merged file and of a submission, the sample data files, and the
// percentage a tuned-model download shows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin_desktop::finetune {

// What a data file holds: one JSON object per line, or a two-column table.
enum class DataKind : uint8_t { JsonLines, Table };

// The kind of a data file's text: its first content line (trimmed, neither
// empty nor starting with "#") starts with "{" for JSON lines; anything else,
// a file without any content line included, is a table.
DataKind data_kind(std::string_view text);

// "jsonl" for the input kind "chat_samples" (exactly), "tsv" for any other.
std::string_view merged_extension(std::string_view input_kind);

// The name of a merged file: "quorvex-finetune-data-<pid>-<ns>.<extension>".
std::string merged_file_name(int64_t pid, uint64_t nanos, std::string_view input_kind);

// The request id of a submission: "desk-<pid>-<ns>".
std::string request_id(int64_t pid, uint64_t nanos);

// The sample data file offered for a recipe's input kind: the chat sample
// (JSON lines) for "chat_samples", the glossary (a two-column table) for any
// other kind or no recipe.
struct Sample {
  std::string_view name;   // the file name it is saved under, in the UI language
  std::string_view bytes;  // UTF-8, every line ending with a line feed
};
Sample sample_for(const std::optional<std::string>& input_kind);

// The percentage a tuned-model download shows for a log's reading: at most 100.
uint8_t shown_pct(uint8_t read);

}  // namespace tavorin_desktop::finetune
