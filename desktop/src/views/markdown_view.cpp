#include "desktop/src/views/markdown_view.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tavorin_desktop::views {

namespace {

constexpr qreal kPanelPadV = 8;   // code panel: padding above and below the code
constexpr int kPanelPadH = 12;    // and left and right of it
constexpr int kPanelGap = 6;      // space between a code panel and the text around it
constexpr qreal kPanelRadius = 8;
constexpr size_t kHeightCache = 8;
constexpr qreal kParagraphGap = 8;
constexpr qreal kListItemGap = 3;
constexpr qreal kHeadingAbove = 6;

bool is_code_block(const QTextBlockFormat& f) {
  return f.hasProperty(QTextFormat::BlockCodeFence) || f.hasProperty(QTextFormat::BlockCodeLanguage);
}

int heading_px(int level, int body) {
  switch (level) {
    case 1: return body + 6;
    case 2: return body + 4;
    case 3: return body + 2;
    default: return body + 1;
  }
}

void style_tables(QTextFrame* frame, const QColor& rule) {
  for (QTextFrame* child : frame->childFrames()) {
    if (auto* t = qobject_cast<QTextTable*>(child)) {
      QTextTableFormat f = t->format();
      f.setBorder(1);
      f.setBorderBrush(rule);
      f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
      f.setBorderCollapse(true);
      f.setCellSpacing(0);
      f.setCellPadding(6);
      f.setTopMargin(2);
      f.setBottomMargin(8);
      t->setFormat(f);
      // The first row is the header row of a Markdown table.
      for (int c = 0; c < t->columns(); ++c) {
        QTextTableCell cell = t->cellAt(0, c);
        QTextCursor cur = cell.firstCursorPosition();
        cur.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        cur.mergeCharFormat(bold);
      }
    }
    style_tables(child, rule);
  }
}

// Line breaks.
//
// The Markdown reader joins the lines of a paragraph with spaces, as Markdown
// on the web does, and turns a hard break into a paragraph of its own. A chat
// answer means its line breaks, so before reading, the end of every line that
// the next line may continue is marked with a character no text holds; after
// reading, a mark followed by the joining space becomes a line break inside the
// paragraph, and a mark anywhere else (a heading, a list item or code that ended
// at that line) is dropped.
constexpr QChar kBreakMark(0xFDEF);  // a noncharacter the text document does not use itself

// Leading spaces and block-quote markers of a line.
qsizetype container_prefix(const QString& line) {
  qsizetype i = 0;
  while (i < line.size() && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t') || line[i] == QLatin1Char('>'))) ++i;
  return i;
}

// The fence run a line opens or closes fenced code with, at any indentation
// (fences inside list items sit deeper than three spaces), or empty.
QString any_fence(const QString& line) {
  const qsizetype i = container_prefix(line);
  if (i >= line.size()) return {};
  const QChar c = line[i];
  if (c != QLatin1Char('`') && c != QLatin1Char('~')) return {};
  qsizetype j = i;
  while (j < line.size() && line[j] == c) ++j;
  return j - i >= 3 ? line.mid(i, j - i) : QString();
}

// The block syntax of single lines is read by hand, not by regular
// expressions: the expression engine's code and compiled patterns stayed in
// memory after the first answer for these few checks.

// Where a line's block marker may start: after at most three spaces; -1 when
// four or more indent it (code, or a continuation).
qsizetype after_indent(QStringView line) {
  qsizetype i = 0;
  while (i < line.size() && line[i] == QLatin1Char(' ')) {
    if (++i > 3) return -1;
  }
  return i;
}

// A thematic break: three or more of one of - * _, with only spaces among
// and after them.
bool is_rule(QStringView line) {
  const qsizetype i = after_indent(line);
  if (i < 0 || i >= line.size()) return false;
  const QChar c = line[i];
  if (c != QLatin1Char('-') && c != QLatin1Char('*') && c != QLatin1Char('_')) return false;
  int marks = 0;
  for (qsizetype j = i; j < line.size(); ++j) {
    if (line[j] == c) {
      ++marks;
    } else if (line[j] != QLatin1Char(' ')) {
      return false;
    }
  }
  return marks >= 3;
}

// An underline of equals signs (a heading's), with only spaces after it.
bool is_equals_underline(QStringView line) {
  qsizetype i = after_indent(line);
  if (i < 0 || i >= line.size() || line[i] != QLatin1Char('=')) return false;
  while (i < line.size() && line[i] == QLatin1Char('=')) ++i;
  while (i < line.size() && line[i] == QLatin1Char(' ')) ++i;
  return i == line.size();
}

// A heading's opening: one to six number signs, then a space or the end.
bool is_heading(QStringView line) {
  qsizetype i = after_indent(line);
  if (i < 0) return false;
  const qsizetype start = i;
  while (i < line.size() && line[i] == QLatin1Char('#')) ++i;
  const qsizetype n = i - start;
  return n >= 1 && n <= 6 && (i == line.size() || line[i] == QLatin1Char(' '));
}

// The opening of a link reference definition: "[label]:", the label at
// least one character long.
bool is_reference(QStringView line) {
  const qsizetype i = after_indent(line);
  if (i < 0 || i >= line.size() || line[i] != QLatin1Char('[')) return false;
  const qsizetype close = line.indexOf(QLatin1Char(']'), i + 1);
  return close > i + 1 && close + 1 < line.size() && line[close + 1] == QLatin1Char(':');
}

// Lines whose last character matters to the block they make: a trailing mark
// would turn them into something else.
bool ends_block_syntax(const QString& line, bool in_table) {
  if (in_table && line.contains(QLatin1Char('|'))) return true;
  return is_rule(line) || is_equals_underline(line) || is_heading(line) || is_reference(line);
}

// Whether the lines hold a table's delimiter row (pipes, dashes, colons).
bool has_table(const std::vector<QString>& lines) {
  for (const QString& l : lines) {
    const QStringView rest = QStringView(l).mid(container_prefix(l));
    if (!rest.contains(QLatin1Char('|')) || !rest.contains(QLatin1Char('-'))) continue;
    if (std::all_of(rest.begin(), rest.end(), [](QChar c) { return QStringLiteral("|-: ").contains(c); })) return true;
  }
  return false;
}

QString mark_line_breaks(const QString& markdown) {
  std::vector<QString> lines;
  for (const QString& l : markdown.split(QLatin1Char('\n'))) {
    QString line = l;
    line.remove(kBreakMark);
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    lines.push_back(std::move(line));
  }
  const bool table = has_table(lines);
  QString fence;
  for (size_t i = 0; i < lines.size(); ++i) {
    QString& line = lines[i];
    if (const QString f = any_fence(line); !f.isEmpty()) {
      if (fence.isEmpty()) {
        fence = f;
      } else if (f[0] == fence[0] && f.size() >= fence.size() && line.mid(container_prefix(line)).trimmed() == f) {
        fence.clear();
      }
      continue;
    }
    if (!fence.isEmpty() || i + 1 == lines.size()) continue;
    if (line.trimmed().isEmpty() || lines[i + 1].trimmed().isEmpty()) continue;
    if (ends_block_syntax(line, table)) continue;
    // A hard break (two spaces or a backslash at the end) becomes the same
    // line break as a plain one; the mark must be the line's last character.
    qsizetype end = line.size();
    while (end > 0 && line[end - 1] == QLatin1Char(' ')) --end;
    if (line.size() - end < 2) {
      end = line.size();
      qsizetype slashes = 0;
      while (slashes < end && line[end - 1 - slashes] == QLatin1Char('\\')) ++slashes;
      if (slashes % 2 == 1) --end;
    }
    line.truncate(end);
    line.append(kBreakMark);
  }
  QString out;
  out.reserve(markdown.size() + qsizetype(lines.size()));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.append(QLatin1Char('\n'));
    out.append(lines[i]);
  }
  return out;
}

// Whether a laid-out document broke a line of its own to fit its width.
bool wraps(const QTextDocument* doc) {
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    const QTextLayout* l = b.layout();
    if (l && l->lineCount() > 1 + b.text().count(QChar::LineSeparator)) return true;
  }
  return false;
}

