/*
 * Derives the rows, reasons and control states of the self-check card from the controller's
 * record, then draws them in a modal dialog. Data runs one way: sync() folds what the card shows
 * into one text key, and when that key differs from the last one build() empties the head, body
 * and foot and fills them again. Clicks change nothing in the widgets for good; they call the
 * controller, and the next sync() shows the result. The height of the scrolling body is worked out
 * apart from this in fit(), after a build, a resize or a late layout of one of the three parts.
 */
#include "desktop/src/views/selfcheck.h"

#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"

namespace tavorin_desktop::views::models {

namespace {

// The content is 440 - 2 * 20 = 400 wide. The scroll area and the height measuring in fit() both
// use that width, so wrapped text is measured as it is drawn.
constexpr int kCardWidth = 440;
constexpr int kCardPadding = 20;
constexpr int kWindowMargin = 24;
constexpr int kGap = 16;  // between the blocks of the card

theme::Pair strong() { return theme::strong_text(); }
theme::Pair muted() { return theme::secondary_text(); }
theme::Pair success() { return theme::ok_green(); }
theme::Pair warn() { return {"#C2410C", "#E8804F"}; }
theme::Pair faint() { return theme::hairline(); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Decides which group a check falls in. The prefix test takes in volume ids that check_label_key()
// does not know, while an unknown id without the prefix ends up in the machine group.
bool is_drive_check(const std::string& id) {
  return id.starts_with("volume_") || id == "runtime_profile" || id == "download_eligible";
}

// A row's call to action: the accent look at row size.
ui::Box* row_cta(const QString& id, const QString& text) {
  ui::Box* b = ui::cta(ui::button(id, text, QMargins(14, 6, 14, 6), 11));
  b->font(13, 700);
  return b;
}

// The same place when its action is not available now: a quiet capsule.
ui::Box* pill_muted(const QString& id, const QString& text) {
  ui::Pill* p = ui::pill(text, theme::soft_fill(), muted());
  p->padding(6, 14);
  p->label()->px(13)->weight(600);
  if (!id.isEmpty()) p->setObjectName(id);
  // The fixed policy keeps the capsule at its own size, so a layout with spare room does not
  // stretch it.
  p->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return p;
}

}  // namespace

// ---- derivations -------------------------------------------------------------------

std::string check_label_key(const std::string& id) {
  static const std::pair<const char*, const char*> known[] = {
      {"memory", "models.selfcheck.check_memory"},
      {"volume_space", "models.selfcheck.check_volume_space"},
      {"volume_fs", "models.selfcheck.check_volume_fs"},
      {"volume_not_system", "models.selfcheck.check_volume_not_system"},
      {"runtime_profile", "models.selfcheck.check_runtime_profile"},
      {"download_eligible", "models.selfcheck.check_download_eligible"},
  };
  // A linear scan is enough for this short table. An id that matches nothing falls through to the
  // general label below, so a new check still gets a row.
  for (const auto& [check, key] : known)
    if (id == check) return key;
  return "models.selfcheck.check_other";
}

CheckGroups check_groups(const std::vector<app::SelfCheckItem>& items) {
  CheckGroups out;
  for (const auto& i : items) {
    // The risk acknowledgement is drawn as a switch in the foot from the record's own flag, so a
    // row here would show it twice.
    if (i.id == "risk_ack") continue;
    // Pending is tested first: an item with both pending and ok set is marked Pending, not Ok. The
    // conditional below yields a reference to one of the two vectors, so the row is moved straight
    // into its group.
    CheckRow row{i.id, check_label_key(i.id), i.message, i.pending ? Mark::Pending : i.ok ? Mark::Ok : Mark::Failed};
    (is_drive_check(i.id) ? out.drive : out.machine).push_back(std::move(row));
  }
  return out;
}

// Whatever is not one of the three named statuses becomes the offline tag, and that would include
// "online". The caller therefore has to rule out an online drive first, as drive_rows() does.
std::string status_tag_key(const std::string& status) {
  if (status == "identity_conflict") return "models.selfcheck.vol_st_conflict";
  if (status == "unavailable") return "models.selfcheck.vol_st_unavailable";
  if (status == "read_only") return "models.selfcheck.vol_st_readonly";
  return "models.selfcheck.vol_offline";
}

std::vector<DriveRow> drive_rows(const app::FrontierSelfCheck& c) {
  std::vector<DriveRow> out;
  for (const auto& v : c.volumes) {
    DriveRow r;
    r.id = v.id;
    r.label = v.label;
    r.mount_point = v.mountPoint;
    r.online = v.status == "online";
    // The optional is tested before it is read, so with no drive chosen no row is selected. A
    // chosen drive that has gone offline stays selected and also gets a status tag.
    r.selected = c.selected_volume && *c.selected_volume == v.id;
    r.clickable = r.online && !r.selected;
    if (!r.online) r.tag_key = status_tag_key(v.status);
    out.push_back(std::move(r));
  }
  return out;
}

// The first "memory" item decides and later ones are not looked at. Its pending flag is not
// considered, just ok.
bool memory_ok(const std::vector<app::SelfCheckItem>& items) {
  for (const auto& i : items)
    if (i.id == "memory") return i.ok;
  return false;
}

// The tests run in order of precedence, and a failed one hides those after it: without enough
// memory the choice of drive does not matter yet. The two acknowledgements are the exception,
// since both can be given at once. With memory and drive fine, the risk not accepted and a slow
// drive not accepted, two keys come back; once the risk is accepted, just the slow-drive key is
// left.
std::vector<std::string> reason_keys(const app::FrontierSelfCheck& c) {
  const bool slow_unacked = app::drive_is_slow(c.items) && !c.slow_speed_acknowledged;
  if (!memory_ok(c.items)) return {"models.selfcheck.blocked_memory"};
  if (!c.volume_checks_ok) return {"models.selfcheck.need_volume"};
  if (!c.risk_acknowledged) {
    std::vector<std::string> out{"models.selfcheck.need_ack"};
    if (slow_unacked) out.push_back("models.selfcheck.blocked_slow_speed");
    return out;
  }
  if (slow_unacked) return {"models.selfcheck.blocked_slow_speed"};
  return {};
}

Area register_area(const app::FrontierSelfCheck& c) { return c.volume_busy ? Area::Busy : Area::Button; }

// A running speed test wins over the rest. With a drive chosen, no test running and volume_busy
// set, the result is Muted, so a test cannot be started from here during a drive check.
Area speed_area(const app::FrontierSelfCheck& c) {
  if (c.probing) return Area::Busy;
  if (c.selected_volume && !c.volume_busy) return Area::Button;
  return Area::Muted;
}

// ---- the window --------------------------------------------------------------------

SelfCheckDialog::SelfCheckDialog(app::Desktop& d, QWidget* parent) : PageView(parent), d_(d) {
  card_ = ui::modal_card(this, QStringLiteral("selfcheck-card"), kCardWidth, kCardPadding, kGap, kWindowMargin);
  auto* cl = static_cast<QVBoxLayout*>(card_->layout());
  // The parts are made without a parent; adding them to the card's layout below gives them one,
  // and with it an owner. Their spacing equals the card's, so blocks inside a part stand as far
  // apart as the parts do.
  auto part = [](const char* id) {
    auto* w = new QWidget;
    w->setObjectName(id);
    auto* pl = new QVBoxLayout(w);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(kGap);
    return w;
  };
  // The title and the bottom (switches, reason, buttons) stay in view; the
  // checks and drives between them scroll when the window is short.
  head_ = part("selfcheck-head");
  // The scrolling part paints the shadows of the buttons inside it, so a
  // button scrolled out of view leaves no glow on the card.
  ui::Box* body = ui::vbox(kGap);
  body->setObjectName("selfcheck-body");
  body->shadow_host();
  body_ = body;
  foot_ = part("selfcheck-foot");
  // As tall as its rows, up to the room the window leaves (set on resize).
  auto* scroll = new ui::FitScroll(kCardWidth - 2 * kCardPadding, 100000);
  // The cap of 100000 given above is in effect no limit. It holds until fit() sets the real one.
  scroll->setObjectName("selfcheck-scroll");
  scroll->setWidget(body_);
  scroll_ = scroll;
  cl->addWidget(head_);
  cl->addWidget(scroll_);
  cl->addWidget(foot_);
  // Rows added to a shown window appear only a moment later, and each part
  // lays itself out again then: the room is measured anew after that.
  for (QWidget* part : {head_, body_, foot_}) part->installEventFilter(this);
}

// Watches the three parts without consuming their events: the base class still gets each one.
// Several layout requests in a row lead to a single fit(), because fit_queued_ stays set until the
// zero timer fires.
bool SelfCheckDialog::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::LayoutRequest && !fit_queued_) {
    fit_queued_ = true;
    // The timer is bound to this dialog, so it does not fire once the dialog is gone. The flag is
    // cleared before fit() runs, so a layout request that arises from the fitting can queue
    // another round.
    QTimer::singleShot(0, this, [this] {
      fit_queued_ = false;
      fit();
    });
  }
  return PageView::eventFilter(watched, e);
}

