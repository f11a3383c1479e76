#pragma once
// The navigation column on the left of the main window: brand row, two groups
// of entries, and the account footer at the bottom.
#include <QString>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/src/app/page.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::sidebar {

// One navigation entry.
struct NavItem {
  const char* badge;  // text key of a badge after the label, or null
  const char* key;    // text key of the label; also the entry's element id
  const char* icon;   // icon name in the assets
  app::Page page;     // what a click shows
};

extern const std::array<NavItem, 4> MAIN_ITEMS;
extern const std::array<NavItem, 2> AUX_ITEMS;

// The page whose entry is highlighted: every capability page counts as the
// capabilities overview.
app::Page active_page(app::Page shown);

// What the account footer shows.
struct Footer {
  QString avatar;
  QString line1;
  QString line2;  // empty: no second line
};

// The signed-in account as the footer needs it.
struct Account {
  std::string email;
  bool has_details = false;  // the account service supplied its details (e.g. the balance)
};

// Footer content for no account (signed out, or no status yet) or an account.
Footer footer_content(const std::optional<Account>& account);

// The hover style of inactive entries.
ui::Hover nav_hover_style();

// One entry widget; emits clicked.
class NavEntry : public ui::Box {
  Q_OBJECT
 public:
  NavEntry(const NavItem& item, QWidget* parent = nullptr);
  const NavItem& item() const { return item_; }
  void set_active(bool on);
  bool active() const { return active_; }
  // Looks its texts up again (language switch).
  void retranslate();

 private:
  NavItem item_;
  bool active_ = false;
  ui::Text* label_;
  ui::Pill* badge_ = nullptr;
};

// Builds one entry per item, in order.
std::vector<NavEntry*> nav_items(std::span<const NavItem> items, app::Page active);

// The column.
class Sidebar : public ui::Box {
  Q_OBJECT
 public:
  explicit Sidebar(QWidget* parent = nullptr);

  // Highlights the entry of `shown`, fills the footer, looks up every text.
  void sync(app::Page shown, const std::optional<Account>& account);

  const std::vector<NavEntry*>& entries() const { return entries_; }
  NavEntry* entry(const QString& key) const;
  ui::Box* footer() const { return footer_; }

 signals:
  void navigate(app::Page page);

 private:
  std::vector<NavEntry*> entries_;
  ui::Text* brand_name_;
  ui::Text* tagline_;
  ui::Text* group_label_;
  ui::Box* footer_;
  ui::Box* avatar_;
  ui::Text* avatar_text_;
  ui::Text* line1_;
  ui::Text* line2_;
  Footer footer_shown_;
};

}  // namespace tavorin_desktop::sidebar