// Turns the marks of a read document into line breaks (see above).
void apply_line_breaks(QTextDocument* doc) {
  QTextCursor cur(doc);
  for (QTextCursor at = doc->find(QString(kBreakMark)); !at.isNull(); at = doc->find(QString(kBreakMark), at.selectionStart())) {
    const int pos = at.selectionStart();
    const QTextBlock b = doc->findBlock(pos);
    const bool code = is_code_block(b.blockFormat());
    const bool joined = !code && pos + 1 < b.position() + b.length() - 1 && doc->characterAt(pos + 1) == QLatin1Char(' ');
    if (!joined) {
      at.removeSelectedText();
      continue;
    }
    // The break takes the look of the joining space, not that of a link the
    // line may end with.
    cur.setPosition(pos + 2);
    const QTextCharFormat f = cur.charFormat();
    cur.setPosition(pos);
    cur.setPosition(pos + 2, QTextCursor::KeepAnchor);
    cur.insertText(QString(QChar::LineSeparator), f);
    at.setPosition(pos);
  }
  // A link written out at the end of a line took the mark into its address.
  struct Link {
    int from, to;
    QTextCharFormat format;
  };
  std::vector<Link> links;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      QTextCharFormat cf = it.fragment().charFormat();
      if (!cf.isAnchor() || !cf.anchorHref().contains(kBreakMark)) continue;
      cf.setAnchorHref(cf.anchorHref().remove(kBreakMark));
      links.push_back({it.fragment().position(), it.fragment().position() + it.fragment().length(), cf});
    }
  }
  for (const Link& l : links) {
    cur.setPosition(l.from);
    cur.setPosition(l.to, QTextCursor::KeepAnchor);
    cur.setCharFormat(l.format);
  }
}

