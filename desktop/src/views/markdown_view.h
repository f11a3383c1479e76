#pragma once
// A read-only Markdown text view for conversation messages: the text is laid
// out by QTextDocuments whose height follows the view's width; code blocks sit
// on a rounded panel, inline code on a tint, tables are ruled. Text can be
// selected with the mouse and copied with the copy shortcut. Right clicks are
// left to the surrounding widget (the messages carry their own copy menu).
//
// A streaming answer grows at its end, so the text is kept as a stack of
// pieces cut at paragraph boundaries, each with its own document: a change
// re-parses only the pieces that changed, normally the last. Parsing waits
// until the view is measured or painted, so a text replaced many times between
// two frames is parsed once per frame.
#include <QWidget>

#include <chrono>
#include <functional>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/src/ui/theme.h"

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
  // The view asks for the width of its longest line (a bubble as wide as its
  // text) rather than for whatever width it is given.
  bool shrink_to_text = false;
};

// The pieces a Markdown text is cut into: at blank lines outside fenced code,
// where the next line starts a block of its own (not a list item, not an
// indented continuation). Every piece renders as it would within the whole.
std::vector<QString> markdown_pieces(const QString& markdown);

class MarkdownView : public QWidget {
  Q_OBJECT
 public:
  explicit MarkdownView(MarkdownStyle style, QWidget* parent = nullptr);
  ~MarkdownView() override;

  void set_markdown(const QString& markdown);
  // The same as set_markdown(markdown() + tail), without a copy of the text
  // (a streamed answer grows by a few words at a time).
  void append_markdown(const QString& tail);
  const QString& markdown() const { return md_; }
  // Raised by every change of the text: a caller that appends knows whether
  // the text is still the one it last set.
  uint64_t revision() const { return revision_; }
  QString selected_text() const;
  // The parsed documents, one per piece, as they are painted.
  std::vector<QTextDocument*> documents() const;
  // How many times a piece was parsed (tests and benchmarks check that
  // changes are coalesced and kept to the changed pieces).
  int parse_count() const { return parses_; }
  // Pieces layout and painting parse per frame; pieces still waiting for
  // theirs. The rest follow a frame later each time, so a long text set whole
  // leaves the UI thread rest between its frames (pieces painted are parsed
  // at once, whatever the budget).
  static constexpr int kParseBudget = 6;
  static constexpr std::chrono::milliseconds kParseFrame{16};
  size_t pending_pieces() const;
  // How a wait is scaled: the controller's time source in the window (the
  // frame between parses is a timer like any other); as it is by default.
  void set_wait_scale(std::function<std::chrono::milliseconds(std::chrono::milliseconds)> scale) {
    wait_scale_ = std::move(scale);
  }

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

 public:
  struct CutScan;  // the cut of the text into pieces (markdown_view.cpp)

 private:
  struct Piece;
  // Parses the pieces that changed: all of them, or (`all` false, for
  // layout and painting) at most the budget of this turn of the event loop,
  // the rest in the turns after it. A text set whole (a long question) is so
  // parsed over a few frames instead of holding one.
  void ensure_parsed(bool all = true) const;
  // Marks every piece for a new parse when the theme changed since the last.
  void follow_theme() const;
  // Parses the pieces that lie in `area` (their guessed places): what is
  // painted is shown parsed.
  void parse_shown(const QRect& area);
  void parse(Piece& p) const;
  // Cuts md_ into pieces again after a change; `grew` when the text only
  // grew at its end (the scan then goes on from its last whole line).
  void recut(bool grew);
  // A piece's height at `width`: laid out, or estimated while not parsed.
  int shown_height(Piece& p, int width) const;
  // Piece tops at the current width, and the text offset of each piece.
  std::vector<int> tops() const;
  int hit(const QPoint& p) const;

  MarkdownStyle style_;
  QString md_;
  // The cut's scan up to md_'s last whole line; none while md_ holds a link
  // reference definition (one piece).
  std::unique_ptr<CutScan> scan_;
  uint64_t revision_ = 0;
  mutable std::vector<std::unique_ptr<Piece>> pieces_;
  mutable int styled_light_ = -1;  // the theme the formats were made for
  mutable int parses_ = 0;
  mutable int budget_ = 0;              // pieces this turn may still parse
  mutable bool parse_scheduled_ = false;
  std::function<std::chrono::milliseconds(std::chrono::milliseconds)> wait_scale_;
  mutable std::map<int, int> heights_;  // width -> height, since the last change
  // Average character width and line spacing for the guessed heights.
  mutable std::pair<int, int> guess_metrics_{0, 0};
  // The selection, in characters over all pieces.
  int anchor_ = -1;
  int cursor_ = -1;
};

}  // namespace tavorin_desktop::views
