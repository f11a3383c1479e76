#pragma once
// The kit's models that a controller owns: the state of a text input and a
// scroll position. They are plain QObjects (no widgets), so the controller's
// headers include them without the widget kit; ui.h has the views.
#include <QObject>
#include <QString>

#include <string_view>

class QTextDocument;

namespace tavorin_desktop::ui {

// UTF-8 text (the text table's, the records') as a QString.
inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The state of a text input, kept apart from the widgets that show it: the
// text (a document), its line limits, its placeholder, and the events every
// view of it reports. A controller owns the model and subscribes to its
// signals; a page shows it with a TextInput, and several pages may show the
// same model (the chat and code pages share one).
class TextModel : public QObject {
  Q_OBJECT
 public:
  // One line when max_lines is 1; otherwise grows from min_lines to max_lines.
  TextModel(int min_lines, int max_lines, QObject* parent = nullptr);

  QString text() const;
  // The text's first `chars` characters or a little more (whole lines), read
  // without copying the rest of a long document.
  QString head(int chars) const;
  // Replaces the text (line breaks become spaces in a one-line model).
  void set_text(const QString& text);
  // The document a view edits, laid out as plain text from its first call on:
  // a model no view has shown lays nothing out.
  QTextDocument* document() const;
  int min_lines() const { return min_lines_; }
  int max_lines() const { return max_lines_; }
  bool multi_line() const { return max_lines_ > 1; }
  const QString& placeholder() const { return placeholder_; }
  void set_placeholder(const QString& text);

 signals:
  // An Enter key press in a view: `secondary` for Ctrl/Cmd+Enter, `shift` for
  // Shift+Enter (which a multi-line view has already turned into a line break).
  void entered(bool secondary, bool shift);
  // The text changed.
  void edited();
  void placeholder_changed();

 private:
  QTextDocument* doc_;
  mutable bool laid_out_ = false;
  int min_lines_;
  int max_lines_;
  QString placeholder_;
};

// A scroll position owned by a controller: a page with a scrolling list
// connects it to its scroll area, and the controller asks for the end.
class ScrollHandle : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  void scroll_to_bottom() { emit to_bottom(); }

 signals:
  void to_bottom();
};

}  // namespace tavorin_desktop::ui