// A code panel: `fill` inside a 1 px outline of `edge`. Over an opaque fill
// the outline is a second fill of the colour the edge gives over it: the
// raster engine strokes an outline by filling a path of it, handing the
// spans to its threads, which cost a frame of a long answer a fifth of its
// time.
void draw_panel(QPainter& painter, const QRectF& r, const QColor& fill, const QColor& edge) {
  if (fill.alpha() < 255) {
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius, kPanelRadius);
    return;
  }
  const qreal a = edge.alphaF();
  const QColor ring = QColor::fromRgbF(float(edge.redF() * a + fill.redF() * (1 - a)),
                                       float(edge.greenF() * a + fill.greenF() * (1 - a)),
                                       float(edge.blueF() * a + fill.blueF() * (1 - a)));
  painter.setPen(Qt::NoPen);
  painter.setBrush(ring);
  painter.drawRoundedRect(r, kPanelRadius, kPanelRadius);
  painter.setBrush(fill);
  painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), kPanelRadius - 1, kPanelRadius - 1);
}

}  // namespace

struct MarkdownView::Piece {
  QString src;
  qsizetype start = 0;  // in the whole text
  // Made by the first parse: a long text set whole is cut into hundreds of
  // pieces at once, and a document each would cost that turn tens of ms.
  std::unique_ptr<QTextDocument> doc;
  bool dirty = true;
  std::vector<std::pair<int, int>> code_runs;  // (first, last) block numbers
  std::map<int, int> heights;                  // width -> height, since the last parse
  int natural = 0;
  // With shrink_to_text: the height laid out without wrapping, which is the
  // height at every width from `natural` on (a piece without tables, whose
  // layout could use the extra width). Zero: unknown.
  int unwrapped_height = 0;
  // The height guessed while not parsed, at guess_width for a text of
  // guess_src_size characters.
  int guess = 0, guess_width = -1;
  qsizetype guess_src_size = -1;

  // Lays the document out at `width`. A height comes from the cache without a
  // layout, so the document may still be laid out at the last width a layout
  // asked about: painting and hit testing call this first.
  void lay_out(int width) {
    if (doc->textWidth() != width) doc->setTextWidth(width);
  }
  int height_at(int width) {
    // Layouts ask a bubble as wide as its text for heights at widths far
    // beyond the one it gets (its longest line and the boxes around it):
    // no line wraps there, so no layout is needed to know the height.
    if (unwrapped_height > 0 && width >= natural) return unwrapped_height;
    if (auto it = heights.find(width); it != heights.end()) return it->second;
    lay_out(width);
    const int h = int(std::ceil(doc->size().height()));
    if (heights.size() >= kHeightCache) heights.erase(heights.begin());
    heights[width] = h;
    return h;
  }
  int chars() const { return doc ? doc->characterCount() : 1; }
  QRectF code_panel(const std::pair<int, int>& run, qreal width) const {
    auto* layout = doc->documentLayout();
    const QRectF a = layout->blockBoundingRect(doc->findBlockByNumber(run.first));
    const QRectF z = layout->blockBoundingRect(doc->findBlockByNumber(run.second));
    return QRectF(QPointF(0, a.top() - kPanelPadV), QPointF(width, z.bottom() + kPanelPadV));
  }
};

namespace {

// A fence line opens or closes fenced code: up to three spaces, then three or
// more backticks or tildes. Returns the run of fence characters, or empty.
QString fence_of(const QString& line) {
  int i = 0;
  while (i < line.size() && i < 4 && line[i] == QLatin1Char(' ')) ++i;
  if (i > 3 || i >= line.size()) return {};
  const QChar c = line[i];
  if (c != QLatin1Char('`') && c != QLatin1Char('~')) return {};
  int j = i;
  while (j < line.size() && line[j] == c) ++j;
  if (j - i < 3) return {};
  return line.mid(i, j - i);
}

// Whether a line after a blank line starts a block that cannot belong to the
// block before it.
bool starts_own_block(const QString& line) {
  if (line.isEmpty() || line[0].isSpace()) return false;  // indented: a continuation
  // A list item continues the list: a marker, or one to nine digits and a
  // dot or parenthesis, then white space or the line's end.
  qsizetype i = 0;
  if (line[0] == QLatin1Char('-') || line[0] == QLatin1Char('*') || line[0] == QLatin1Char('+')) {
    i = 1;
  } else {
    while (i < line.size() && i < 10 && line[i] >= QLatin1Char('0') && line[i] <= QLatin1Char('9')) ++i;
    if (i == 0 || i > 9 || i >= line.size() || (line[i] != QLatin1Char('.') && line[i] != QLatin1Char(')'))) return true;
    ++i;
  }
  const bool item = i == line.size() || line[i] == QLatin1Char(' ') ||
                    (line[i] >= QLatin1Char('\t') && line[i] <= QLatin1Char('\r'));
  return !item;
}

}  // namespace

