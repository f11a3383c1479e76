/*
 * Keeps an input's text in one QTextDocument, so typing in a view and set_text() both come out as
 * edited().
 */
#include "desktop/src/ui/model.h"

#include <QTextBlock>

#include <QPlainTextDocumentLayout>
#include <QTextDocument>

#include <algorithm>

namespace tavorin_desktop::ui {

TextModel::TextModel(int min_lines, int max_lines, QObject* parent)
    : QObject(parent),
      doc_(new QTextDocument(this)),
      min_lines_(std::max(1, min_lines)),
      max_lines_(std::max(std::max(1, min_lines), max_lines)) {
  connect(doc_, &QTextDocument::contentsChanged, this, &TextModel::edited);
}

QTextDocument* TextModel::document() const {
  // Done once: a second call would replace the layout a view is already using.
  if (!laid_out_) {
    laid_out_ = true;
    doc_->setDocumentLayout(new QPlainTextDocumentLayout(doc_));
  }
  return doc_;
}

QString TextModel::text() const { return doc_->toPlainText(); }

QString TextModel::head(int chars) const {
  QString out;
  // Length is checked before each block, so head(5) of "abc" and "defgh" returns all 9 characters.
  for (QTextBlock b = doc_->begin(); b.isValid() && out.size() < chars; b = b.next()) {
    if (b != doc_->begin()) out += QLatin1Char('\n');
    out += b.text();
  }
  return out;
}

void TextModel::set_text(const QString& text) {
  QString t = text;
  // CRLF goes first, or each pair would leave its carriage return behind.
  if (!multi_line()) t.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
  // Resetting equal text would clear the undo history and emit edited().
  if (t == doc_->toPlainText()) return;
  doc_->setPlainText(t);
}

void TextModel::set_placeholder(const QString& text) {
  if (text == placeholder_) return;
  placeholder_ = text;
  emit placeholder_changed();
}

}  // namespace tavorin_desktop::ui
