#pragma once
// The parameter dialog of one model: the engine's per-model generation
// parameters (read, set one, reset one or all, save the edited ones), the
// thinking switch, and for a transcription model the desktop's own per-model
// options with the shared hot-word text. The engine owns the parameter
// values; the dialog keeps its last listing and the inputs the user edits.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/src/error.h"
#include "desktop/src/app/feature.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/model_records.h"
#include "desktop/src/ui/model.h"

namespace tavorin_desktop::app {

// One editable engine parameter: its engine key and the text key of its label.
struct ParamSpec {
  std::string_view key;
  std::string_view label_key;
};

// The parameters a model category offers, in the order shown; none for a
// category outside the table (compared as exact text).
std::span<const ParamSpec> param_specs(std::string_view category);
// Whether the category has the engine's thinking switch.
bool offers_thinking(std::string_view category);

// One change a save sends: set the key to the value, or reset it (none).
using ParamChange = std::pair<std::string, std::optional<std::string>>;
// The changes of a save: for each (key, typed text) in order, the text trimmed
// of white space against the first listed value of that key (empty when the
// engine lists none); equal texts give nothing, an emptied input a reset.
std::vector<ParamChange> param_changes(const std::vector<std::pair<std::string, std::string>>& typed,
                                       const std::vector<data::ParamRow>& rows);

// Why a typed value does not fit its parameter (a text key: a whole number,
// a number in range), or none when it fits or the key has no rule. Numbers
// are read without the user's locale.
std::optional<std::string_view> param_value_problem(std::string_view key, std::string_view value);

// The open dialog. Results are matched against `model_id`.
struct ModelParamsPanel {
  std::string model_id;
  std::string label;
  std::vector<data::ParamRow> rows;  // the engine's last listing
  // One single-line input per spec, in spec order, keyed by the engine key.
  std::vector<std::pair<std::string, std::unique_ptr<ui::TextModel>>> inputs;
  std::optional<i18n::Msg> error;  // kept by its text's key
  // A typed value the save refused before it reached the engine (the typed
  // text stays in its input): its engine key, the text key of the problem
  // and the value as typed.
  struct Invalid {
    std::string key;
    std::string problem;
    std::string value;
  };
  std::optional<Invalid> invalid;
  std::span<const ParamSpec> specs;
  std::unique_ptr<ui::TextModel> hotwords_input;  // the shared hot words, 2 to 6 lines
  bool thinking = false;
  bool is_asr = false;
  bool busy = true;  // a load or a write of this dialog runs
  bool saved = false;
  std::optional<bool> pending_wts;
  std::optional<bool> pending_diar;
  std::optional<bool> pending_punc;
  std::optional<bool> pending_bias;
  // Raised by every open, so a view builds its inputs again only for a new dialog.
  uint64_t open_seq = 0;

  // The first listed row of `key`, or null.
  const data::ParamRow* row(std::string_view key) const;
  ui::TextModel* input(std::string_view key) const;
};

// The four transcription switches of the dialog.
enum class AsrSwitch : uint8_t { WordTimestamps, Diarization, Punctuation, Biasing };

class ParamsState : public Feature {
 public:
  using Feature::Feature;

  std::optional<ModelParamsPanel> model_params;
  uint64_t open_count = 0;

  // Closes the open per-model menu and opens the dialog for the model (an
  // open one is replaced), then loads its listing.
  void open_model_params(const std::string& model_id, const std::string& label, const std::string& category);
  void model_params_refresh();
  // The save button: the pending switches and hot words into the
  // preferences, then the edited values to the engine, then a reload.
  void model_params_apply();
  // Sets one key at once, or resets it when the value is none.
  void model_params_set_one(const std::string& key, std::optional<std::string> value);
  void model_params_reset_all();
  void close_model_params();
  // A transcription pill: the clicked value is pending unless it is the one
  // in effect.
  void set_pending_switch(AsrSwitch which, const std::string& model_id, bool value);
  // The value the preferences give a switch now (pending ones aside).
  bool switch_in_effect(AsrSwitch which, const std::string& model_id) const;

  // The appliers; a result for another model or a closed dialog is dropped.
  void apply_show(const std::string& model_id, quorvex::Result<std::vector<data::ParamRow>> result);
  void fill_inputs(const std::string& model_id);
  void apply_save_result(const std::string& model_id, std::optional<std::string> first_error,
                         quorvex::Result<std::vector<data::ParamRow>> result);
  // Ends the busy state after a task failed unexpectedly.
  void task_failed(const std::string& model_id);

 private:
  bool current(const std::string& model_id) const { return model_params && model_params->model_id == model_id; }
  void start_write();
};

}  // namespace tavorin_desktop::app