namespace {

// Whether the text holds a link reference definition at or after `from` (a
// line start). Such a definition serves the whole text, so that text stays in
// one piece. A label is looked for within its line: a label that could run
// over lines would make every "[" search to the text's end.
bool has_reference(const QString& markdown, qsizetype from = 0) {
  // The rest only: looking through the whole text would read all of it at
  // every append of a stream.
  const QStringView text(markdown);
  for (qsizetype at = from; at <= text.size();) {
    const qsizetype nl = text.indexOf(QLatin1Char('\n'), at);
    if (is_reference(text.mid(at, nl < 0 ? text.size() - at : nl - at))) return true;
    if (nl < 0) break;
    at = nl + 1;
  }
  return false;
}

}  // namespace

// The cut of a text into pieces, one line at a time, so that a text growing
// at its end is scanned from where the last scan stopped: the state after the
// last whole line is kept, and only the lines after it are looked at again.
// The pieces are kept as ranges; each line is looked at once (a run of blank
// lines waits as one range for the line after it, which decides whether the
// run cuts the text or joins the piece).
struct MarkdownView::CutScan {
  struct Range {
    qsizetype start, end;
  };
  qsizetype at = 0;            // where the next line starts
  std::vector<Range> done;     // pieces closed by a cut
  qsizetype piece_start = -1;  // the open piece
  qsizetype piece_end = -1;
  QString fence;               // open fenced code's fence run
  qsizetype blanks_start = -1;  // a run of blank lines waiting for the next line
  qsizetype blanks_end = -1;

  void add(qsizetype start, qsizetype end) {
    if (piece_start < 0) piece_start = start;
    piece_end = end;
  }
  void line(qsizetype start, QStringView text) {
    const qsizetype end = start + text.size();
    if (!fence.isEmpty()) {
      add(start, end);
      const QString l = text.toString();
      const QString f = fence_of(l);
      if (!f.isEmpty() && f[0] == fence[0] && f.size() >= fence.size() && l.trimmed() == f) fence.clear();
      return;
    }
    if (text.trimmed().isEmpty()) {
      if (blanks_start < 0) blanks_start = start;
      blanks_end = end;
      return;
    }
    const QString l = text.toString();
    if (blanks_start >= 0) {
      if (piece_start >= 0 && starts_own_block(l)) {
        done.push_back({piece_start, piece_end});
        piece_start = piece_end = -1;
      } else {
        add(blanks_start, blanks_end);
      }
      blanks_start = blanks_end = -1;
    }
    if (QString f = fence_of(l); !f.isEmpty()) fence = f;
    add(start, end);
  }
  // Scans the whole lines of `md` from `at` on (up to its last line break).
  void whole_lines(const QString& md) {
    for (;;) {
      const qsizetype nl = md.indexOf(QLatin1Char('\n'), at);
      if (nl < 0) return;
      line(at, QStringView(md).mid(at, nl - at));
      at = nl + 1;
    }
  }
  // The pieces after `done`, with the last line (from `at` to the end) taken
  // as it is now; the scan itself stays at the last whole line.
  std::vector<Range> tail(const QString& md) const {
    CutScan s;  // the open state, without the closed pieces
    s.at = at;
    s.piece_start = piece_start;
    s.piece_end = piece_end;
    s.fence = fence;
    s.blanks_start = blanks_start;
    s.blanks_end = blanks_end;
    s.line(s.at, QStringView(md).mid(s.at));
    if (s.blanks_start >= 0) s.add(s.blanks_start, s.blanks_end);
    if (s.piece_start >= 0) s.done.push_back({s.piece_start, s.piece_end});
    return std::move(s.done);
  }
};

std::vector<QString> markdown_pieces(const QString& markdown) {
  if (has_reference(markdown)) return {markdown};
  MarkdownView::CutScan scan;
  scan.whole_lines(markdown);
  std::vector<QString> out;
  for (const auto& r : scan.done) out.push_back(markdown.mid(r.start, r.end - r.start));
  for (const auto& r : scan.tail(markdown)) out.push_back(markdown.mid(r.start, r.end - r.start));
  return out;
}