void SelfCheckDialog::fit() {
  // Measures a part at the content width. Activating the layout first brings in rows that were
  // just added. heightForWidth() gives -1 when the height does not depend on the width, and then
  // the size hint is used.
  auto h = [](QWidget* w) {
    if (auto* l = w->layout()) l->activate();
    const int v = w->heightForWidth(kCardWidth - 2 * kCardPadding);
    return v >= 0 ? v : w->sizeHint().height();
  };
  // What is left of the window after both margins, both paddings, the two gaps between three
  // parts, and the head and foot. For a height of 800 with a head of 24 and a foot of 200: 800 -
  // 48 - 40 - 32 - 24 - 200 = 456.
  const int room = height() > 0 ? height() - 2 * kWindowMargin - 2 * kCardPadding - 2 * kGap - h(head_) - h(foot_)
                                 : 100000;
  // The body keeps a cap of at least 120 even when the sum above is smaller or negative, so some
  // rows stay reachable by scrolling.
  static_cast<ui::FitScroll*>(scroll_)->set_cap(std::max(room, 120));
}


void SelfCheckDialog::resizeEvent(QResizeEvent* e) {
  PageView::resizeEvent(e);
  fit();
}

void SelfCheckDialog::sync(const app::Desktop& d) {
  const auto& rec = d.models.frontier_selfcheck;
  if (!rec) return;  // the layer hides itself
  // Everything the card shows, in one text: the card is rebuilt only when it
  // changes (a language or theme switch included).
  const app::FrontierSelfCheck& c = *rec;
  // The separators keep neighbouring fields from running together, and "\x01" stands for an absent
  // value so that it differs from an empty one. Whatever build() comes to show has to go into this
  // key too, or the card goes stale when that value changes.
  std::string key = std::string(i18n::english() ? "en" : "zh") + (theme::LIGHT ? "L" : "D") + '\x1f' + c.model_id +
                    '\x1f' + c.selected_volume.value_or("\x01") + '\x1f' +
                    (c.notice ? c.notice->render() : std::string("\x01")) + '\x1f';
  for (bool f : {c.experimental, c.checks_passed, c.risk_acknowledged, c.volume_checks_ok, c.volume_busy, c.probing,
                 c.slow_speed_acknowledged})
    key += f ? '1' : '0';
  // Each item ends in two signs, ok then pending: "+!" is a finished pass, "-?" a pending item
  // that is not ok.
  for (const auto& i : c.items)
    key += '\x1f' + i.id + '\x1e' + i.message + (i.ok ? "+" : "-") + (i.pending ? "?" : "!");
  for (const auto& v : c.volumes) key += '\x1f' + v.id + '\x1e' + v.label + '\x1e' + v.status + '\x1e' + v.mountPoint;
  if (key == shown_) return;
  shown_ = std::move(key);
  build(c);
}

