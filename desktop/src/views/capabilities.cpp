// The capabilities overview.
#include "desktop/src/views/capabilities.h"

#include <QBoxLayout>

#include "desktop/src/rules/i18n.h"
#include "desktop/src/views/capability.h"

namespace tavorin_desktop::views::capabilities {
namespace {

using ui::qs;

using ui::say;

// Six domains give two full rows, starting at i = 0 and i = 3. The constructor uses the same
// number to pad a short last row.
constexpr int kPerRow = 3;

}  // namespace

ui::Hover card_hover_style() {
  ui::Hover h;
  h.border = theme::accent();
  return h;
}

CapabilitiesPage::CapabilitiesPage(app::Desktop& d, QWidget* parent) : app::PageView(parent), d_(d) {
  setObjectName(QStringLiteral("page-capabilities"));
  shadow_host(true);
  auto* root = ui::page_column(this);
  head_ = ui::page_head({}, {});
  root->addWidget(head_);

  auto* grid = new QVBoxLayout;
  grid->setSpacing(16);
  QHBoxLayout* row = nullptr;
  // Cards are stored by their position in this list, while card() looks them up by the domain's
  // numeric value. The two agree as long as kAllDomains lists the domains in value order.
  for (size_t i = 0; i < data::kAllDomains.size(); ++i) {
    const data::Domain dom = data::kAllDomains[i];
    if (i % kPerRow == 0) {
      row = new QHBoxLayout;
      row->setSpacing(16);
      grid->addLayout(row);
    }
    ui::Box* c = ui::card();
    auto* col = new QVBoxLayout(c);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    c->padding(QMargins(20, 20, 20, 20))->clickable()->hover(card_hover_style());
    // An ignored width hint plus equal stretch keeps a long translated title from making one card
    // wider than its neighbours.
    QSizePolicy sp(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sp.setHorizontalStretch(1);
    c->setSizePolicy(sp);
    ui::Box* badge = ui::hbox(0);
    badge->setFixedSize(40, 40);
    badge->radius(12)->background(theme::primary_tint())->text_color(theme::primary());
    badge->add(new ui::Icon(capability::icon(dom), 20), 0, Qt::AlignCenter);
    col->addWidget(badge, 0, Qt::AlignLeft);
    Texts t;
    t.title = ui::trunc_block({});
    t.title->weight(700)->color(theme::strong_text());
    t.desc = new ui::Text;
    t.desc->px(14)->fit(ui::Fit::Wrap)->color(theme::secondary_text());
    t.link = new ui::Text;
    t.link->px(14)->weight(700)->color(theme::primary_text());
    col->addWidget(t.title);
    col->addWidget(t.desc);
    // The stretch takes up the spare height, so the links of a row line up at the bottom even when
    // the descriptions differ in length.
    col->addStretch(1);
    col->addWidget(t.link);
    connect(c, &ui::Box::clicked, this, [this, dom] {
      d_.nav.show(app::Page::capability(dom));
    });
    row->addWidget(c, 1);
    cards_[i] = c;
    texts_[i] = t;
  }
  // Fill a short last row so every card keeps a third of the width.
  for (size_t i = data::kAllDomains.size(); i % kPerRow != 0; ++i) row->addStretch(1);
  root->addLayout(grid);
  root->addStretch(1);
}

// The constructor leaves the texts empty; they are filled here from the current translations, so
// running it again after a language switch is enough.
void CapabilitiesPage::sync(const app::Desktop&) {
  head_->set(say("caps.title"), say("caps.subtitle"));
  for (size_t i = 0; i < data::kAllDomains.size(); ++i) {
    const data::Domain dom = data::kAllDomains[i];
    const QString title = qs(capability::name(dom));
    // The object name is the translated title, so it changes with the language and is no fixed id.
    cards_[i]->setObjectName(title);
    texts_[i].title->set_text(title);
    const std::string desc_key = "caps." + std::string(capability::suffix(dom)) + "_desc";
    texts_[i].desc->set_text(say(desc_key));
    texts_[i].link->set_text(say("caps.open"));
  }
}

}  // namespace tavorin_desktop::views::capabilities