QStringList MarkdownView::mono_families() {
  return {QStringLiteral("Menlo"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono CJK SC")};
}

MarkdownView::MarkdownView(MarkdownStyle style, QWidget* parent) : QWidget(parent), style_(std::move(style)) {
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::IBeamCursor);
  // Right clicks go to the message around the view.
  setContextMenuPolicy(Qt::NoContextMenu);
  QSizePolicy p(QSizePolicy::Preferred, QSizePolicy::Preferred);
  p.setHeightForWidth(true);
  setSizePolicy(p);
}

MarkdownView::~MarkdownView() = default;

void MarkdownView::set_markdown(const QString& markdown) {
  if (markdown == md_) return;
  const bool grew = markdown.startsWith(md_);
  md_ = markdown;
  recut(grew);
}

void MarkdownView::append_markdown(const QString& tail) {
  if (tail.isEmpty()) return;
  md_.append(tail);
  recut(true);
}

void MarkdownView::recut(bool grew) {
  ++revision_;
  // A text that only grew at its end goes on from the kept scan: the pieces
  // it had closed stay as they are, and the open ones only gained text.
  const size_t old_count = pieces_.size();
  size_t closed = 0;
  if (grew && scan_ && !has_reference(md_, scan_->at)) {
    closed = scan_->done.size();
  } else {
    grew = false;
    scan_.reset();
    if (!has_reference(md_)) scan_ = std::make_unique<CutScan>();
  }
  std::vector<CutScan::Range> tail;
  if (scan_) {
    scan_->whole_lines(md_);
    tail = scan_->tail(md_);
  } else {
    tail.push_back({0, md_.size()});
  }
  const std::vector<CutScan::Range> none;
  const std::vector<CutScan::Range>& done = scan_ ? scan_->done : none;
  const size_t count = done.size() + tail.size();
  bool changed = count != old_count;
  pieces_.resize(count);
  for (size_t i = closed; i < count; ++i) {
    auto& slot = pieces_[i];
    const CutScan::Range& r = i < done.size() ? done[i] : tail[i - done.size()];
    const qsizetype start = r.start, size = r.end - r.start;
    if (!slot) slot = std::make_unique<Piece>();
    Piece& p = *slot;
    if (grew && i < old_count && p.start == start) {
      // The text before the old end is unchanged: the piece kept its start,
      // so only its length can differ.
      if (p.src.size() == size) continue;
      if (p.src.size() < size)
        p.src.append(QStringView(md_).mid(start + p.src.size(), size - p.src.size()));
      else
        p.src.truncate(size);
    } else {
      p.start = start;
      const QStringView text = QStringView(md_).mid(start, size);
      if (text == p.src && !p.dirty) continue;
      p.src = text.toString();
    }
    p.dirty = true;
    changed = true;
  }
  if (!changed) return;
  heights_.clear();
  budget_ = kParseBudget;
  updateGeometry();
  ui::relayout_above(parentWidget());
  update();
}

std::vector<QTextDocument*> MarkdownView::documents() const {
  ensure_parsed();
  std::vector<QTextDocument*> out;
  for (const auto& p : pieces_) out.push_back(p->doc.get());
  return out;
}

void MarkdownView::follow_theme() const {
  if (styled_light_ != int(theme::LIGHT)) {
    for (auto& p : pieces_) {
      p->dirty = true;
      p->guess_width = -1;
    }
    guess_metrics_ = {0, 0};
    styled_light_ = int(theme::LIGHT);
    heights_.clear();
    budget_ = kParseBudget;
  }
}

void MarkdownView::ensure_parsed(bool all) const {
  follow_theme();
  for (auto& p : pieces_) {
    if (!p->dirty) continue;
    if (!all && budget_ <= 0) {
      if (!parse_scheduled_) {
        parse_scheduled_ = true;
        auto* self = const_cast<MarkdownView*>(this);
        QTimer::singleShot(wait_scale_ ? wait_scale_(kParseFrame) : kParseFrame, self, [self] {
          self->parse_scheduled_ = false;
          self->budget_ = kParseBudget;
          // Goes on by itself, shown or not; the layout takes the new heights.
          self->ensure_parsed(false);
          self->heights_.clear();
          self->updateGeometry();
          ui::relayout_above(self->parentWidget());
          self->update();
        });
      }
      return;
    }
    parse(*p);
    --budget_;
  }
}

size_t MarkdownView::pending_pieces() const {
  return size_t(std::count_if(pieces_.begin(), pieces_.end(), [](const auto& p) { return p->dirty; }));
}

int MarkdownView::shown_height(Piece& p, int width) const {
  if (!p.dirty) return p.height_at(width);
  // Lines of average characters at this width, until the piece is parsed.
  // Hundreds of pieces may wait at once: the metrics are taken once, and a
  // piece's guess is kept while its text and the width stay.
  if (guess_metrics_.first <= 0) {
    QFont f = font();
    f.setPixelSize(style_.px);
    const QFontMetrics fm(f);
    guess_metrics_ = {std::max(1, fm.averageCharWidth()), fm.lineSpacing()};
  }
  if (p.guess_width == width && p.guess_src_size == p.src.size()) return p.guess;
  const int per_line = std::max(1, width / guess_metrics_.first);
  int lines = 0;
  for (const QStringView line : QStringView(p.src).split(QLatin1Char('\n')))
    lines += std::max<int>(1, int((line.size() + per_line - 1) / per_line));
  p.guess_width = width;
  p.guess_src_size = p.src.size();
  p.guess = lines * guess_metrics_.second;
  return p.guess;
}

void MarkdownView::parse(Piece& p) const {
  p.dirty = false;
  ++parses_;
  heights_.clear();
  // A fresh document: one that was laid out before would lay itself out again
  // after every insertion of the import and the styling below.
  p.doc = std::make_unique<QTextDocument>();
  QTextDocument* doc = p.doc.get();
  doc->setUndoRedoEnabled(false);
  doc->setDocumentMargin(0);
  QTextOption opt = doc->defaultTextOption();
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  doc->setDefaultTextOption(opt);
  QFont f = font();
  f.setFamilies(theme::font_families());
  f.setPixelSize(style_.px);
  doc->setDefaultFont(f);
  doc->setMarkdown(mark_line_breaks(p.src), QTextDocument::MarkdownDialectGitHub);
  p.heights.clear();

  const QColor code_text = style_.code_text.now();
  const QColor inline_text = style_.inline_text.now();
  const QColor inline_fill = style_.inline_fill.now();
  const QColor link = style_.link.now();
  const QStringList mono = mono_families();
  auto& runs = p.code_runs;
  runs.clear();

  QTextCursor cur(doc);
  cur.beginEditBlock();
  apply_line_breaks(doc);
  auto set_block = [&](const QTextBlock& b, const QTextBlockFormat& bf) {
    if (b.blockFormat() == bf) return;
    cur.setPosition(b.position());
    cur.setBlockFormat(bf);
  };
  int prev_code = -2;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    QTextBlockFormat bf = b.blockFormat();
    const bool in_root = doc->frameAt(b.position()) == doc->rootFrame();
    const bool code = is_code_block(bf) && in_root;
    const int level = bf.headingLevel();
    if (code) {
      if (prev_code == b.blockNumber() - 1 && !runs.empty()) {
        runs.back().second = b.blockNumber();
      } else {
        runs.push_back({b.blockNumber(), b.blockNumber()});
      }
      prev_code = b.blockNumber();
      // Long lines wrap rather than run out of the bubble.
      bf.setNonBreakableLines(false);
      bf.setLeftMargin(kPanelPadH);
      bf.setRightMargin(kPanelPadH);
      bf.setTopMargin(0);
      bf.setBottomMargin(0);
      set_block(b, bf);
    } else if (in_root) {
      // Paragraph spacing: a gap after each paragraph and list, a tighter one
      // between list items, a little air above headings.
      const QTextBlock next = b.next();
      qreal below = kParagraphGap;
      if (b.textList() && next.isValid() && next.textList() == b.textList()) below = kListItemGap;
      if (!next.isValid()) below = 0;
      bf.setBottomMargin(below);
      bf.setTopMargin(level > 0 && b.blockNumber() > 0 ? kHeadingAbove : 0);
      set_block(b, bf);
    }
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (!frag.isValid()) continue;
      QTextCharFormat cf = frag.charFormat();
      const bool fixed = cf.fontFixedPitch();
      if (!code && !fixed && level == 0 && !cf.isAnchor()) continue;
      if (code || fixed) {
        cf.clearProperty(QTextFormat::FontSizeAdjustment);
        cf.setFontFamilies(mono);
        cf.setFontFixedPitch(true);
        cf.setProperty(QTextFormat::FontPixelSize, style_.px - 1);
        if (code) {
          cf.setForeground(code_text);
        } else {
          if (inline_text.isValid()) cf.setForeground(inline_text);
          cf.setBackground(inline_fill);
        }
      } else if (level > 0) {
        cf.clearProperty(QTextFormat::FontSizeAdjustment);
        cf.setProperty(QTextFormat::FontPixelSize, heading_px(level, style_.px));
        cf.setFontWeight(QFont::Bold);
      }
      if (cf.isAnchor()) {
        cf.setForeground(link);
        cf.setFontUnderline(true);
      }
      cur.setPosition(frag.position());
      cur.setPosition(frag.position() + frag.length(), QTextCursor::KeepAnchor);
      cur.setCharFormat(cf);
    }
  }
  // Room for the panels' padding and the gap around them.
  const int last = doc->blockCount() - 1;
  for (const auto& [first, end] : runs) {
    QTextBlock a = doc->findBlockByNumber(first);
    QTextBlockFormat fa = a.blockFormat();
    fa.setTopMargin(kPanelPadV + (first > 0 ? kPanelGap : 0));
    set_block(a, fa);
    QTextBlock z = doc->findBlockByNumber(end);
    QTextBlockFormat fz = z.blockFormat();
    fz.setBottomMargin(kPanelPadV + (end < last ? kPanelGap : 0));
    set_block(z, fz);
  }
  style_tables(doc->rootFrame(), style_.rule.now());
  // The document's first top margin and last bottom margin do not count, so
  // a panel at either end gets its padding from the frame instead.
  QTextFrameFormat root = doc->rootFrame()->frameFormat();
  const bool lead = !runs.empty() && runs.front().first == 0;
  const bool tail = !runs.empty() && runs.back().second == last;
  root.setTopMargin(lead ? kPanelPadV : 0);
  root.setBottomMargin(tail ? kPanelPadV : 0);
  doc->rootFrame()->setFrameFormat(root);
  cur.endEditBlock();

  p.unwrapped_height = 0;
  if (style_.shrink_to_text && maximumWidth() < QWIDGETSIZE_MAX && doc->rootFrame()->childFrames().isEmpty()) {
    // Laid out once, at the widest the view is ever shown: where no line
    // wraps there, that is the layout without wrapping; where one does, the
    // view is shown that wide and this is the layout it paints. A layout
    // without wrapping first would shape a long text twice.
    const int cap = maximumWidth();
    doc->setTextWidth(cap);
    const int h = int(std::ceil(doc->size().height()));
    if (!wraps(doc)) {
      p.natural = std::min(cap, int(std::ceil(doc->idealWidth())) + 1);
      p.unwrapped_height = h;
    } else {
      p.natural = cap;
      p.heights[cap] = h;
    }
  } else if (style_.shrink_to_text) {
    doc->setTextWidth(-1);
    p.natural = int(std::ceil(doc->idealWidth())) + 1;
    if (doc->rootFrame()->childFrames().isEmpty()) p.unwrapped_height = int(std::ceil(doc->size().height()));
  }
}

