// The sign-in screen.
#include "desktop/src/views/login.h"

#include <QBoxLayout>

#include "desktop/src/engine/auth.h"
#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::views::login {
namespace {

using ui::qs;

using ui::say;

// Wrapping texts here may shrink to nothing: the card sets the width.
ui::Text* text(int px, int weight, theme::Pair color, ui::Fit fit = ui::Fit::Line) {
  ui::Text* t = ui::label(px, weight, std::move(color), fit);
  if (fit == ui::Fit::Wrap) t->setMinimumWidth(0);
  return t;
}

// Each entry pairs an icon with a text key, not with a finished text, so that `sync` can look the
// text up again in the current language. The count of three is repeated in `reassure_texts_` and
// in both loops over the list; change them together.
constexpr const char* kReassure[3][2] = {
    {"\xF0\x9F\x94\x92", "login.reassure.local"},              // 🔒
    {"\xE2\x9C\x88\xEF\xB8\x8F", "login.reassure.offline"},    // ✈️
    {"\xE2\x99\xBE\xEF\xB8\x8F", "login.reassure.free"},       // ♾️
};

// The full-width button of the row: start, or the dimmed preparing one.
ui::Box* wide_button(const char* id) {
  // The expanding width lets the button fill the space its stretch gets in the row, while its
  // height stays at the size hint.
  ui::Box* b = ui::cta(ui::button(qs(id), {}, QMargins(16, 11, 16, 11), 12));
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return b;
}

// A row holding `w` in its middle. A wrapped text inside a fixed-width widget
// gets its height for that width only when a horizontal layout places it.
ui::Box* centered(QWidget* w) {
  ui::Box* row = ui::hbox(0);
  row->add_stretch(1);
  row->add(w);
  row->add_stretch(1);
  return row;
}

}  // namespace

// Derives everything that depends on the fields without touching a widget, so the choice of state
// can be checked without building the screen. Whatever is not set here keeps the default of
// `Shape`, such as `Buttons::Start` when there is neither a code nor an attempt under way.
Shape shape(const Fields& f) {
  Shape s;
  s.code_panel = f.code.has_value();
  s.banner = f.error.has_value();
  // The code is tested before `busy` because both can be set at once: busy with a code gives
  // Waiting, busy without one gives Preparing.
  if (f.code)
    s.buttons = Buttons::Waiting;
  else if (f.busy)
    s.buttons = Buttons::Preparing;
  // An address without a code shows no link, as the link row sits inside the code panel. The
  // complete address is preferred as the target: with uri "a/b" and uri_complete "a/b?c=1" the row
  // reads "a/b" but opens "a/b?c=1". The check below therefore runs on the target, not on the
  // visible text.
  if (s.code_panel && f.uri) {
    s.link = true;
    s.link_target = f.uri_complete ? *f.uri_complete : *f.uri;
    s.link_opens = auth::openable_link(s.link_target);
  }
  return s;
}

// The row's layout must hold the icon cell as item 0 and the text as item 1, because the
// constructor of `LoginView` fetches the text by that position.
ui::Box* reassure(std::string_view icon, std::string_view label) {
  ui::Box* row = ui::hbox(12);
  ui::Box* cell = ui::hbox(0);
  // A fixed cell width makes the texts of all rows start at the same x, however wide each icon is
  // drawn.
  cell->setFixedWidth(20);
  auto* i = text(14, -1, {});
  i->set_text(qs(icon));
  i->align(Qt::AlignCenter);
  cell->add(i, 1);
  row->add(cell, 0, Qt::AlignVCenter);
  auto* t = text(14, -1, theme::secondary_text(), ui::Fit::Wrap);
  t->set_text(qs(label));
  row->add(t, 1, Qt::AlignVCenter);
  return row;
}

