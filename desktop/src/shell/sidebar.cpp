/*
 * Builds the navigation column from two constant tables of entries and keeps it in line with the
 * page shown and the signed-in account. The constructor creates the widgets once, the texts
 * outside the entries still empty, and ends with a first sync() that fills them. A click changes
 * nothing here: it emits navigate() with a page, and the highlight moves when sync() is next
 * called with the page then shown. sync() also looks the texts up again, so calling it after a
 * language switch is enough to translate the column.
 */
#include "desktop/src/shell/sidebar.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::sidebar {

using app::Page;
using ui::qs;

// Row order is the order on screen. The text key doubles as the entry's object name, which
// Sidebar::entry() searches, so keys must stay unique across both tables.
const std::array<NavItem, 4> MAIN_ITEMS = {{
    {nullptr, "nav.engine", "cpu", Page::Engine},
    {nullptr, "nav.capabilities", "frame", Page::Capabilities},
    {nullptr, "nav.models", "inbox", Page::Models},
    {nullptr, "nav.finetune", "bot", Page::Finetune},
}};

const std::array<NavItem, 2> AUX_ITEMS = {{
    {nullptr, "nav.integrations", "globe", Page::Integrations},
    {nullptr, "nav.settings", "settings", Page::Settings},
}};

// Capability pages have no entry of their own; without this mapping no entry would be highlighted
// while one of them is shown.
Page active_page(Page shown) { return shown.is_capability() ? Page(Page::Capabilities) : shown; }

// Covers three cases: no account gives the sign-in prompt and its hint, an account with an empty
// email gives a dot as avatar and an empty first line, and otherwise both come from the email.
Footer footer_content(const std::optional<Account>& account) {
  if (!account) {
    return {QString::fromUtf8("·"), qs(i18n::tr("account.footer.signin")),
            qs(i18n::tr("account.footer.signin_hint"))};
  }
  const QString email = QString::fromStdString(account->email);
  Footer f;
  if (email.isEmpty()) {
    f.avatar = QString::fromUtf8("·");
  } else {
    // The first character (a whole code point), upper-cased with its full
    // mapping: "ß" becomes "SS".
    const bool pair = email.size() > 1 && email[0].isHighSurrogate() && email[1].isLowSurrogate();
    // A character outside the basic plane takes two UTF-16 units; cutting after one would leave
    // half a pair, which cannot be drawn.
    f.avatar = email.left(pair ? 2 : 1).toUpper();
  }
  // The first line is the part before the first "@": "a@b" gives "a", and a text without "@" is
  // shown whole.
  const qsizetype at = email.indexOf(QLatin1Char('@'));
  f.line1 = at < 0 ? email : email.left(at);
  // With details present line2 stays empty, which makes sync() hide the second line.
  if (!account->has_details) f.line2 = qs(i18n::tr("account.offline_notice"));
  return f;
}

ui::Hover nav_hover_style() {
  ui::Hover h;
  h.background = theme::Pair("#00000010", "#FFFFFF14");
  h.text = theme::accent();
  return h;
}

NavEntry::NavEntry(const NavItem& item, QWidget* parent) : ui::Box(parent), item_(item) {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(12);
  id(QString::fromLatin1(item.key));
  padding(8, 12);
  radius(11);
  clickable();
  font(14, 500);
  l->addWidget(new ui::Icon(QString::fromLatin1(item.icon), 18), 0, Qt::AlignVCenter);
  // The label takes the stretch and truncates, so a long translation gives way before the icon or
  // the badge does.
  label_ = ui::trunc_cell(qs(i18n::tr(item.key)));
  l->addWidget(label_, 1, Qt::AlignVCenter);
  if (item.badge) {
    badge_ = ui::pill(qs(i18n::tr(item.badge)), ui::Fill(&theme::coral_grad), theme::Pair("#FFFFFF"));
    badge_->padding(1, 6);
    l->addWidget(badge_, 0, Qt::AlignVCenter);
  }
  // active_ is already false; the call is made for the look it applies.
  set_active(false);
}

// Starts from the current look and replaces just the background, text colour, hover and shadows,
// so whatever else the look holds is kept. Shadows are cleared first because the active branch
// appends one, and repeated calls would otherwise stack them.
void NavEntry::set_active(bool on) {
  active_ = on;
  ui::Look look = this->look();
  look.shadows.clear();
  if (on) {
    look.background = ui::Fill(&theme::aqua_grad);
    look.text = theme::Pair("#FFFFFF");
    // Without a hover style, pointing at the active entry leaves its gradient and white text as
    // they are.
    look.hover = {};
    look.shadows.push_back(ui::Shadow{theme::Pair("#4F79AC5C"), QPointF(0, 6), 20, -6});
  } else {
    look.background = {};
    look.text = theme::secondary_text();
    look.hover = nav_hover_style();
  }
  set_look(std::move(look));
}

void NavEntry::retranslate() {
  label_->set_text(qs(i18n::tr(item_.key)));
  if (badge_) badge_->label()->set_text(qs(i18n::tr(item_.badge)));
}

// The entries are created without a parent, so the caller has to place them in a layout or
// otherwise take ownership.
std::vector<NavEntry*> nav_items(std::span<const NavItem> items, Page active) {
  std::vector<NavEntry*> out;
  for (const NavItem& it : items) {
    auto* e = new NavEntry(it);
    e->set_active(it.page == active);
    out.push_back(e);
  }
  return out;
}

