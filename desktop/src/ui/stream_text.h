#pragma once
// A long text that grows while an answer streams in (a translation, a
// transcript): read-only, selectable, scrolling inside its own area, so the
// controls around it stay where they are however long it gets. Each change
// that only adds to the end is appended to the document (the blocks before it
// keep their layout); anything else replaces the whole text.
#include <QPlainTextEdit>

#include <optional>
#include <string>
#include <string_view>

#include "desktop/src/ui/theme.h"

namespace tavorin_desktop::ui {

// Where the new text continues the shown one: the byte offset in `now` from
// which to append, or none when `now` does not start with `shown` (or would
// split a UTF-8 character there) and the whole text must be set again.
std::optional<size_t> append_from(std::string_view shown, std::string_view now);

class StreamText : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit StreamText(int px, QWidget* parent = nullptr);

  // Shows `text` (UTF-8), or `placeholder` in `muted` while it is empty.
  void show_text(const std::string& text);
  void set_placeholder(const QString& placeholder);
  // Colours for the theme in use; call again after a theme switch (sync does).
  void set_colors(theme::Pair text, theme::Pair muted);
  // Bytes of UTF-8 shown; reset by a change that is not an append.
  const std::string& shown() const { return shown_; }
  // How many times the whole text was set (for tests and benchmarks).
  int resets() const { return resets_; }

 private:
  void apply_colors();
  std::string shown_;
  int resets_ = 0;
  theme::Pair text_color_;
  theme::Pair muted_color_;
};

}  // namespace tavorin_desktop::ui
