// The shared widgets: card, pill, buttons and the call-to-action look, page
// header, stat card and banner.
#include <QEvent>
#include <QVBoxLayout>

#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::ui {

// Builds the looks and composite widgets that pages share, out of Box, Text and theme colour
// pairs. A Look is a plain value: it is filled or extended first and takes effect once set_look()
// gets it. Pill, PageHead and StatCard keep pointers to their text lines, so set() rewrites them
// in place without rebuilding the layout. Banner works the other way round: a temporary gathers
// its options through chained calls, and build() spends it to make the row.
Look card_look() {
  Look l;
  l.background = theme::surface();
  l.border = theme::Pair("#00000010", "#FFFFFF28");
  l.border_width = QMargins(1, 1, 1, 1);
  l.radius = 16;
  l.shadows.push_back(Shadow{theme::Pair("#1E1C281F", "#0806108A"), QPointF(0, 16), 38, -12});
  return l;
}

Box* card(QWidget* parent) {
  auto* b = new Box(parent);
  b->set_look(card_look());
  return b;
}

namespace {

// Swallows the mouse presses and releases that reach the widget it watches.
class SwallowClicks : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      // Both halves matter: returning true keeps the event from the watched widget's own handlers,
      // and accepting it stops Qt from offering it to the parent next.
      case QEvent::MouseButtonDblClick: e->accept(); return true;
      default: return QObject::eventFilter(watched, e);
    }
  }
};

}  // namespace

// The scrim gets its layout here, so it must come without one. The returned card already has an
// empty column for the caller to fill; width includes the padding, so 400 with a padding of 24
// leaves at most 352 for content.
Box* modal_card(Box* scrim, const QString& id, int width, int padding, int spacing, int margin) {
  auto* l = new QVBoxLayout(scrim);
  l->setContentsMargins(margin, margin, margin, margin);
  scrim->background(theme::Pair("#0A1714B3"));
  // The filter is a child of the scrim and is deleted with it. It also sees clicks that the card
  // ignores, since Qt passes those up to the scrim.
  scrim->installEventFilter(new SwallowClicks(scrim));
  Box* c = card();
  c->setObjectName(id);
  c->setFixedWidth(width);
  auto* cl = new QVBoxLayout(c);
  cl->setContentsMargins(padding, padding, padding, padding);
  cl->setSpacing(spacing);
  // The layout makes the card a child of the scrim; the alignment keeps it at its own size instead
  // of stretching it over the free space.
  l->addWidget(c, 0, Qt::AlignCenter);
  return c;
}

