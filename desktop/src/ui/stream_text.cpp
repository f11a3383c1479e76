/*
 * Keeps a read-only text view in step with a growing UTF-8 string, inserting only the new part
 * where it can. show_text asks append_from whether the new string continues the one last shown: if
 * so the tail goes in at the end, otherwise the whole document is set again. That test trusts
 * shown_ to match the document, so text must change through show_text alone.
 */
#include "desktop/src/ui/stream_text.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <cstring>

#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::ui {

// With "ab" shown, "abc" gives 2 and "ax" gives none. An empty `shown` gives none too, so the
// first text is set whole and counts as a reset.
std::optional<size_t> append_from(std::string_view shown, std::string_view now) {
  if (now.size() < shown.size() || shown.empty()) return std::nullopt;
  if (std::memcmp(now.data(), shown.data(), shown.size()) != 0) return std::nullopt;
  // A continuation byte there would cut a character in two.
  if (now.size() > shown.size() && (static_cast<unsigned char>(now[shown.size()]) & 0xC0) == 0x80) {
    return std::nullopt;
  }
  return shown.size();
}

StreamText::StreamText(int px, QWidget* parent) : QPlainTextEdit(parent) {
  use_kit_scroll_bars(this);
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  // The application's style sheet gives plain text edits a fill, a border and padding; a widget's
  // own sheet wins over it.
  setStyleSheet("QPlainTextEdit { background: transparent; border: none; padding: 0; }");
  document()->setDocumentMargin(0);
  QFont f = font();
  f.setPixelSize(px);
  setFont(f);
  // No undo history: a long answer would keep a second copy of itself.
  setUndoRedoEnabled(false);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void StreamText::show_text(const std::string& text) {
  if (text == shown_) return;
  // The position is read before the text changes, because new lines raise maximum(). With a
  // maximum of 100, a value of 96 still follows the end and 95 stays put.
  QScrollBar* bar = verticalScrollBar();
  // The view follows the end while the reader is there.
  const bool at_end = bar->value() >= bar->maximum() - 4;
  if (auto from = append_from(shown_, text)) {
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.insertText(QString::fromUtf8(text.data() + *from, static_cast<qsizetype>(text.size() - *from)));
  } else {
    ++resets_;
    setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
  shown_ = text;
  if (at_end) bar->setValue(bar->maximum());
}

void StreamText::set_placeholder(const QString& placeholder) {
  if (placeholderText() != placeholder) setPlaceholderText(placeholder);
}

void StreamText::set_colors(theme::Pair text, theme::Pair muted) {
  text_color_ = std::move(text);
  muted_color_ = std::move(muted);
  apply_colors();
}

void StreamText::apply_colors() {
  QPalette p = palette();
  const QColor text = text_color_.now();
  const QColor muted = muted_color_.now();
  if (p.color(QPalette::Text) == text && p.color(QPalette::PlaceholderText) == muted) return;
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::PlaceholderText, muted);
  setPalette(p);
}

}  // namespace tavorin_desktop::ui
