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
#include <QTextTable>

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

}  // namespace

QStringList MarkdownView::mono_families() {
  return {QStringLiteral("Menlo"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono CJK SC")};
}

MarkdownView::MarkdownView(MarkdownStyle style, QWidget* parent)
    : QWidget(parent), style_(std::move(style)), doc_(std::make_unique<QTextDocument>()) {
  doc_->setDocumentMargin(0);
  doc_->setUndoRedoEnabled(false);
  QTextOption opt = doc_->defaultTextOption();
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  doc_->setDefaultTextOption(opt);
  QFont f = font();
  f.setFamilies(theme::font_families());
  f.setPixelSize(style_.px);
  doc_->setDefaultFont(f);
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
  md_ = markdown;
  dirty_ = true;
  updateGeometry();
  update();
}

QTextDocument* MarkdownView::document() const {
  ensure_parsed();
  return doc_.get();
}

void MarkdownView::ensure_parsed() const {
  if (styled_light_ != int(theme::LIGHT)) dirty_ = true;
  if (!dirty_) return;
  dirty_ = false;
  ++parses_;
  doc_->setMarkdown(md_, QTextDocument::MarkdownDialectGitHub);
  restyle();
  styled_light_ = int(theme::LIGHT);
  heights_.clear();
  doc_->setTextWidth(-1);
  natural_width_ = int(std::ceil(doc_->idealWidth())) + 1;
}

void MarkdownView::restyle() const {
  const QColor code_text = style_.code_text.now();
  const QColor inline_text = style_.inline_text.now();
  const QColor inline_fill = style_.inline_fill.now();
  const QColor link = style_.link.now();
  const QStringList mono = mono_families();
  code_runs_.clear();

  QTextCursor cur(doc_.get());
  cur.beginEditBlock();
  int prev_code = -2;
  for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next()) {
    QTextBlockFormat bf = b.blockFormat();
    const bool code = is_code_block(bf) && doc_->frameAt(b.position()) == doc_->rootFrame();
    const int level = bf.headingLevel();
    if (code) {
      if (prev_code == b.blockNumber() - 1 && !code_runs_.empty()) {
        code_runs_.back().second = b.blockNumber();
      } else {
        code_runs_.push_back({b.blockNumber(), b.blockNumber()});
      }
      prev_code = b.blockNumber();
      // Long lines wrap rather than run out of the bubble.
      bf.setNonBreakableLines(false);
      bf.setLeftMargin(kPanelPadH);
      bf.setRightMargin(kPanelPadH);
      bf.setTopMargin(0);
      bf.setBottomMargin(0);
      cur.setPosition(b.position());
      cur.setBlockFormat(bf);
    } else if (doc_->frameAt(b.position()) == doc_->rootFrame()) {
      // Paragraph spacing: a gap after each paragraph and list, a tighter one
      // between list items, a little air above headings.
      const QTextBlock next = b.next();
      const bool last_block = !next.isValid();
      qreal below = kParagraphGap;
      if (b.textList() && next.isValid() && next.textList() == b.textList()) below = kListItemGap;
      if (last_block) below = 0;
      bf.setBottomMargin(below);
      bf.setTopMargin(level > 0 && b.blockNumber() > 0 ? kHeadingAbove : 0);
      cur.setPosition(b.position());
      cur.setBlockFormat(bf);
    }
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (!frag.isValid()) continue;
      QTextCharFormat cf = frag.charFormat();
      const bool fixed = cf.fontFixedPitch() || cf.hasProperty(QTextFormat::FontFixedPitch);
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
  const int last = doc_->blockCount() - 1;
  for (const auto& [first, end] : code_runs_) {
    QTextBlock a = doc_->findBlockByNumber(first);
    QTextBlockFormat fa = a.blockFormat();
    fa.setTopMargin(kPanelPadV + (first > 0 ? kPanelGap : 0));
    cur.setPosition(a.position());
    cur.setBlockFormat(fa);
    QTextBlock z = doc_->findBlockByNumber(end);
    QTextBlockFormat fz = z.blockFormat();
    fz.setBottomMargin(kPanelPadV + (end < last ? kPanelGap : 0));
    cur.setPosition(z.position());
    cur.setBlockFormat(fz);
  }
  style_tables(doc_->rootFrame(), style_.rule.now());
  // The document's first top margin and last bottom margin do not count, so
  // a panel at either end gets its padding from the frame instead.
  QTextFrameFormat root = doc_->rootFrame()->frameFormat();
  const bool lead = !code_runs_.empty() && code_runs_.front().first == 0;
  const bool tail = !code_runs_.empty() && code_runs_.back().second == last;
  root.setTopMargin(lead ? kPanelPadV : 0);
  root.setBottomMargin(tail ? kPanelPadV : 0);
  doc_->rootFrame()->setFrameFormat(root);
  cur.endEditBlock();
}

void MarkdownView::layout_at(qreal width) const {
  if (doc_->textWidth() != width) doc_->setTextWidth(width);
}

int MarkdownView::heightForWidth(int width) const {
  ensure_parsed();
  if (auto it = heights_.find(width); it != heights_.end()) return it->second;
  layout_at(width);
  const int h = int(std::ceil(doc_->size().height()));
  if (heights_.size() >= kHeightCache) heights_.erase(heights_.begin());
  heights_[width] = h;
  return h;
}

QSize MarkdownView::sizeHint() const {
  ensure_parsed();
  const int w = std::max(natural_width_, 1);
  return {w, heightForWidth(w)};
}

QSize MarkdownView::minimumSizeHint() const {
  ensure_parsed();
  return {std::min(natural_width_, 4 * style_.px), fontMetrics().height()};
}

QRectF MarkdownView::code_panel(int first_block, int last_block) const {
  auto* layout = doc_->documentLayout();
  const QRectF a = layout->blockBoundingRect(doc_->findBlockByNumber(first_block));
  const QRectF z = layout->blockBoundingRect(doc_->findBlockByNumber(last_block));
  return QRectF(QPointF(0, a.top() - kPanelPadV), QPointF(width(), z.bottom() + kPanelPadV));
}

void MarkdownView::paintEvent(QPaintEvent* e) {
  ensure_parsed();
  layout_at(width());
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!code_runs_.empty()) {
    p.setPen(QPen(style_.code_border.now(), 1));
    p.setBrush(style_.code_fill.now());
    for (const auto& [first, last] : code_runs_) {
      const QRectF r = code_panel(first, last);
      if (!r.intersects(e->rect())) continue;
      p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius, kPanelRadius);
    }
  }
  QAbstractTextDocumentLayout::PaintContext ctx;
  ctx.clip = e->rect();
  ctx.palette = palette();
  ctx.palette.setColor(QPalette::Text, style_.text.now());
  if (anchor_ >= 0 && cursor_ >= 0 && anchor_ != cursor_) {
    QTextCursor c(doc_.get());
    const int end = doc_->characterCount() - 1;
    c.setPosition(std::clamp(anchor_, 0, end));
    c.setPosition(std::clamp(cursor_, 0, end), QTextCursor::KeepAnchor);
    QAbstractTextDocumentLayout::Selection sel;
    sel.cursor = c;
    sel.format.setBackground(palette().color(QPalette::Highlight));
    sel.format.setForeground(palette().color(QPalette::HighlightedText));
    ctx.selections.append(sel);
  }
  doc_->documentLayout()->draw(&p, ctx);
}

int MarkdownView::hit(const QPoint& p) const {
  ensure_parsed();
  layout_at(width());
  return std::max(0, doc_->documentLayout()->hitTest(p, Qt::FuzzyHit));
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
  QTextCursor c(doc_.get());
  c.setPosition(hit(e->position().toPoint()));
  c.select(QTextCursor::WordUnderCursor);
  anchor_ = c.anchor();
  cursor_ = c.position();
  update();
}

QString MarkdownView::selected_text() const {
  if (anchor_ < 0 || cursor_ < 0 || anchor_ == cursor_) return {};
  ensure_parsed();
  QTextCursor c(doc_.get());
  const int end = doc_->characterCount() - 1;
  c.setPosition(std::clamp(anchor_, 0, end));
  c.setPosition(std::clamp(cursor_, 0, end), QTextCursor::KeepAnchor);
  QString t = c.selectedText();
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
    anchor_ = 0;
    cursor_ = doc_->characterCount() - 1;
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