int MarkdownView::heightForWidth(int width) const {
  // Never shown wider than its maximum, so that is its height at any width beyond.
  width = std::min(width, maximumWidth());
  ensure_parsed(false);
  if (auto it = heights_.find(width); it != heights_.end()) return it->second;
  int h = 0;
  for (size_t i = 0; i < pieces_.size(); ++i) h += shown_height(*pieces_[i], width) + (i ? int(kParagraphGap) : 0);
  if (heights_.size() >= kHeightCache) heights_.erase(heights_.begin());
  heights_[width] = h;
  return h;
}

QSize MarkdownView::sizeHint() const {
  ensure_parsed(false);
  if (!style_.shrink_to_text) {
    // Laid out at the width it has: a different width would mean a second
    // layout of every piece just for the hint. Once placed, the hint is that
    // width too, for the boxes around it ask for their heights at their
    // hints' widths, which would lay out each new piece at those widths as
    // well (the answer's column takes the free width whatever its hint).
    const int w = width() > 0 ? width() : 20 * style_.px;
    return {testAttribute(Qt::WA_Resized) ? w : 20 * style_.px, heightForWidth(w)};
  }
  int w = 1;
  for (const auto& p : pieces_) w = std::max(w, p->natural);
  // The height where the view will be laid out: at its natural width, or at
  // the narrower width it has. A height at a width nobody lays it out at
  // would lay every piece out once more, and again whenever the natural
  // width grows while a long text is parsed.
  return {w, heightForWidth(width() > 0 ? std::min(w, width()) : w)};
}

