#pragma once
// The "⋯" menus of the models page's rows. Each is a small container holding
// the trigger; while the controller says its menu is open, its panel floats
// above the window (over the layer that closes menus on an outside click),
// right-aligned with the trigger, opening down or up. What a menu holds is
// models_menu's plan, read anew whenever the controller changes; the menus
// keep no state of their own.
#include <QPointer>

#include <functional>
#include <string>
#include <string_view>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/models_menu.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::views::models {

// What the plans read from the controller for a row of `d`.
models_menu::Facts menu_facts(const app::Desktop& desk, data::Domain d);

// Null (no "⋯" at all) when the model is not installed.
QWidget* more_menu(std::string_view placement, data::Domain d, app::Desktop& desk, const data::CatalogModel& m);
QWidget* ft_more_menu(data::Domain d, app::Desktop& desk, const data::FtModel& m);
QWidget* imported_more_menu(data::Domain d, app::Desktop& desk, const data::ImportedModel& m);
QWidget* orphan_more_menu(app::Desktop& desk, const data::CatalogModel& m);

// The container of one menu.
class MenuAnchor : public ui::Box {
  Q_OBJECT
 public:
  using PlanFn = std::function<models_menu::Plan(const app::Desktop&)>;
  MenuAnchor(app::Desktop& d, data::Domain domain, models_menu::Kind kind, PlanFn plan);
  ~MenuAnchor() override;
  // Shows, rebuilds or hides the panel after the controller changed.
  void sync();
  ui::Box* panel() const { return panel_; }

 protected:
  void hideEvent(QHideEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void place();
  ui::Box* build(const models_menu::Plan& plan);

  app::Desktop& d_;
  data::Domain domain_;
  models_menu::Kind kind_;
  PlanFn plan_;
  std::string key_;
  bool upward_ = false;
  QPointer<ui::Box> panel_;
  std::string shown_;  // what the panel shows, to build it again only on a change
};

}  // namespace tavorin_desktop::views::models
