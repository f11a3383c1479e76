/*
 * Carries edits of one model's engine parameters from a dialog to the engine and back. The public
 * methods run on the UI thread: a write first marks the panel busy, then a detached coroutine does
 * the blocking engine calls in the background and returns with a fresh listing. Results are
 * applied in a fixed order, rows first and inputs second, since the inputs are filled from the
 * rows. The panel may be closed or replaced meanwhile, so the appliers look it up again by model
 * id. The transcription switches and hot words go to the desktop settings instead.
 */
#include "desktop/src/app/params.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/src/utf8.h"
#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/engine/catalog.h"
#include "desktop/src/rules/asr_options.h"

namespace tavorin_desktop::app {

namespace utf8 = quorvex_common::utf8;

namespace {

constexpr ParamSpec kNCtx{"n-ctx", "models.params.n_ctx"};
constexpr ParamSpec kMaxOutput{"max-output-tokens", "models.params.max_output"};
// These tables need static storage: param_specs hands out spans over them, and an open panel keeps
// its span for as long as it lives.
constexpr std::array<ParamSpec, 1> kEmbedSpecs{kNCtx};
constexpr std::array<ParamSpec, 2> kMediaSpecs{kNCtx, kMaxOutput};
constexpr std::array<ParamSpec, 6> kGenerativeSpecs{
    ParamSpec{"temperature", "models.params.temperature"}, ParamSpec{"top-p", "models.params.top_p"},
    ParamSpec{"top-k", "models.params.top_k"},             ParamSpec{"repeat-penalty", "models.params.repeat_penalty"},
    kNCtx,                                                 kMaxOutput};

// Decides both the six-parameter table and the thinking switch, so a category added here gains the
// two together.
bool generative(std::string_view c) { return c == "chat" || c == "translate" || c == "code_agent"; }

std::string trimmed(const QString& text) { return std::string(utf8::trim(text.toStdString())); }

using Rows = quorvex::Result<std::vector<data::ParamRow>>;

// The background work of one operation: its writes, then the reload. A failed
// single write returns its text and skips the reload.
Rows set_one_work(std::string model, std::string key, std::optional<std::string> value) {
  const std::optional<std::string> err =
      value ? serve::model_param_set(model, key, *value) : serve::model_param_reset(model, key);
  if (err) return quorvex::Error(*err);
  return serve::model_params_show(model);
}

Rows reset_all_work(std::string model) {
  if (auto err = serve::model_param_reset(model, std::nullopt)) return quorvex::Error(*err);
  return serve::model_params_show(model);
}

// The rows begin as an error with no text only to have a value; save_work overwrites them on every
// path, also after a failed write.
struct SaveOutcome {
  std::optional<std::string> first_error;
  Rows rows = quorvex::Error(std::string());
};

// Changes go out one by one and are not rolled back. With three changes where the second fails,
// the first stays written, the third is never sent, and the listing is still read so the dialog
// can show that mixed state.
SaveOutcome save_work(std::string model, std::vector<ParamChange> changes) {
  SaveOutcome out;
  for (const auto& [key, value] : changes) {
    const std::optional<std::string> err =
        value ? serve::model_param_set(model, key, *value) : serve::model_param_reset(model, key);
    if (err) {
      // The rest is not sent: the reload shows what the engine holds now.
      out.first_error = key + ": " + *err;
      break;
    }
  }
  out.rows = serve::model_params_show(model);
  return out;
}

QCoro::Task<> run_params_load(QPointer<Desktop> self, std::string model) {
  Rows rows = co_await background(&serve::model_params_show, model);
  // The window's controller can be destroyed while the work runs; the guarded pointer is then null
  // and nothing of it may be touched. The other coroutines below check it for the same reason.
  if (!self) co_return;
  self->params.apply_show(model, std::move(rows));
  self->params.fill_inputs(model);
  self->notify();
}

QCoro::Task<> run_set_one(QPointer<Desktop> self, std::string model, std::string key,
                          std::optional<std::string> value) {
  Rows rows = co_await background(&set_one_work, model, key, value);
  if (!self) co_return;
  self->params.apply_show(model, std::move(rows));
  self->params.fill_inputs(model);
  self->notify();
}

QCoro::Task<> run_reset_all(QPointer<Desktop> self, std::string model) {
  Rows rows = co_await background(&reset_all_work, model);
  if (!self) co_return;
  self->params.apply_show(model, std::move(rows));
  self->params.fill_inputs(model);
  self->notify();
}

QCoro::Task<> run_save(QPointer<Desktop> self, std::string model, std::vector<ParamChange> changes) {
  SaveOutcome out = co_await background(&save_work, model, changes);
  if (!self) co_return;
  // Unlike a single write, a save can bring back both an error and a valid listing, so it has an
  // applier of its own.
  self->params.apply_save_result(model, std::move(out.first_error), std::move(out.rows));
  self->params.fill_inputs(model);
  self->notify();
}

}  // namespace

std::span<const ParamSpec> param_specs(std::string_view category) {
  if (category == "embed") return kEmbedSpecs;
  if (category == "asr" || category == "ocr") return kMediaSpecs;
  if (generative(category)) return kGenerativeSpecs;
  return {};
}

bool offers_thinking(std::string_view category) { return generative(category); }

std::vector<ParamChange> param_changes(const std::vector<std::pair<std::string, std::string>>& typed,
                                       const std::vector<data::ParamRow>& rows) {
  std::vector<ParamChange> out;
  for (const auto& [key, text] : typed) {
    // The comparison is of text, not of numbers: " 4096 " against a listed "4096" is no change,
    // while "0.70" against "0.7" is one and gets sent.
    const std::string now(utf8::trim(text));
    std::string loaded;
    for (const data::ParamRow& r : rows)
      if (r.key == key) {
        loaded = r.value;
        break;
      }
    // An empty input whose key has no listed row also ends here, so no reset is sent for a
    // parameter that was not set.
    if (now == loaded) continue;
    if (now.empty())
      out.emplace_back(key, std::nullopt);
    else
      out.emplace_back(key, now);
  }
  return out;
}

std::optional<std::string_view> param_value_problem(std::string_view key, std::string_view value) {
  const char* first = value.data();
  const char* last = value.data() + value.size();
  // The parse must use up the whole text: "12abc" and "1e3" stop early and are refused, and a
  // number too large for 64 bits fails through the error code.
  auto whole = [&](int64_t min) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(first, last, n);
    return ec == std::errc() && end == last && n >= min;
  };
  auto number = [&](double lo, double hi, bool lo_open) {
    double x = 0;
    auto [end, ec] = std::from_chars(first, last, x, std::chars_format::general);
    // The finite test is needed because from_chars also reads "inf" and "nan" as numbers. For
    // top-p, with limits 0 and 1, "0" and "1" pass and "1.5" does not.
    return ec == std::errc() && end == last && std::isfinite(x) && (lo_open ? x > lo : x >= lo) && x <= hi;
  };
  constexpr double kAny = std::numeric_limits<double>::max();
  if (key == "n-ctx" || key == "max-output-tokens") {
    if (!whole(1)) return "models.params.invalid.count";
  } else if (key == "top-k") {
    if (!whole(0)) return "models.params.invalid.whole";
  } else if (key == "temperature") {
    if (!number(0, kAny, false)) return "models.params.invalid.non_negative";
  } else if (key == "top-p") {
    if (!number(0, 1, false)) return "models.params.invalid.unit";
  } else if (key == "repeat-penalty") {
    // Any number: which range an engine accepts is its own affair.
    if (!number(-kAny, kAny, false)) return "models.params.invalid.number";
  }
  return std::nullopt;
}