QSize MarkdownView::minimumSizeHint() const {
  ensure_parsed(false);
  int natural = 4 * style_.px;
  if (style_.shrink_to_text) {
    natural = 1;
    for (const auto& p : pieces_) natural = std::max(natural, p->natural);
  }
  return {std::min(natural, 4 * style_.px), fontMetrics().height()};
}

std::vector<int> MarkdownView::tops() const {
  std::vector<int> out;
  int y = 0;
  for (auto& p : pieces_) {
    out.push_back(y);
    y += shown_height(*p, width()) + int(kParagraphGap);
  }
  return out;
}

void MarkdownView::parse_shown(const QRect& area) {
  follow_theme();
  bool parsed = false;
  int y = 0;
  for (auto& p : pieces_) {
    if (y > area.bottom()) break;
    const int h = shown_height(*p, width());
    if (p->dirty && y + h >= area.top()) {
      parse(*p);
      parsed = true;
    }
    y += shown_height(*p, width()) + int(kParagraphGap);
  }
  if (!parsed) return;
  // Their heights are known now: the layout takes them in the next turn.
  heights_.clear();
  updateGeometry();
  ui::relayout_above(parentWidget());
}

void MarkdownView::paintEvent(QPaintEvent* e) {
  parse_shown(e->rect());
  ensure_parsed(false);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const std::vector<int> top = tops();
  int offset = 0;  // of the piece's first character in the whole text
  const int lo = std::min(anchor_, cursor_), hi = std::max(anchor_, cursor_);
  for (size_t i = 0; i < pieces_.size(); ++i) {
    Piece& p = *pieces_[i];
    const int h = shown_height(p, width());
    const QRect box(0, top[i], width(), h);
    const int chars = p.chars();
    if (!p.dirty && box.intersects(e->rect())) {
      p.lay_out(width());
      painter.save();
      painter.translate(0, top[i]);
      const QRect clip = e->rect().translated(0, -top[i]);
      if (!p.code_runs.empty()) {
        const QColor fill = style_.code_fill.now(), edge = style_.code_border.now();
        for (const auto& run : p.code_runs) {
          const QRectF r = p.code_panel(run, width());
          if (r.intersects(clip)) draw_panel(painter, r, fill, edge);
        }
      }
      QAbstractTextDocumentLayout::PaintContext ctx;
      ctx.clip = clip;
      ctx.palette = palette();
      ctx.palette.setColor(QPalette::Text, style_.text.now());
      const int a = std::clamp(lo - offset, 0, chars - 1), b = std::clamp(hi - offset, 0, chars - 1);
      if (lo >= 0 && a < b) {
        QTextCursor c(p.doc.get());
        c.setPosition(a);
        c.setPosition(b, QTextCursor::KeepAnchor);
        QAbstractTextDocumentLayout::Selection sel;
        sel.cursor = c;
        sel.format.setBackground(palette().color(QPalette::Highlight));
        sel.format.setForeground(palette().color(QPalette::HighlightedText));
        ctx.selections.append(sel);
      }
      p.doc->documentLayout()->draw(&painter, ctx);
      painter.restore();
    }
    offset += chars;
  }
}