// The label must exist before the closing set(), which writes through label_.
Pill::Pill(const QString& text, Fill bg, theme::Pair fg, QWidget* parent) : Box(parent) {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  padding(2, 8);
  radius(FULL);
  label_ = new Text(text);
  label_->px(12)->weight(700);
  l->addWidget(label_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  set(text, std::move(bg), std::move(fg));
}

void Pill::set(const QString& text, Fill bg, theme::Pair fg) {
  label_->set_text(text);
  background(std::move(bg));
  text_color(std::move(fg));
}

Pill* pill(const QString& text, Fill bg, theme::Pair fg) {
  return new Pill(text, std::move(bg), std::move(fg));
}

// The label has to stay a direct child of the box, because button_label() looks no deeper.
Box* button(const QString& id, const QString& label, QMargins padding, qreal r) {
  Box* b = hbox(0);
  b->id(id)->clickable()->radius(r)->padding(padding);
  auto* t = new Text(label);
  t->align(Qt::AlignCenter);
  b->add(t, 1);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

// The empty name matches any Text child. The result is null for a null box or one without a direct
// Text child.
Text* button_label(const Box* b) {
  return b ? b->findChild<Text*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

Shadow cta_shadow() { return Shadow{theme::Pair("#4F79AC70", "#4F79ACD0"), QPointF(0, 5), 24, -2}; }

Look cta_glow(Look look) {
  look.shadows.push_back(cta_shadow());
  return look;
}

// Starts from the element's present look, so settings such as its radius survive. Call it once per
// element: each call appends another shadow.
Box* cta(Box* element) {
  Look l = element->look();
  l.background = Fill(&theme::aqua_grad);
  l.text = theme::Pair("#FFFFFF");
  l.hover = l.hover | hover_cta_dim();
  element->set_look(cta_glow(std::move(l)));
  element->font(14, 700);
  element->clickable();
  return element;
}

PageHead::PageHead(const QString& title, const QString& subtitle, QWidget* parent) : Box(parent) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(3);
  title_ = trunc_block(title);
  title_->px(30)->weight(700)->color(theme::strong_text());
  subtitle_ = trunc_block(subtitle);
  subtitle_->px(14)->color(theme::secondary_text());
  l->addWidget(title_);
  l->addWidget(subtitle_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumWidth(0);
}

void PageHead::set(const QString& title, const QString& subtitle) {
  title_->set_text(title);
  subtitle_->set_text(subtitle);
}

PageHead* page_head(const QString& title, const QString& subtitle) { return new PageHead(title, subtitle); }

// The page must have no layout yet, and it owns the one returned. A page 1000 wide leaves a column
// of 936.
QVBoxLayout* page_column(QWidget* page) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(32, 28, 32, 28);
  column->setSpacing(20);
  return column;
}

StatCard::StatCard(QWidget* parent) : Box(parent) {
  set_look(card_look());
  // Ignoring the width hint and giving every card stretch 1 makes the cards of a row equally wide,
  // however long their texts are.
  QSizePolicy sp(QSizePolicy::Ignored, QSizePolicy::Preferred);
  sp.setHorizontalStretch(1);
  setSizePolicy(sp);
  setMinimumWidth(0);
  padding(QMargins(20, 16, 20, 16));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
  label_ = new Text;
  label_->px(12)->weight(700)->color(theme::secondary_text());
  value_ = trunc_block({});
  value_->px(24)->weight(700)->color(theme::strong_text());
  note_ = trunc_block({});
  note_->px(12)->color(theme::secondary_text());
  extra_ = trunc_block({});
  extra_->px(12)->color(theme::secondary_text());
  for (Text* t : {label_, value_, note_, extra_}) l->addWidget(t);
  // Cards of a row are stretched to the tallest one; the lines stay on top.
  l->addStretch(1);
}

void StatCard::set(const QString& label, const QString& value, const QString& note, const QString& extra) {
  label_->set_text(label);
  value_->set_text(value);
  note_->set_text(note);
  extra_->set_text(extra);
  // Only this line is hidden when empty, which frees its space; an empty note keeps its place.
  extra_->setVisible(!extra.isEmpty());
}

// Counts by hidden state, not by text: a shown card gives 3 with an empty extra and 4 otherwise,
// and an empty note still counts.
int StatCard::lines() const {
  int n = 0;
  for (Text* t : {label_, value_, note_, extra_}) n += t->isHidden() ? 0 : 1;
  return n;
}

StatCard* stat_card_noted(const QString& label, const QString& value, const QString& note,
                          const QString& extra) {
  auto* c = new StatCard;
  c->set(label, value, note, extra);
  return c;
}

theme::Pair Banner::tone(bool is_error) {
  return is_error ? theme::Pair("#C2410C", "#E8804F") : theme::Pair("#A9710A", "#D9A441");
}

// The banner holds the element until build() releases it into the row.
Banner Banner::action(QWidget* element) && {
  actions.emplace_back(element);
  return std::move(*this);
}

// An empty text leaves an earlier detail as it was.
Banner Banner::detail(const QString& text) && {
  if (!text.isEmpty()) detail_line = text;
  return std::move(*this);
}

Banner Banner::dismiss(const QString& id, std::function<void()> on_click) && {
  dismiss_button = std::make_pair(id, std::move(on_click));
  return std::move(*this);
}

// The row is returned without a parent, so the caller must place it. The actions and the dismiss
// handler are moved out, so a banner can be built only once in full.
QWidget* Banner::build() && {
  const theme::Pair tone_color = tone(is_error);
  Box* row = hbox(8);
  row->setObjectName(QStringLiteral("banner"));
  row->padding(QMargins(12, 8, 12, 8))->radius(8)->background(theme::soft_fill());
  row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  QBoxLayout* l = row->box_layout();

  auto* dot = new Dot(6, tone_color, 6);
  dot->setObjectName(QStringLiteral("banner-dot"));
  l->addWidget(dot, 0, Qt::AlignTop);

  Box* column = vbox(2);
  column->setObjectName(QStringLiteral("banner-text"));
  // A long message must wrap rather than widen the banner: the column ignores its width hint,
  // takes what the other parts leave, and derives its height from that width.
  QSizePolicy sp(QSizePolicy::Ignored, QSizePolicy::Preferred);
  sp.setHorizontalStretch(1);
  sp.setHeightForWidth(true);
  column->setSizePolicy(sp);
  column->setMinimumWidth(0);
  auto* msg = new Text(message);
  msg->fit(Fit::Wrap)->px(14)->color(tone_color)->id(QStringLiteral("banner-message"));
  msg->setMinimumWidth(0);
  column->add(msg);
  if (detail_line) {
    auto* det = new Text(*detail_line);
    det->fit(Fit::Wrap)->px(12)->color(theme::secondary_text())->id(QStringLiteral("banner-detail"));
    det->setMinimumWidth(0);
    column->add(det);
  }
  l->addWidget(column, 1, Qt::AlignTop);

  if (!actions.empty()) {
    Box* acts = hbox(8);
    acts->setObjectName(QStringLiteral("banner-actions"));
    acts->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    for (auto& a : actions) acts->add(a.release(), 0, Qt::AlignVCenter);
    actions.clear();
    l->addWidget(acts, 0, Qt::AlignTop);
  }

  if (dismiss_button) {
    Box* x = button(dismiss_button->first, QStringLiteral("✕"), QMargins(4, 0, 4, 0), 0);
    x->font(14)->text_color(theme::secondary_text())->hover(hover_strong_text());
    // The handler moves into the connection because the banner is usually gone before the click.
    // With the button as context, the connection ends when the button does.
    QObject::connect(x, &Box::clicked, x, [handler = std::move(dismiss_button->second)] {
      // Calling an empty std::function would throw.
      if (handler) handler();
    });
    dismiss_button.reset();
    l->addWidget(x, 0, Qt::AlignTop);
  }
  return row;
}

}  // namespace tavorin_desktop::ui
