// The account page.
#include "desktop/src/views/account.h"

#include <QBoxLayout>

#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::views::account {
namespace {

using ui::qs;

using ui::say;

// Wide enough for the error text to wrap on a few lines.
constexpr int kBannerWidth = 300;

}  // namespace

QString avatar_initial(std::string_view email) {
  const QString e = qs(email);
  if (e.isEmpty()) return QString::fromUtf8("·");
  const int len = e.at(0).isHighSurrogate() && e.size() > 1 && e.at(1).isLowSurrogate() ? 2 : 1;
  // QString's upper-casing applies the full mapping (special casing included).
  return e.left(len).toUpper();
}

QString display_name(std::string_view email) {
  size_t at = email.find('@');
  return qs(at == std::string_view::npos ? email : email.substr(0, at));
}

// Builds both cards once, without their texts; sync() fills them and shows one card at a time, so
// no widget is created again when the status arrives.
AccountView::AccountView(QWidget* parent) : ui::Box(parent) {
  setObjectName(QStringLiteral("account-view"));
  shadow_host(true);
  auto* root = ui::page_column(this);

  head_ = ui::page_head({}, {});
  root->addWidget(head_);

  loading_card_ = ui::vbox(0);
  loading_card_->setObjectName(QStringLiteral("account-loading"));
  loading_card_->set_look(ui::card_look());
  loading_card_->padding(QMargins(24, 24, 24, 24));
  loading_ = ui::label(14, -1, theme::secondary_text(), ui::Fit::Elide);
  loading_card_->add(loading_);
  root->addWidget(loading_card_);

  card_ = ui::hbox(16);
  card_->setObjectName(QStringLiteral("account-card"));
  card_->set_look(ui::card_look());
  card_->padding(QMargins(24, 24, 24, 24));

  ui::Box* avatar = ui::hbox(0);
  avatar->setObjectName(QStringLiteral("account-avatar"));
  avatar->setFixedSize(64, 64);
  avatar->radius(ui::FULL)->background(&theme::coral_grad);
  avatar_ = ui::label(24, 700, theme::Pair("#FFFFFF"), ui::Fit::Line);
  avatar_->align(Qt::AlignCenter);
  avatar->add(avatar_, 1);
  card_->add(avatar, 0, Qt::AlignVCenter);

  ui::Box* identity = ui::vbox(4);
  // Ignored drops the width hint of the texts, so a long e-mail can't widen the card. The stretch
  // gives this column the room left by the avatar and the side column, and the zero minimum lets
  // it shrink until the labels elide.
  QSizePolicy grow(QSizePolicy::Ignored, QSizePolicy::Preferred);
  grow.setHorizontalStretch(1);
  identity->setSizePolicy(grow);
  identity->setMinimumWidth(0);
  name_ = ui::label(20, 700, theme::strong_text(), ui::Fit::Elide);
  name_->setObjectName(QStringLiteral("account-name"));
  email_ = ui::label(14, -1, theme::secondary_text(), ui::Fit::Elide);
  email_->setObjectName(QStringLiteral("account-email"));
  identity->add(name_);
  identity->add(email_);
  card_->add(identity, 1, Qt::AlignVCenter);

  ui::Box* side = ui::vbox(8);
  side->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  offline_ = ui::label(14, -1, theme::secondary_text(), ui::Fit::Line);
  offline_->setObjectName(QStringLiteral("account-offline"));
  side->add(offline_, 0, Qt::AlignRight);
  banner_ = new ui::Slot;
  banner_->setFixedWidth(kBannerWidth);
  side->add(banner_, 0, Qt::AlignRight);
  logout_ = ui::button(QStringLiteral("btn-logout"), {}, QMargins(16, 8, 16, 8), 11);
  logout_->border(theme::hairline())->background(theme::surface())->text_color(theme::strong_text());
  logout_->font(14, 700)->hover(ui::hover_accent_text());
  connect(logout_, &ui::Box::clicked, this, &AccountView::logout_clicked);
  side->add(logout_, 0, Qt::AlignRight);
  card_->add(side, 0, Qt::AlignVCenter);
  root->addWidget(card_);
  root->addStretch(1);

  // Empty fields have no status, so the page starts with the loading card, and the title and the
  // button get their texts.
  sync(Fields{});
}

// Sets each text again on every call instead of comparing with the last one, so calling it twice
// with the same fields does no harm.
void AccountView::sync(const Fields& f) {
  head_->set(say("account.title"), say("account.subtitle"));
  loading_->set_text(say("account.loading"));
  loading_card_->setVisible(!f.status);
  card_->setVisible(f.status.has_value());
  ui::button_label(logout_)->set_text(say("account.logout"));
  if (!f.status) {
    // Without a status an error is not shown either: the banner sits in the card just hidden. The
    // other account texts keep their old values until a status comes.
    banner_->clear();
    return;
  }
  const std::string& email = f.status->email;
  avatar_->set_text(avatar_initial(email));
  name_->set_text(display_name(email));
  email_->set_text(qs(email));
  offline_->set_text(say("account.offline_notice"));
  // Only whether `available` holds a value counts here, not which value it is.
  offline_->setVisible(!f.status->available.has_value());
  banner_->setVisible(f.error.has_value());
  if (f.error) {
    const QString detail = qs(*f.error);
    // The key changes when the translated title or the detail does; the zero character keeps the
    // two parts apart. The builder captures `detail` by value, so it does not depend on `f`.
    banner_->show_keyed(say("account.err") + QChar(0) + detail, [this, detail] {
      return ui::Banner::error(say("account.err"))
          .detail(detail)
          .dismiss(QStringLiteral("account-login-err-dismiss"), [this] { emit dismiss_clicked(); })
          .build();
    });
  } else {
    banner_->clear();
  }
}

// isHidden() reads the widget's own flag, so these answers also hold while the window itself is
// not on screen, where isVisible() would be false.
bool AccountView::loading_shown() const { return !loading_card_->isHidden(); }
QString AccountView::avatar_shown() const { return avatar_->text(); }
QString AccountView::name_shown() const { return name_->text(); }
QString AccountView::email_shown() const { return email_->text(); }
// A child keeps its own flag while its card is hidden, and sync() leaves this one untouched
// without a status, so the card has to be asked too.
bool AccountView::offline_shown() const { return !card_->isHidden() && !offline_->isHidden(); }
bool AccountView::banner_shown() const { return !card_->isHidden() && !banner_->isHidden() && banner_->content(); }

// A missing error stays missing, while one that renders to an empty text still counts as an error
// and shows the banner.
Fields fields_of(const app::Desktop& d) {
  const auto& error = d.account.auth_error;
  return Fields{d.account.auth_status, error ? std::optional(error->render()) : std::nullopt};
}

AccountPage::AccountPage(app::Desktop& d, QWidget* parent) : app::PageView(parent), d_(&d) {
  setObjectName(QStringLiteral("page-account"));
  shadow_host(true);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  view_ = new AccountView;
  l->addWidget(view_);
  connect(view_, &AccountView::logout_clicked, this, [this] {
    // The QPointer turns null when the controller is destroyed, so a late click does nothing.
    if (d_) d_->account.logout();
  });
  connect(view_, &AccountView::dismiss_clicked, this, [this] {
    if (d_) d_->account.dismiss_auth_error();
  });
  sync(d);
}

void AccountPage::sync(const app::Desktop& d) { view_->sync(fields_of(d)); }

}  // namespace tavorin_desktop::views::account