// The pointer leads into the listing and is good only until the rows are replaced by the next
// result or the panel goes.
const data::ParamRow* ModelParamsPanel::row(std::string_view key) const {
  for (const data::ParamRow& r : rows)
    if (r.key == key) return &r;
  return nullptr;
}

ui::TextModel* ModelParamsPanel::input(std::string_view key) const {
  for (const auto& [k, in] : inputs)
    if (k == key) return in.get();
  return nullptr;
}

void ParamsState::open_model_params(const std::string& model_id, const std::string& label,
                                    const std::string& category) {
  d_.models.model_menu_open.reset();
  ModelParamsPanel p;
  p.model_id = model_id;
  p.label = label;
  p.specs = param_specs(category);
  p.thinking = offers_thinking(category);
  p.is_asr = category == "asr";
  // The inputs are held by pointer, so their addresses stay the same when the finished panel is
  // moved into place below.
  for (const ParamSpec& s : p.specs) p.inputs.emplace_back(std::string(s.key), std::make_unique<ui::TextModel>(1, 1));
  p.hotwords_input = std::make_unique<ui::TextModel>(2, 6);
  p.hotwords_input->set_text(QString::fromStdString(d_.settings.hotwords));
  p.hotwords_input->set_placeholder(QString::fromStdString(std::string(i18n::tr("models.params.biasing.ph"))));
  p.open_seq = ++open_count;
  // A dialog that was open (for any model) goes with its inputs.
  model_params = std::move(p);
  // The first redraw shows the dialog before its values are there; a new panel starts out busy,
  // which holds back writes until the load ends.
  d_.notify();
  model_params_refresh();
}