// Builds every widget of every state once; later changes of state only show, hide and refill them.
// The stretches at the top and the bottom of `root` keep the content vertically centred.
LoginView::LoginView(QWidget* parent) : ui::Box(parent) {
  setObjectName(QStringLiteral("login"));
  shadow_host(true);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(32, 0, 32, 0);
  root->setSpacing(28);
  root->addStretch(1);

  // Brand block.
  ui::Box* brand = ui::vbox(12);
  ui::Box* badge = ui::hbox(0);
  badge->setObjectName(QStringLiteral("login-badge"));
  badge->setFixedSize(72, 72);
  badge->radius(20)->background(&theme::aqua_grad)->shadow(ui::cta_shadow());
  auto* mark = text(30, 700, theme::Pair("#FFFFFF"));
  mark->set_text(QStringLiteral("QV"));
  mark->align(Qt::AlignCenter);
  badge->add(mark, 1);
  brand->add(badge, 0, Qt::AlignHCenter);
  name_ = text(24, 700, theme::strong_text());
  brand->add(name_, 0, Qt::AlignHCenter);
  tagline_ = text(14, -1, theme::secondary_text());
  brand->add(tagline_, 0, Qt::AlignHCenter);
  root->addWidget(brand, 0, Qt::AlignHCenter);

  // The card.
  ui::Box* card = ui::vbox(20);
  card->setObjectName(QStringLiteral("login-card"));
  card->set_look(ui::card_look());
  card->padding(QMargins(32, 32, 32, 32));
  card->setFixedWidth(440);

  ui::Box* heading = ui::vbox(8);
  title_ = text(20, 700, theme::strong_text(), ui::Fit::Wrap);
  subtitle_ = text(14, -1, theme::secondary_text(), ui::Fit::Wrap);
  heading->add(title_);
  heading->add(subtitle_);
  card->add(heading);

  reassure_list_ = ui::vbox(8);
  reassure_list_->setObjectName(QStringLiteral("login-reassure"));
  for (int i = 0; i < 3; ++i) {
    ui::Box* row = reassure(kReassure[i][0], i18n::tr(kReassure[i][1]));
    // Keeps the text widget so that `sync` can translate it later. The cast is unchecked, so it
    // relies on `reassure` putting a `ui::Text` at index 1.
    reassure_texts_[i] = static_cast<ui::Text*>(row->box_layout()->itemAt(1)->widget());
    reassure_list_->add(row);
  }
  card->add(reassure_list_);

  panel_ = ui::vbox(12);
  panel_->setObjectName(QStringLiteral("login-code-panel"));
  panel_->padding(QMargins(16, 16, 16, 16))->radius(12)->background(theme::soft_fill());
  instruction_ = text(14, -1, theme::strong_text(), ui::Fit::Wrap);
  panel_->add(instruction_);
  link_ = ui::hbox(0);
  link_->id(QStringLiteral("login-verify-uri"));
  link_->font(14, 500);
  link_text_ = text(14, 500, {}, ui::Fit::Elide);
  link_->add(link_text_, 1);
  // Connected once, so it reads `shape_` at the time of the click and follows the latest `sync`.
  // Testing `link_opens` here as well keeps the promise of the `open_link` signal independent of
  // whether the row looks clickable.
  connect(link_, &ui::Box::clicked, this, [this] {
    if (shape_.link && shape_.link_opens) emit open_link(qs(shape_.link_target));
  });
  panel_->add(link_);
  ui::Box* code_block = ui::vbox(4);
  code_label_ = text(12, -1, theme::secondary_text());
  code_block->add(code_label_);
  ui::Box* chip = ui::hbox(0);
  chip->setObjectName(QStringLiteral("login-code"));
  chip->padding(8, 16)->radius(10)->background(theme::primary_tint());
  code_ = text(24, 700, theme::primary_text());
  chip->add(code_);
  // Keeps the tinted chip as large as the code in it instead of stretching across the panel.
  chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  code_block->add(chip, 0, Qt::AlignLeft);
  panel_->add(code_block);
  waiting_ = text(12, -1, theme::secondary_text(), ui::Fit::Wrap);
  panel_->add(waiting_);
  card->add(panel_);

  banner_ = new ui::Slot;
  card->add(banner_);

  ui::Box* row = ui::hbox(12);
  row->setObjectName(QStringLiteral("login-buttons"));
  start_ = wide_button("btn-login-start");
  connect(start_, &ui::Box::clicked, this, &LoginView::start_clicked);
  row->add(start_, 1);
  // Takes the place of the start button while the code is awaited. No signal is connected to it,
  // so a second start cannot be sent from here.
  preparing_ = wide_button("btn-login-preparing");
  preparing_->clickable(false);
  preparing_->setCursor(Qt::ArrowCursor);
  preparing_->opacity(0.6);
  row->add(preparing_, 1);
  filler_ = ui::spacer();
  filler_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->add(filler_, 1);
  cancel_ = ui::button(QStringLiteral("btn-login-cancel"), {}, QMargins(20, 8, 20, 8), 11);
  cancel_->border(theme::hairline())->background(theme::surface())->text_color(theme::strong_text());
  cancel_->font(14, 700)->hover(ui::hover_accent_text());
  connect(cancel_, &ui::Box::clicked, this, &LoginView::cancel_clicked);
  row->add(cancel_, 0, Qt::AlignVCenter);
  card->add(row);
  root->addWidget(centered(card));

  why_ = text(12, -1, theme::muted_text(), ui::Fit::Wrap);
  why_->align(Qt::AlignHCenter);
  why_->setFixedWidth(440);
  root->addWidget(centered(why_));
  root->addStretch(1);

  // Puts the screen into its idle state before the first real fields arrive. It has to follow the
  // creation of all widgets, since `sync` uses every stored pointer.
  sync(Fields{});
}

