#pragma once
// The integrations page: the local engine's two endpoints for other AI tools
// (an OpenAI-style one and an Anthropic-style one), the API key those tools
// must send (masked unless revealed, with a note saying whether it is the
// default key or the user's own, and one action to generate a key or go back
// to the default), copy buttons for all three, the notice a key change left
// and a closing hint.
//
// The page keeps no state of its own: `sync` shows the fields as they are and
// the clicks are reported as signals for the controller.
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/src/app/view.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::views::integrations {

// "http://localhost:<port>/v1" and "http://localhost:<port>" (no path).
std::string openai_address(uint16_t port);
std::string anthropic_address(uint16_t port);

// The key as the page shows it while not revealed, counted in Unicode scalar
// values: more than 8 give the first 4, eight "•" and the last 4; 1 to 8 give
// max(n, 4) dots; an empty key stays empty.
QString mask_key(std::string_view key);

// The key the engine client presents when none is configured.
std::string default_key();

// The controller's fields that the page shows.
struct Fields {
  uint16_t port = 0;
  std::optional<std::string> configured_key;  // none: the default key is in use
  std::string default_key;
  bool busy = false;
  bool revealed = false;
  std::optional<std::string> msg;
  std::optional<std::string> copied;  // element id of the last copy

  const std::string& key_in_use() const { return configured_key ? *configured_key : default_key; }
};

Fields fields_of(const app::Desktop& d);

// Which action the key row offers.
enum class KeyAction { Working, Generate, Restore };
KeyAction key_action(const Fields& f);

class IntegrationsView : public ui::Box {
  Q_OBJECT
 public:
  explicit IntegrationsView(QWidget* parent = nullptr);

  void sync(const Fields& f);

  // What is shown (for tests).
  QString address_shown(const QString& id) const;
  QString key_shown() const;
  QString key_note_shown() const;
  QString copy_label(const QString& id) const;
  bool copied_look(const QString& id) const;
  bool banner_shown() const;

 signals:
  // `text` is what goes to the clipboard, `id` the button's element id.
  void copy_clicked(const QString& id, const QString& text);
  void reveal_clicked();
  void generate_clicked();
  void restore_clicked();
  void dismiss_clicked();

 private:
  struct Row {
    ui::Text* label = nullptr;
    ui::Text* value = nullptr;
    ui::Text* note = nullptr;
    ui::Box* copy = nullptr;
    QString text;  // what the copy button puts on the clipboard
  };
  Row endpoint_row(ui::Box* column, const QString& id);
  void set_copy(Row& row, const QString& id, const QString& text, const Fields& f);

  ui::PageHead* head_;
  ui::Text* section_;
  Row openai_;
  Row anthropic_;
  Row key_;
  ui::Box* reveal_;
  ui::Text* working_;
  ui::Box* generate_;
  ui::Box* restore_;
  ui::Slot* banner_;
  ui::Text* hint_;
};

// The page as the root view shows it.
class IntegrationsPage : public app::PageView {
  Q_OBJECT
 public:
  explicit IntegrationsPage(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d) override;
  IntegrationsView* view() const { return view_; }

 private:
  QPointer<app::Desktop> d_;
  IntegrationsView* view_;
};

}  // namespace tavorin_desktop::views::integrations