int MarkdownView::hit(const QPoint& pt) const {
  ensure_parsed();
  const std::vector<int> top = tops();
  int offset = 0;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    Piece& p = *pieces_[i];
    const bool last = i + 1 == pieces_.size();
    if (last || pt.y() < top[i + 1] - int(kParagraphGap) / 2) {
      p.lay_out(width());
      const int local = p.doc->documentLayout()->hitTest(QPointF(pt.x(), pt.y() - top[i]), Qt::FuzzyHit);
      return offset + std::max(0, local);
    }
    offset += p.chars();
  }
  return 0;
}

void MarkdownView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    e->ignore();
    return;
  }
  anchor_ = cursor_ = hit(e->position().toPoint());
  update();
}

void MarkdownView::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton) || anchor_ < 0) return;
  cursor_ = hit(e->position().toPoint());
  update();
}

void MarkdownView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const int at = hit(e->position().toPoint());
  int offset = 0;
  for (auto& p : pieces_) {
    if (at < offset + p->chars()) {
      QTextCursor c(p->doc.get());
      c.setPosition(at - offset);
      c.select(QTextCursor::WordUnderCursor);
      anchor_ = offset + c.anchor();
      cursor_ = offset + c.position();
      break;
    }
    offset += p->chars();
  }
  update();
}

QString MarkdownView::selected_text() const {
  if (anchor_ < 0 || cursor_ < 0 || anchor_ == cursor_) return {};
  ensure_parsed();
  const int lo = std::min(anchor_, cursor_), hi = std::max(anchor_, cursor_);
  QStringList parts;
  int offset = 0;
  for (auto& p : pieces_) {
    const int chars = p->chars();
    const int a = std::clamp(lo - offset, 0, chars - 1), b = std::clamp(hi - offset, 0, chars - 1);
    if (a < b) {
      QTextCursor c(p->doc.get());
      c.setPosition(a);
      c.setPosition(b, QTextCursor::KeepAnchor);
      parts << c.selectedText();
    }
    offset += chars;
  }
  QString t = parts.join(QStringLiteral("\n\n"));
  t.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n'));
  return t;
}

void MarkdownView::keyPressEvent(QKeyEvent* e) {
  if (e->matches(QKeySequence::Copy)) {
    const QString t = selected_text();
    if (!t.isEmpty()) QGuiApplication::clipboard()->setText(t);
    return;
  }
  if (e->matches(QKeySequence::SelectAll)) {
    ensure_parsed();
    int total = 0;
    for (auto& p : pieces_) total += p->chars();
    anchor_ = 0;
    cursor_ = std::max(0, total - 1);
    update();
    return;
  }
  QWidget::keyPressEvent(e);
}

void MarkdownView::focusOutEvent(QFocusEvent* e) {
  // A context menu takes the focus for a moment; the selection stays for it.
  if (e->reason() != Qt::PopupFocusReason && anchor_ != cursor_) {
    anchor_ = cursor_ = -1;
    update();
  }
  QWidget::focusOutEvent(e);
}

}  // namespace tavorin_desktop::views
