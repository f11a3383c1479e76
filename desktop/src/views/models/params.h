#pragma once
// The parameter dialog of one model, over the whole window: a backdrop that
// swallows clicks and a card with the title, "Loading…" or the rows (the
// thinking switch, one input per engine parameter with its source tag and
// reset link, the transcription switches with the aligner hint and the
// hot-word box), the error line and the footer with "Reset all" and Save.
// It keeps nothing: every sync reads the controller's record. Its inputs are
// built once per opened dialog, so they keep their text and focus.
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/app/view.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::views::models::params {

// ---- derivations ------------------------------------------------------------------

// The source tag of a listed row: its text key and colour word ("user",
// "factory" or "builtin" for any other source).
struct SourceTag {
  std::string label_key;
  std::string tone;
};
SourceTag source_tag(const std::string& src);
// The active thinking pill for the listed value: "on" only for exactly
// "true", "off" only for exactly "false", "def" otherwise (no row included).
std::string thinking_active(const std::optional<std::string>& value);
// The Save button's text key.
std::string save_label_key(bool busy, bool saved);
// The aligner hint under the word-timestamps row while they are in effect:
// none, or (text, warning colour).
struct Hint {
  std::string text;
  bool warning = false;
};
std::optional<Hint> aligner_hint(const app::Desktop& d, const std::string& model_id);
// Which transcription rows show for the model: word timestamps, diarization,
// punctuation, biasing (the catalog's flags, matched ignoring ASCII case).
struct AsrRows {
  bool wts = false, diar = false, punc = false, bias = false;
};
AsrRows asr_rows(const app::Desktop& d, const std::string& model_id);

// ---- the dialog --------------------------------------------------------------------

class ParamsDialog : public app::PageView {
  Q_OBJECT
 public:
  explicit ParamsDialog(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d) override;
  ui::Box* card() const { return card_; }

 private:
  void build_body(const app::Desktop& d);

  app::Desktop& d_;
  ui::Box* card_;
  ui::Text* title_;
  ui::Text* subtitle_;
  ui::Text* loading_;
  ui::Box* body_;
  ui::Text* invalid_;
  ui::Text* error_;
  ui::Box* footer_;
  ui::Text* reset_all_;
  ui::Box* save_;
  // Rebuilt per opened dialog and language.
  std::string body_key_;
  ui::Slot* think_ = nullptr;
  std::vector<std::pair<std::string, ui::Text*>> tags_;  // engine key -> its source tag
  std::vector<std::pair<std::string, ui::Text*>> labels_;
  ui::Slot* asr_ = nullptr;
  ui::Text* bias_hint_ = nullptr;
  ui::Box* hot_box_ = nullptr;
};

}  // namespace tavorin_desktop::views::models::params
