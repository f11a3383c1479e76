/*
 * Classifies, names and supplies data files for the fine-tune flow. The input kind "chat_samples"
 * selects JSON lines for both the merged extension and the sample, whereas data_kind goes by the
 * file's text alone. Names and ids are built from the process id and nanosecond count as given, so
 * their uniqueness rests on the caller's numbers.
 */
#include "desktop/src/rules/finetune_data.h"

#include <algorithm>

#include "common/src/utf8.h"
#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::finetune {

namespace {
#include "desktop/src/rules/finetune_samples.inc"
}  // namespace

DataKind data_kind(std::string_view text) {
  size_t start = 0;
  // With <= an empty text, or the empty piece after a final line feed, is still looked at once;
  // start then becomes size + 1 and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = quorvex_common::utf8::trim(line);
    if (!line.empty() && line.front() != '#') return line.front() == '{' ? DataKind::JsonLines : DataKind::Table;
    start = end + 1;
  }
  return DataKind::Table;
}

std::string_view merged_extension(std::string_view input_kind) {
  return input_kind == "chat_samples" ? "jsonl" : "tsv";
}

std::string merged_file_name(int64_t pid, uint64_t nanos, std::string_view input_kind) {
  return "quorvex-finetune-data-" + std::to_string(pid) + "-" + std::to_string(nanos) + "." +
         std::string(merged_extension(input_kind));
}

std::string request_id(int64_t pid, uint64_t nanos) {
  return "desk-" + std::to_string(pid) + "-" + std::to_string(nanos);
}

Sample sample_for(const std::optional<std::string>& input_kind) {
  if (input_kind && *input_kind == "chat_samples") return {i18n::tr("finetune.sample_file.chat"), kChatSample};
  return {i18n::tr("finetune.sample_file.glossary"), kGlossarySample};
}

uint8_t shown_pct(uint8_t read) { return std::min<uint8_t>(read, 100); }

}  // namespace tavorin_desktop::finetune
