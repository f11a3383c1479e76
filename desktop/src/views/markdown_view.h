#pragma once
// A read-only Markdown text view for conversation messages: the text is laid
// out by a QTextDocument whose height follows the view's width; code blocks sit
// on a rounded panel, inline code on a tint, tables are ruled. Text can be
// selected with the mouse and copied with the copy shortcut. Right clicks are
// left to the surrounding widget (the messages carry their own copy menu).
//
// Parsing waits until the view is measured or painted, so a text replaced many
// times between two frames (a streaming answer) is parsed once per frame.
#include <QWidget>

#include <map>
#include <memory>

#include "desktop/src/theme.h"

class QTextDocument;

namespace tavorin_desktop::views {

struct MarkdownStyle {
  theme::Pair text;         // body text
  theme::Pair link;         // link text
  theme::Pair code_text;    // text of code blocks
  theme::Pair inline_text;  // text of inline code
  theme::Pair code_fill;    // the panel behind a code block
  theme::Pair code_border;  // the panel's outline
  theme::Pair inline_fill;  // the tint behind inline code
  theme::Pair rule;         // table rules
  int px = 14;              // body text size
};

class MarkdownView : public QWidget {
  Q_OBJECT
 public:
  explicit MarkdownView(MarkdownStyle style, QWidget* parent = nullptr);
  ~MarkdownView() override;

  void set_markdown(const QString& markdown);
  const QString& markdown() const { return md_; }
  QString selected_text() const;
  // The parsed document, as it is painted.
  QTextDocument* document() const;
  // How many times the text was parsed (tests and benchmarks check that
  // changes are coalesced).
  int parse_count() const { return parses_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  // The monospace families of code, in fallback order.
  static QStringList mono_families();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void ensure_parsed() const;
  void restyle() const;
  void layout_at(qreal width) const;
  int hit(const QPoint& p) const;
  QRectF code_panel(int first_block, int last_block) const;

  MarkdownStyle style_;
  QString md_;
  std::unique_ptr<QTextDocument> doc_;
  mutable bool dirty_ = true;
  mutable int styled_light_ = -1;  // the theme the formats were made for
  mutable int parses_ = 0;
  mutable int natural_width_ = 0;
  mutable std::map<int, int> heights_;  // width -> height, since the last parse
  // Runs of code blocks (first, last block number), found while styling.
  mutable std::vector<std::pair<int, int>> code_runs_;
  int anchor_ = -1;
  int cursor_ = -1;
};

}  // namespace tavorin_desktop::views