void ParamsState::model_params_refresh() {
  if (!model_params) return;
  // The id is copied because the panel may be gone by the time the task reports back.
  const std::string model = model_params->model_id;
  QPointer<Desktop> self(&d_);
  detach(run_params_load(self, model), [self, model] {
    if (self) self->params.task_failed(model);
  });
}

// Callers must have checked that a panel is open. Clearing the last outcome keeps an old error or
// saved mark from standing beside the new write.
void ParamsState::start_write() {
  model_params->busy = true;
  model_params->saved = false;
  model_params->error.reset();
  model_params->invalid.reset();
  d_.notify();
}

void ParamsState::model_params_set_one(const std::string& key, std::optional<std::string> value) {
  // One write at a time: a second one, or one made during the first load, is dropped and not
  // queued.
  if (!model_params || model_params->busy) return;
  start_write();
  const std::string model = model_params->model_id;
  QPointer<Desktop> self(&d_);
  detach(run_set_one(self, model, key, std::move(value)), [self, model] {
    if (self) self->params.task_failed(model);
  });
}

void ParamsState::model_params_reset_all() {
  if (!model_params || model_params->busy) return;
  // Only unsaved clicks on the switches are forgotten here; the stored preferences stay as they
  // are, since the reset concerns the engine's values.
  model_params->pending_wts.reset();
  model_params->pending_diar.reset();
  model_params->pending_punc.reset();
  model_params->pending_bias.reset();
  start_write();
  const std::string model = model_params->model_id;
  QPointer<Desktop> self(&d_);
  detach(run_reset_all(self, model), [self, model] {
    if (self) self->params.task_failed(model);
  });
}

// Works in three stages: store the switches and hot words, check the typed values, then send the
// changes. Preferences are stored before the check, so a refused value does not take them back.
void ParamsState::model_params_apply() {
  if (!model_params || model_params->busy) return;
  ModelParamsPanel& p = *model_params;
  // A copy, not a reference into the panel: it is still needed after the download call below,
  // which may replace the panel.
  const std::string model = p.model_id;
  SettingsState& s = d_.settings;
  bool stored = false;
  if (p.pending_wts) {
    s.word_timestamps[model] = *p.pending_wts;
    s.save_prefs();
    p.pending_wts.reset();
    stored = true;
  }
  // Asked after the pending switch is stored, and on every save, so a missing aligner is also
  // fetched when word timestamps were already on. Nothing is started while another download is
  // set.
  if (d_.transcribe.word_ts_enabled(model) && !d_.models.download_model) {
    if (auto aligner = transcribe::companion_aligner_for(d_.models.catalog, model);
        aligner && !d_.models.installed_ids.count(*aligner)) {
      d_.models.download_model_inner(*aligner);
      // Counts as something done, so a save that only starts this download still ends with the
      // saved mark.
      stored = true;
    }
  }
  // The download may have opened another window; the record is looked up again.
  if (!current(model)) return;
  ModelParamsPanel& q = *model_params;
  if (q.pending_diar) {
    s.diarization[model] = *q.pending_diar;
    s.save_prefs();
    q.pending_diar.reset();
    stored = true;
  }
  if (q.pending_punc) {
    s.punctuation[model] = *q.pending_punc;
    s.save_prefs();
    q.pending_punc.reset();
    stored = true;
  }
  // Without an input the stored text stands in for the typed one, which makes the comparisons
  // below find no change.
  const std::string hot = q.hotwords_input ? trimmed(q.hotwords_input->text()) : s.hotwords;
  if (q.pending_bias) {
    s.biasing[model] = *q.pending_bias;
    // Hot words are taken along in this branch so that changing both costs one write of the
    // preferences, not two.
    if (hot != s.hotwords) s.hotwords = hot;
    s.save_prefs();
    q.pending_bias.reset();
    stored = true;
  } else if (hot != s.hotwords) {
    s.hotwords = hot;
    s.save_prefs();
    stored = true;
  }

  std::vector<std::pair<std::string, std::string>> typed;
  for (const auto& [key, in] : q.inputs) typed.emplace_back(key, in->text().toStdString());
  std::vector<ParamChange> changes = param_changes(typed, q.rows);
  // A value that cannot be right is refused here, in the user's language,
  // and left in its input to be corrected; nothing goes to the engine.
  q.invalid.reset();
  for (const ParamChange& c : changes) {
    // A reset carries no value to check. The loop stops at the first problem, so one refused value
    // is shown at a time.
    if (!c.second) continue;
    const auto problem = param_value_problem(c.first, *c.second);
    if (!problem) continue;
    q.invalid = ModelParamsPanel::Invalid{c.first, std::string(*problem), *c.second};
    q.saved = false;
    d_.notify();
    return;
  }
  if (changes.empty()) {
    // With nothing for the engine there is no task to report success, so the saved mark is set
    // here, and only if something was stored.
    if (stored) {
      q.busy = false;
      q.saved = true;
      q.error.reset();
    }
    d_.notify();
    return;
  }
  start_write();
  QPointer<Desktop> self(&d_);
  detach(run_save(self, model, std::move(changes)), [self, model] {
    if (self) self->params.task_failed(model);
  });
}