Sidebar::Sidebar(QWidget* parent) : ui::Box(parent) {
  setObjectName(QStringLiteral("sidebar"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  setFixedWidth(232);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  background(&theme::sidebar_grad);
  border_sides(theme::Pair("#00000012", "#FFFFFF1F"), QMargins(0, 0, 1, 0));
  padding(QMargins(16, 16, 17, 16));  // the right border takes one more pixel

  // Brand row.
  ui::Box* brand = ui::hbox(12);
  brand->padding(QMargins(8, 0, 8, 16));
  brand->add(new ui::Image(ui::LOGO, 36), 0, Qt::AlignVCenter);
  ui::Box* names = ui::vbox(0);
  brand_name_ = ui::trunc_block({});
  brand_name_->weight(700)->px(15)->color(theme::strong_text());
  tagline_ = ui::trunc_block({});
  tagline_->px(12)->color(theme::secondary_text());
  names->add(brand_name_);
  names->add(tagline_);
  brand->add(names, 1, Qt::AlignVCenter);
  col->addWidget(brand);

  // Both groups go into entries_ in screen order, so sync() and entry() cover them alike. The page
  // is copied into the click handler, which then needs nothing from the entry.
  auto add_entries = [this, col](std::span<const NavItem> items) {
    for (NavEntry* e : nav_items(items, Page::Engine)) {
      col->addWidget(e);
      entries_.push_back(e);
      connect(e, &ui::Box::clicked, this, [this, page = e->item().page] { emit navigate(page); });
    }
  };
  add_entries(MAIN_ITEMS);

  group_label_ = new ui::Text;
  group_label_->px(12)->weight(700)->color(theme::muted_text());
  group_label_->setContentsMargins(12, 12, 12, 4);
  col->addWidget(group_label_);
  add_entries(AUX_ITEMS);

  col->addStretch(1);

  // Account footer.
  footer_ = ui::hbox(12);
  footer_->id(QStringLiteral("account-footer"))
      ->padding(8, 8)
      ->radius(13)
      ->border(theme::Pair("#00000012", "#FFFFFF1F"))
      ->background(theme::Pair("#00000008", "#FFFFFF0D"))
      ->clickable()
      ->hover(ui::hover_accent_text());
  avatar_ = ui::hbox(0);
  avatar_->setFixedSize(32, 32);
  avatar_->radius(ui::FULL)->background(&theme::coral_grad)->text_color(theme::Pair("#FFFFFF"))->font(14, 700);
  avatar_text_ = new ui::Text;
  avatar_text_->align(Qt::AlignCenter);
  avatar_->add(avatar_text_, 1);
  footer_->add(avatar_, 0, Qt::AlignVCenter);
  ui::Box* lines = ui::vbox(1);
  // Ignoring the width hint, with a minimum of 0, lets a long name be truncated inside the fixed
  // 232 px column instead of pushing the footer wider.
  QSizePolicy sp(QSizePolicy::Ignored, QSizePolicy::Preferred);
  sp.setHorizontalStretch(1);
  lines->setSizePolicy(sp);
  lines->setMinimumWidth(0);
  line1_ = ui::trunc_block({});
  line1_->px(14)->weight(700)->color(theme::strong_text())->id(QStringLiteral("account-footer-name"));
  line2_ = ui::trunc_block({});
  line2_->px(12)->weight(500)->color(theme::secondary_text())->id(QStringLiteral("account-footer-note"));
  lines->add(line1_);
  lines->add(line2_);
  footer_->add(lines, 1, Qt::AlignVCenter);
  connect(footer_, &ui::Box::clicked, this, [this] { emit navigate(Page::Account); });
  col->addWidget(footer_);

  // Must stay last: sync() uses the labels and entries created above. Until the owner calls it
  // with real state, the column shows the engine page as active and the signed-out footer.
  sync(Page::Engine, std::nullopt);
}

void Sidebar::sync(Page shown, const std::optional<Account>& account) {
  const Page active = active_page(shown);
  for (NavEntry* e : entries_) {
    const bool on = e->item().page == active;
    // The look is rebuilt just for entries whose state changes, at most two on a page switch,
    // while the texts are looked up on every call.
    if (on != e->active()) e->set_active(on);
    e->retranslate();
  }
  brand_name_->set_text(qs(i18n::tr("brand.name")));
  tagline_->set_text(qs(i18n::tr("brand.tagline")));
  group_label_->set_text(qs(i18n::tr("nav.group.aux")));
  footer_shown_ = footer_content(account);
  avatar_text_->set_text(footer_shown_.avatar);
  line1_->set_text(footer_shown_.line1);
  line2_->set_text(footer_shown_.line2);
  // A hidden widget takes no room in its layout, so a single line sits centred beside the avatar.
  line2_->setVisible(!footer_shown_.line2.isEmpty());
}

// Takes the text key, such as "nav.models", and returns null when no entry has it. The footer is
// not an entry and is not found here.
NavEntry* Sidebar::entry(const QString& key) const {
  for (NavEntry* e : entries_) {
    if (e->objectName() == key) return e;
  }
  return nullptr;
}

}  // namespace tavorin_desktop::sidebar