void SelfCheckDialog::build(const app::FrontierSelfCheck& c) {
  // takeAt() hands over the layout item but not its widget, so both are disposed of here. Hiding
  // takes the old widget off the card at once; deleteLater() keeps it alive until control returns
  // to the event loop, which matters when the rebuild comes from that widget's own click.
  for (QWidget* part : {head_, body_, foot_}) {
    auto* pl = part->layout();
    while (QLayoutItem* it = pl->takeAt(0)) {
      if (QWidget* w = it->widget()) {
        w->hide();
        w->deleteLater();
      }
      delete it;
    }
  }
  auto* cl = body_->layout();
  // The click handlers copy this guarded pointer and test it, so a click after the controller is
  // destroyed does nothing.
  QPointer<app::Desktop> self(&d_);

  auto check_list = [](const std::vector<CheckRow>& rows, const QString& id) {
    ui::Box* list = ui::vbox(12);
    list->setObjectName(id);
    for (const auto& r : rows) {
      ui::Box* row = ui::hbox(8);
      row->setObjectName(qs("check-" + r.id));
      const char* glyph = r.mark == Mark::Pending ? "○" : r.mark == Mark::Ok ? "✓" : "✗";
      theme::Pair color = r.mark == Mark::Pending ? muted() : r.mark == Mark::Ok ? success() : warn();
      auto* mark = ui::label(14, 700, color, ui::Fit::Line)->set_text(QString::fromUtf8(glyph));
      mark->id("check-mark");
      mark->setFixedWidth(16);  // the labels line up whatever the mark
      row->add(mark, 0, Qt::AlignTop);
      ui::Box* text = ui::vbox(2);
      text->add(ui::label(14, 600, strong(), ui::Fit::Wrap)->set_text(ui::say(r.label_key))->id("check-label"));
      if (!r.message.empty())
        text->add(ui::label(12, -1, muted(), ui::Fit::Wrap)->set_text(qs(r.message))->id("check-detail"));
      row->add(text, 1);
      list->add(row);
    }
    return list;
  };

  // Title.
  head_->layout()->addWidget(ui::label(16, 700, strong(), ui::Fit::Wrap)
                    ->set_text(qs(i18n::trf("models.selfcheck.title", {{"m", c.model_id}})))
                    ->id("selfcheck-title"));

  const CheckGroups groups = check_groups(c.items);
  cl->addWidget(check_list(groups.machine, "selfcheck-machine"));

  // Storage: the drives, the register control, the drive checks, the speed test.
  ui::Box* storage = ui::vbox(8);
  storage->setObjectName("selfcheck-storage");
  storage->add(ui::label(12, 700, muted(), ui::Fit::Wrap)->set_text(ui::say("models.selfcheck.preview_title")));
  ui::Box* drives = ui::vbox(8);
  drives->setObjectName("selfcheck-drives");
  const std::vector<DriveRow> rows = drive_rows(c);
  if (rows.empty())
    drives->add(ui::label(14, -1, muted(), ui::Fit::Wrap)->set_text(ui::say("models.selfcheck.vol_empty"))->id("selfcheck-vol-empty"));
  // Selection decides the mark before the online state does: a chosen drive that went offline
  // keeps the filled green mark but has a muted label and a tag.
  for (const auto& r : rows) {
    ui::Box* row = ui::hbox(8);
    const char* glyph = r.selected ? "◉" : "○";
    theme::Pair color = r.selected ? success() : r.online ? muted() : faint();
    auto* mark = ui::label(14, 700, color, ui::Fit::Line)->set_text(QString::fromUtf8(glyph))->id("vol-mark");
    mark->setFixedWidth(16);
    row->add(mark, 0, Qt::AlignVCenter);
    row->add(ui::label(14, 600, r.online ? strong() : muted(), ui::Fit::Line)->set_text(qs(r.label))->id("vol-label"),
             0, Qt::AlignVCenter);
    auto* mount = ui::trunc_cell(qs(r.mount_point));
    mount->px(12)->color(muted())->id("vol-mount");
    row->add(mount, 1, Qt::AlignVCenter);
    if (!r.tag_key.empty())
      row->add(ui::label(12, -1, warn(), ui::Fit::Line)->set_text(ui::say(r.tag_key))->id("vol-tag"), 0,
               Qt::AlignVCenter);
    if (r.clickable) {
      row->id(qs("vol-" + r.id))->clickable();
      // The handler outlives this function, while r belongs to the local list of rows, so the id
      // is copied.
      const std::string id = r.id;
      connect(row, &ui::Box::clicked, this, [self, id] {
        if (self) self->models.select_frontier_volume(id);
      });
    } else {
      row->setObjectName(r.selected ? "vol-selected" : "vol-unavailable");
    }
    drives->add(row);
  }
  if (register_area(c) == Area::Busy) {
    drives->add(pill_muted("selfcheck-checking", ui::say("models.selfcheck.vol_checking")), 0, Qt::AlignLeft);
  } else {
    ui::Box* pick = row_cta("selfcheck-pick-volume", ui::say("models.selfcheck.vol_register"));
    connect(pick, &ui::Box::clicked, this, [self] {
      if (self) self->models.pick_frontier_volume();
    });
    drives->add(pick, 0, Qt::AlignLeft);
  }
  storage->add(drives);
  storage->add(check_list(groups.drive, "selfcheck-drive-checks"));
  // Muted shows the same text as the button but has no click handler, so the control keeps its
  // place and wording while it is unavailable.
  switch (speed_area(c)) {
    case Area::Busy:
      storage->add(pill_muted("selfcheck-probing", ui::say("models.selfcheck.probing_speed")), 0, Qt::AlignLeft);
      break;
    case Area::Button: {
      ui::Box* probe = row_cta("selfcheck-speed-probe", ui::say("models.selfcheck.probe_speed"));
      connect(probe, &ui::Box::clicked, this, [self] {
        if (self) self->models.probe_disk_speed();
      });
      storage->add(probe, 0, Qt::AlignLeft);
      break;
    }
    case Area::Muted:
      storage->add(pill_muted("selfcheck-speed-muted", ui::say("models.selfcheck.probe_speed")), 0, Qt::AlignLeft);
      break;
  }
  storage->add(ui::label(12, -1, muted(), ui::Fit::Wrap)->set_text(ui::say("models.selfcheck.preview_note")));
  cl->addWidget(storage);

  // From the notice on, the bottom stays in view.
  cl = foot_->layout();
  if (c.notice)
    cl->addWidget(ui::label(12, -1, warn(), ui::Fit::Wrap)->set_text(qs(c.notice->render()))->id("selfcheck-notice"));

  // The switches show the record's flags; a click flips the stored flag and the
  // rebuild that follows shows it.
  auto switch_row = [this](const QString& id, const QString& text, theme::Pair color, bool on,
                           std::function<void()> flip) {
    ui::Box* row = ui::hbox(8);
    row->setObjectName(id + "-row");
    row->add(ui::label(14, -1, color, ui::Fit::Wrap)->set_text(text), 1, Qt::AlignVCenter);
    auto* sw = new ui::Switch;
    sw->setObjectName(id);
    sw->setChecked(on);
    // A click flips the switch by itself, so it is first set back to the value it was built with.
    // If the controller leaves the flag alone, the key does not change, no rebuild follows and the
    // switch still tells the truth.
    connect(sw, &ui::Switch::clicked, this, [sw, on, flip] {
      sw->setChecked(on);
      flip();
    });
    row->add(sw, 0, Qt::AlignVCenter);
    return row;
  };
  cl->addWidget(switch_row("selfcheck-risk-ack",
                           ui::say(c.experimental ? "models.selfcheck.risk_desc" : "models.selfcheck.risk_desc_stable"),
                           strong(), c.risk_acknowledged, [self] {
                             if (self) self->models.toggle_selfcheck_risk();
                           }));
  // Uses the same drive_is_slow() test as reason_keys(), so the slow-drive reason does not appear
  // without the switch that clears it.
  if (app::drive_is_slow(c.items))
    cl->addWidget(switch_row("selfcheck-slow-speed-ack", ui::say("models.selfcheck.slow_speed_ack"), warn(),
                             c.slow_speed_acknowledged, [self] {
                               if (self) self->models.toggle_selfcheck_slow();
                             }));

  // The reason the download waits, the download element and Cancel.
  ui::Box* bottom = ui::vbox(8);
  QStringList lines;
  for (const auto& k : reason_keys(c)) lines << ui::say(k);
  if (!lines.isEmpty())
    bottom->add(ui::label(12, -1, warn(), ui::Fit::Wrap)->set_text(lines.join('\n'))->id("selfcheck-reason"));
  ui::Box* footer = ui::hbox(12);
  footer->setObjectName("selfcheck-footer");
  // The controller's rule decides here, not the list of reasons, so the muted form can stand
  // without a reason line above it.
  if (app::self_check_allows_download(c)) {
    ui::Box* dl = row_cta("selfcheck-download", ui::say("models.selfcheck.btn_download"));
    connect(dl, &ui::Box::clicked, this, [self] {
      if (self) self->models.confirm_selfcheck_download();
    });
    footer->add(dl, 0, Qt::AlignVCenter);
  } else {
    footer->add(pill_muted("selfcheck-download-muted", ui::say("models.selfcheck.btn_download")), 0, Qt::AlignVCenter);
  }
  ui::Box* cancel = ui::button("selfcheck-cancel", ui::say("models.selfcheck.btn_cancel"), QMargins(16, 8, 16, 8), 11);
  // Starts from the button's present look and changes some fields, so the others, such as the
  // corner radius, stay as ui::button() set them.
  ui::Look look = cancel->look();
  look.background = theme::surface();
  look.border = faint();
  look.border_width = QMargins(1, 1, 1, 1);
  look.text = muted();
  look.hover.border = warn();
  look.hover.text = warn();
  cancel->set_look(look);
  cancel->font(14, 700);
  connect(cancel, &ui::Box::clicked, this, [self] {
    if (self) self->models.close_selfcheck();
  });
  footer->add(cancel, 0, Qt::AlignVCenter);
  footer->add_stretch();
  bottom->add(footer);
  cl->addWidget(bottom);

  // The head and foot may have changed height, for example when the slow-drive switch appears, and
  // no resize event reports that.
  fit();
}

}  // namespace tavorin_desktop::views::models