void ParamsState::close_model_params() {
  // A task still running finds no record and drops its result.
  model_params.reset();
  d_.notify();
}

bool ParamsState::switch_in_effect(AsrSwitch which, const std::string& model_id) const {
  switch (which) {
    case AsrSwitch::WordTimestamps: return d_.transcribe.word_ts_enabled(model_id);
    case AsrSwitch::Diarization: return d_.transcribe.diar_enabled(model_id);
    case AsrSwitch::Punctuation: return d_.transcribe.punc_enabled(model_id);
    case AsrSwitch::Biasing: {
      auto it = d_.settings.biasing.find(model_id);
      // A model without an entry counts as off.
      return it != d_.settings.biasing.end() && it->second;
    }
  }
  return false;
}

void ParamsState::set_pending_switch(AsrSwitch which, const std::string& model_id, bool value) {
  if (!model_params) return;
  ModelParamsPanel& p = *model_params;
  // Every switch must have its case below, because the slot is used without a null check.
  std::optional<bool>* slot = nullptr;
  switch (which) {
    case AsrSwitch::WordTimestamps: slot = &p.pending_wts; break;
    case AsrSwitch::Diarization: slot = &p.pending_diar; break;
    case AsrSwitch::Punctuation: slot = &p.pending_punc; break;
    case AsrSwitch::Biasing: slot = &p.pending_bias; break;
  }
  // With a switch in effect on, clicking off makes false pending; clicking on again empties the
  // slot, and a save then leaves that preference alone. An empty slot means no change, which is
  // not the same as false.
  if (value == switch_in_effect(which, model_id))
    slot->reset();
  else
    *slot = value;
  p.saved = false;
  d_.notify();
}

void ParamsState::apply_show(const std::string& model_id, quorvex::Result<std::vector<data::ParamRow>> result) {
  if (!current(model_id)) return;
  ModelParamsPanel& p = *model_params;
  p.busy = false;
  // A failed listing leaves the earlier rows in place, and fill_inputs then works from those.
  if (result)
    p.rows = std::move(*result);
  else
    p.error = i18n::msg_of(result.error());
}

void ParamsState::fill_inputs(const std::string& model_id) {
  if (!current(model_id)) return;
  ModelParamsPanel& p = *model_params;
  for (auto& [key, in] : p.inputs)
    if (const data::ParamRow* r = p.row(key)) {
      const QString value = QString::fromStdString(r->value);
      // Text that already matches is not set again, which leaves that input untouched.
      if (in->text() != value) in->set_text(value);
    }
}

void ParamsState::apply_save_result(const std::string& model_id, std::optional<std::string> first_error,
                                    quorvex::Result<std::vector<data::ParamRow>> result) {
  if (!current(model_id)) return;
  ModelParamsPanel& p = *model_params;
  p.busy = false;
  if (!result) {
    // When the write and the reload both failed, the write's error is shown, as it names the
    // parameter and came first.
    p.error = first_error ? i18n::Msg::from_text(std::move(*first_error)) : i18n::msg_of(result.error());
    return;
  }
  p.rows = std::move(*result);
  // A good listing after a failed write still updates the rows, but the saved mark stays off as
  // start_write left it.
  if (first_error)
    p.error = i18n::msg_from(std::move(first_error));
  else
    p.saved = true;
}

void ParamsState::task_failed(const std::string& model_id) {
  if (!current(model_id)) return;
  // Without this the panel would stay busy and refuse every later write until it was opened anew.
  model_params->busy = false;
  d_.notify();
}

}  // namespace tavorin_desktop::app
