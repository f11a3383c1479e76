/*
 * Builds error values that pair a kind with the details belonging to it, and renders them as
 * Chinese text for the user. Each factory fills the fields that display() reads for its kind, so a
 * new kind needs a change in both places.
 */
#include "history/src/error.h"

#include "common/src/utf8.h"

namespace quorvex_history::error {

namespace utf8 = quorvex_common::utf8;

HistoryError HistoryError::database(int sqlite_code, std::string text) {
  HistoryError e(Kind::Database);
  // Kept in the error value only; display() shows the text without the code.
  e.code_ = sqlite_code;
  e.text_ = std::move(text);
  return e;
}

HistoryError HistoryError::corrupt(const std::filesystem::path& db) {
  HistoryError e(Kind::Corrupt);
  e.path_ = db;
  return e;
}

HistoryError HistoryError::data(std::string text) {
  HistoryError e(Kind::Data);
  e.text_ = std::move(text);
  return e;
}

HistoryError HistoryError::io(const std::filesystem::path& path, std::string text) {
  HistoryError e(Kind::Io);
  e.path_ = path;
  e.text_ = std::move(text);
  return e;
}

HistoryError HistoryError::non_utf8_path(const std::filesystem::path& path) {
  HistoryError e(Kind::NonUtf8Path);
  e.path_ = path;
  return e;
}

HistoryError HistoryError::session_not_found(int64_t id) {
  HistoryError e(Kind::SessionNotFound);
  e.id_ = id;
  return e;
}

HistoryError HistoryError::json(std::string text) {
  HistoryError e(Kind::Json);
  e.text_ = std::move(text);
  return e;
}

HistoryError HistoryError::profile(quorvex::Error err) {
  HistoryError e(Kind::Profile);
  e.profile_ = std::move(err);
  return e;
}

std::string HistoryError::display() const {
  // Without a default case, compilers can warn when a Kind is left out.
  switch (kind_) {
    case Kind::Database:
      return "数据库错误: " + text_;
    case Kind::Corrupt:
      return "历史库损坏，拒绝使用: " + display_path(path_);
    case Kind::Data:
      return "数据损坏: " + text_;
    case Kind::Io:
      return "IO 错误 " + display_path(path_) + ": " + text_;
    case Kind::NonUtf8Path:
      return "路径非 UTF-8（暂不支持）: " + display_path(path_);
    case Kind::SessionNotFound:
      return "会话不存在: id=" + std::to_string(id_);
    case Kind::Json:
      return "JSON 编解码错误: " + text_;
    case Kind::Profile:
      // The wrapped error speaks for itself, with no prefix added. message() is called only when
      // its chain has entries; an empty chain gives an empty text.
      return profile_.chain().empty() ? std::string() : profile_.message();
  }
  // Reached only if kind_ holds a value outside the cases above.
  return {};
}

// The native path is raw bytes that need not be UTF-8, as with NonUtf8Path, so it is converted
// before being joined to the message text.
std::string display_path(const std::filesystem::path& p) { return utf8::lossy(p.native()); }

}  // namespace quorvex_history::error