// Can be called any number of times, with the fields in any state. `shape_` is replaced first,
// because the rest of the method and the link's click handler read it. The texts are looked up on
// each call, which is how a change of language reaches the screen.
void LoginView::sync(const Fields& f) {
  shape_ = shape(f);

  name_->set_text(say("brand.name"));
  tagline_->set_text(say("brand.tagline"));
  title_->set_text(say("login.gate.title"));
  subtitle_->set_text(say("login.gate.subtitle"));
  why_->set_text(say("login.gate.why"));
  for (int i = 0; i < 3; ++i) reassure_texts_[i]->set_text(say(kReassure[i][1]));

  reassure_list_->setVisible(!shape_.code_panel);
  panel_->setVisible(shape_.code_panel);
  // `code_panel` is true exactly when `f.code` holds a value, and `link` only when `f.uri` does,
  // so both can be dereferenced below. Hidden widgets keep their old texts until they are shown
  // again.
  if (shape_.code_panel) {
    instruction_->set_text(say("login.device.instruction"));
    code_label_->set_text(say("login.device.code_label"));
    code_->set_text(qs(*f.code));
    waiting_->set_text(say("login.device.waiting"));
    link_->setVisible(shape_.link);
    if (shape_.link) {
      link_text_->set_text(qs(*f.uri));
      // Each property is set for both outcomes, since the same row may have shown an openable link
      // before. When the target cannot be opened, the tooltip gives its full address.
      link_->clickable(shape_.link_opens);
      link_->text_color(shape_.link_opens ? theme::primary_text() : theme::secondary_text());
      link_->hover(shape_.link_opens ? ui::hover_primary_text() : ui::Hover{});
      link_->setToolTip(shape_.link_opens ? QString() : qs(shape_.link_target));
    }
  }

  banner_->setVisible(shape_.banner);
  if (shape_.banner) {
    // The key is made of the translated title and the detail, so it differs when either the
    // language or the error does. The null character between them keeps the two parts from running
    // together. The lambda holds its own copy of `detail`, as `f` is only borrowed for this call.
    const QString detail = qs(*f.error);
    banner_->show_keyed(say("login.err") + QChar(0) + detail, [this, detail] {
      return ui::Banner::error(say("login.err"))
          .detail(detail)
          .dismiss(QStringLiteral("login-err-dismiss"), [this] { emit dismiss_clicked(); })
          .build();
    });
  } else {
    banner_->clear();
  }

  // Start shows the start button alone, Preparing the dimmed button and cancel, Waiting the filler
  // and cancel. Exactly one of the three stretching items is visible in each state.
  start_->setVisible(shape_.buttons == Buttons::Start);
  preparing_->setVisible(shape_.buttons == Buttons::Preparing);
  filler_->setVisible(shape_.buttons == Buttons::Waiting);
  cancel_->setVisible(shape_.buttons != Buttons::Start);
  ui::button_label(start_)->set_text(say("login.device.start"));
  ui::button_label(preparing_)->set_text(say("login.device.preparing"));
  ui::button_label(cancel_)->set_text(say("login.device.cancel"));
}

// The values are given by position and must follow the order of the members in `Fields`. The
// address and the complete address have the same type there, so swapping them would still compile.
Fields fields_of(const app::Desktop& d) {
  const app::AccountState& a = d.account;
  return Fields{a.login_busy, a.login_code, a.login_uri, a.login_uri_complete,
                a.auth_error ? std::optional(a.auth_error->render()) : std::nullopt};
}

// The handlers only pass the click on and do not touch the view; it changes when `sync` is next
// called with the controller's new fields. Each one tests `d_` first, because the page may still
// be there after the controller is gone.
LoginPage::LoginPage(app::Desktop& d, QWidget* parent) : app::PageView(parent), d_(&d) {
  setObjectName(QStringLiteral("login-page"));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  view_ = new LoginView;
  l->addWidget(view_);
  connect(view_, &LoginView::start_clicked, this, [this] {
    if (d_) d_->account.start_device_login();
  });
  connect(view_, &LoginView::cancel_clicked, this, [this] {
    if (d_) d_->account.cancel_login();
  });
  connect(view_, &LoginView::dismiss_clicked, this, [this] {
    if (d_) d_->account.dismiss_auth_error();
  });
  connect(view_, &LoginView::open_link, this, [this](const QString& url) {
    if (d_) d_->account.open_link(url.toStdString());
  });
  // Replaces the idle state the view was built with, so that an attempt or an error already
  // present shows at once.
  sync(d);
}

void LoginPage::sync(const app::Desktop& d) { view_->sync(fields_of(d)); }

}  // namespace tavorin_desktop::views::login
