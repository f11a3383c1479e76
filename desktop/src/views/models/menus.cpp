/*
 * Gives model rows a "⋯" button and shows a popup menu for it. The factory functions at the end
 * wrap a plan function, the row's model and fresh facts from the stores into an anchor. The store
 * holds which menu is open, by key; the anchor compares that with its own key on each change
 * signal, builds a panel from the plan, replaces it when the plan's text differs, and places it
 * beside the trigger. Entries act by calling the stores.
 */
#include "desktop/src/views/models/menus.h"

#include <QEvent>
#include <QTimer>

#include "desktop/src/app/view.h"
#include "desktop/src/rules/i18n.h"

namespace tavorin_desktop::views::models {

using models_menu::Act;
using models_menu::Item;
using models_menu::Kind;
using models_menu::Plan;
using models_menu::Tone;
using ui::say;

namespace {

constexpr int kMenuWidth = 230;
constexpr int kDrop = 40;  // the panel's edge from the container's top (down) or bottom (up)

theme::Pair destructive() { return {"#C2410C", "#E8804F"}; }
QString sq(const std::string& s) { return QString::fromStdString(s); }

// Everything a plan shows, as a text.
std::string plan_text(const Plan& p) {
  // Two plans with equal text can share one panel. The items carry label keys and not translated
  // words, so the language is added as a letter. The control characters separate items and fields.
  std::string out = p.key + (p.upward ? "^" : "v") + (i18n::english() ? "e" : "z");
  for (const Item& it : p.items)
    out += '\x1f' + it.id + '\x1e' + it.label_key + char('a' + int(it.act)) + char('a' + int(it.tone)) + it.ref +
           (it.paired ? 'p' : '-') + (it.mark ? 'm' : '-');
  return out;
}

ui::Box* entry_box(const QString& id) {
  ui::Box* b = ui::hbox(8);
  if (!id.isEmpty()) b->id(id);
  b->padding(8, 12)->radius(8)->font(14);
  return b;
}

}  // namespace

models_menu::Facts menu_facts(const app::Desktop& desk, data::Domain d) {
  const app::ModelsState& m = desk.models;
  models_menu::Facts f;
  f.current = m.model_for(d);
  f.switching = m.switching_model.has_value();
  f.removing = m.removing_model_id;
  f.remove_confirm = m.model_remove_confirm;
  f.cap_picker = m.cap_picker_open;
  // Points into the store and copies nothing, so the facts are for immediate use and must not be
  // kept beyond the catalog.
  f.catalog = &m.catalog;
  f.models_dir = desk.settings.models_dir_effective;
  return f;
}

// ---- the container ----------------------------------------------------------------------

MenuAnchor::MenuAnchor(app::Desktop& d, data::Domain domain, Kind kind, PlanFn plan)
    : d_(d), domain_(domain), kind_(kind), plan_(std::move(plan)) {
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // This first plan is needed only for the key and the trigger's id. The key stays the same from
  // here on, while sync asks for a new plan each time the menu is open.
  const Plan p = plan_(d_);
  key_ = p.key;
  ui::Box* trigger = ui::button(sq(p.trigger_id), QStringLiteral("⋯"), QMargins(12, 8, 12, 8), 11);
  trigger->background(theme::surface())->border(theme::hairline())->font(14, 700);
  trigger->text_color(theme::secondary_text());
  ui::Hover h;
  h.text = theme::accent();
  trigger->hover(h);
  const std::string key = key_;
  // The click only changes the open key in the store. Building and removing the panel is left to
  // sync.
  connect(trigger, &ui::Box::clicked, this, [this, key] { d_.models.toggle_model_popup(key); });
  add(trigger, 0, Qt::AlignVCenter);
  connect(&d_, &app::Desktop::changed, this, &MenuAnchor::sync);
  // A row built again while its menu is open shows the panel once it is laid out.
  QTimer::singleShot(0, this, &MenuAnchor::sync);
}

// The panel is a child of the popup host or the window, not of this widget, so Qt would not delete
// it along with the row. Deleting a null pointer does nothing.
MenuAnchor::~MenuAnchor() { delete panel_.data(); }

void MenuAnchor::hideEvent(QHideEvent* e) {
  // With another parent the panel would stay on screen when the row is hidden. It is only hidden
  // here; the next sync sees that the row is not visible and removes it.
  if (panel_) panel_->hide();
  ui::Box::hideEvent(e);
}

void MenuAnchor::moveEvent(QMoveEvent* e) {
  ui::Box::moveEvent(e);
  // The row was laid out again: the panel follows the trigger.
  if (panel_ && panel_->isVisible()) place();
}

bool MenuAnchor::eventFilter(QObject* watched, QEvent* e) {
  // When the popup host changes size, the trigger may have moved within it, so the panel is placed
  // again. The event is passed on and not consumed.
  if (e->type() == QEvent::Resize && panel_ && panel_->isVisible()) place();
  return ui::Box::eventFilter(watched, e);
}

void MenuAnchor::sync() {
  const bool open = d_.account.signed_in && d_.models.model_menu_open == key_ && isVisible();
  if (!open) {
    if (panel_) {
      panel_->hide();
      // Deferred, because sync can run from inside a click on one of the panel's own entries, and
      // deleting the panel at once would destroy the sender while its signal is being delivered.
      panel_->deleteLater();
      panel_ = nullptr;
    }
    shown_.clear();
    return;
  }
  const Plan p = plan_(d_);
  upward_ = p.upward;
  const std::string text = plan_text(p);
  // An unchanged plan keeps its panel, so a change elsewhere in the application does not rebuild
  // the open menu; it is only placed again.
  if (!panel_ || text != shown_) {
    if (panel_) {
      panel_->hide();
      panel_->deleteLater();
    }
    panel_ = build(p);
    shown_ = text;
    if (app::PopupHost* root = app::PopupHost::of(this)) {
      root->show_popup(panel_);
      // Installing the same filter again on a later rebuild does not double it, as Qt keeps one
      // entry per filter object.
      root->installEventFilter(this);
    } else {
      panel_->setParent(window());
    }
  }
  place();
}

void MenuAnchor::place() {
  if (!panel_) return;
  QWidget* parent = panel_->parentWidget();
  if (!parent) return;
  // The size must be settled first, since both coordinates below depend on it. mapTo also requires
  // the panel's parent to be an ancestor of this widget.
  panel_->adjustSize();
  const QRect mine(mapTo(parent, QPoint(0, 0)), size());
  // Lines up the right edges. QRect::right() is the last pixel inside, hence the + 1: a trigger at
  // x = 600 and 44 px wide gives 644, and the 230 px panel starts at 414.
  const int x = mine.right() + 1 - panel_->width();
  // For a trigger 36 px high with its top at 500, a downward panel starts at 540. An upward one
  // 200 px high starts at 536 - 40 - 200 = 296 and ends 40 px above the trigger's bottom edge.
  const int y = upward_ ? mine.bottom() + 1 - kDrop - panel_->height() : mine.top() + kDrop;
  panel_->move(x, y);
  panel_->show();
  panel_->raise();
}

ui::Box* MenuAnchor::build(const Plan& p) {
  ui::Box* frame = ui::vbox(1);
  frame->id(sq("menu-" + p.key));
  frame->setFixedWidth(kMenuWidth);
  frame->padding(8, 8)->radius(12)->background(theme::surface())->border(theme::hairline());
  frame->shadow(ui::Shadow{theme::Pair("#1E1C281F", "#0806108A"), QPointF(0, 8), 28, 0});
  // Clicks inside the panel never reach the dismiss layer beneath it.
  frame->setAttribute(Qt::WA_NoMousePropagation);

  // The handlers capture these locals and neither the plan nor the anchor, so the application
  // object is the one thing they need to outlive them.
  app::Desktop& d = d_;
  const data::Domain domain = domain_;
  const Kind kind = kind_;
  const std::string title = p.title;
  const std::string category = p.category;
  auto action = [&d, domain, kind, title, category](const Item& it) -> std::function<void()> {
    const std::string ref = it.ref;
    switch (it.act) {
      case Act::None: return {};
      case Act::SetDefault: return [&d, domain, ref] { d.models.set_capability_model(domain, ref); };
      case Act::Bench: return [&d, ref] { d.models.menu_start_bench(ref); };
      case Act::Params: return [&d, ref, title, category] { d.params.open_model_params(ref, title, category); };
      // Both entries toggle the same picker: one opens it from the menu, the other leads back.
      case Act::CapEdit:
      case Act::Back: return [&d, ref] { d.models.toggle_imported_cap_picker(ref); };
      case Act::OpenFolder: return [&d, ref] { d.models.menu_reveal(ref); };
      case Act::Remove: return [&d, ref] { d.models.arm_remove(ref); };
      case Act::CancelRemove: return [&d] { d.models.cancel_remove(); };
      case Act::ConfirmRemove:
        // A tuned model is deleted through the fine-tuning store, the other three kinds through
        // the model store.
        switch (kind) {
          case Kind::Catalog:
          case Kind::Orphan:
          case Kind::Imported: return [&d, ref] { d.models.confirm_remove_model(ref); };
          case Kind::Tuned: return [&d, ref] { d.finetune.ft_confirm_delete(ref); };
        }
        return {};
      case Act::SetCapability: return {};  // wired below: it needs the model's file
    }
    return {};
  };

  ui::Box* pair_row = nullptr;
  for (const Item& it : p.items) {
    std::function<void()> click = action(it);
    if (it.act == Act::SetCapability) {
      // The engine knows an imported model by its file; the row's capability
      // (not the chosen one) is where a refusal is shown.
      const std::string file = d_.models.cap_picker_open.value_or("");
      const std::string name = it.ref;
      click = [&d, domain, file, name] { d.models.set_imported_capability(domain, file, name); };
    }
    if (it.paired) {
      // Neighbouring paired items share one row, created with the first of them. The next unpaired
      // item closes it with a stretch that keeps the pair on the left.
      if (!pair_row) {
        pair_row = ui::hbox(12);
        pair_row->padding(8, 12);
        frame->add(pair_row);
      }
      ui::Box* b = ui::hbox(0);
      b->id(sq(it.id));
      const bool yes = it.act == Act::ConfirmRemove;
      b->font(14, yes ? 700 : -1)->text_color(yes ? destructive() : theme::secondary_text())->clickable();
      if (!yes) b->hover(ui::hover_strong_text());
      b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      b->add(new ui::Text(say(it.label_key)));
      connect(b, &ui::Box::clicked, b, click);
      pair_row->add(b, 0, Qt::AlignVCenter);
      continue;
    }
    if (pair_row) {
      pair_row->add_stretch();
      pair_row = nullptr;
    }
    ui::Box* b = entry_box(sq(it.id));
    // An item without an action is a plain line of text, with no hover and no click.
    if (it.act == Act::None) {
      b->text_color(theme::secondary_text());
    } else {
      switch (it.tone) {
        case Tone::Destructive: b->text_color(destructive()); break;
        case Tone::Muted: b->text_color(theme::secondary_text()); break;
        case Tone::Current: b->text_color(theme::primary()); break;
        case Tone::Normal: b->text_color(theme::strong_text()); break;
      }
      ui::Hover h = ui::hover_soft_fill();
      if (it.act == Act::Back) h.text = theme::strong_text();
      b->hover(h)->clickable();
      connect(b, &ui::Box::clicked, b, click);
    }
    b->add(new ui::Text(say(it.label_key)), 0, Qt::AlignVCenter);
    if (it.act == Act::SetCapability) {
      b->add_stretch();
      if (it.mark) {
        ui::Text* mark = ui::label(12, -1, theme::primary(), ui::Fit::Line);
        mark->set_text(QStringLiteral("✓"));
        b->add(mark, 0, Qt::AlignVCenter);
      }
    }
    frame->add(b);
  }
  // Closes a pair that ends the list, since no later item did so in the loop.
  if (pair_row) pair_row->add_stretch();
  return frame;
}

// ---- the four menus -------------------------------------------------------------------------

QWidget* more_menu(std::string_view placement, data::Domain d, app::Desktop& desk, const data::CatalogModel& m) {
  // A model that is not installed has no menu, so callers must be ready for a null pointer.
  if (!desk.models.installed_ids.count(m.id)) return nullptr;
  // The view may refer to text that is gone by the time the plan runs, so the lambda keeps an
  // owned string.
  const std::string where(placement);
  return new MenuAnchor(desk, d, Kind::Catalog, [where, d, m](const app::Desktop& dd) {
    return models_menu::catalog_plan(where, d, m, menu_facts(dd, d));
  });
}

// The model is copied when the row is built, while the facts are read again on each run of the
// plan. This holds for the other menus too.
QWidget* ft_more_menu(data::Domain d, app::Desktop& desk, const data::FtModel& m) {
  return new MenuAnchor(desk, d, Kind::Tuned, [d, m](const app::Desktop& dd) {
    return models_menu::tuned_plan(d, m, menu_facts(dd, d));
  });
}

QWidget* imported_more_menu(data::Domain d, app::Desktop& desk, const data::ImportedModel& m) {
  return new MenuAnchor(desk, d, Kind::Imported, [d, m](const app::Desktop& dd) {
    return models_menu::imported_plan(d, m, menu_facts(dd, d));
  });
}

QWidget* orphan_more_menu(app::Desktop& desk, const data::CatalogModel& m) {
  // The folder's row belongs to no capability; chat stands in for the facts.
  return new MenuAnchor(desk, data::Domain::Chat, Kind::Orphan, [m](const app::Desktop& dd) {
    return models_menu::orphan_plan(m, menu_facts(dd, data::Domain::Chat));
  });
}

}  // namespace tavorin_desktop::views::models
