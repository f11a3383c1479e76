// Translation: the direction rule of the input, and the run that translates
// the input chunk by chunk on one stream thread.
// The stream header declares a member named like a Qt keyword macro, so it
// comes before every Qt header.
#include "desktop/src/flows/convo_channel.h"

#include "desktop/src/app/translate.h"

#include "common/src/utf8.h"
#include "desktop/src/app/app.h"
#include "desktop/src/system/history_rows.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/flows/translation.h"

namespace tavorin_desktop::app {

namespace {

// What one run works from, copied on the UI thread when it starts. Later edits to the input, the
// target or the direction change neither the running translation nor what is recorded for it.
struct Task {
  uint64_t generation = 0;
  std::string model;
  std::string input;
  std::string target;
  bool to_zh = false;
  std::vector<std::string> prompts;
  translation::RunState run;
};

// Built outside the coroutine: g++ 12 mishandles init-captures inside one.
// The failure text is looked up here, on the UI thread, in the language of
// the moment the run starts.
std::function<std::shared_ptr<convo_channel::Channel>()> starter(translation::ChatFn chat, std::string model,
                                                                 std::vector<std::string> prompts,
                                                                 quorvex_common::CancelToken cancel) {
  std::string spawn_failed(i18n::tr("cap.translate.spawn_failed"));
  return [chat = std::move(chat), model = std::move(model), prompts = std::move(prompts), cancel,
          spawn_failed = std::move(spawn_failed)] {
    return convo_channel::start_checked_stream(
        [chat, model, prompts, cancel](const std::function<bool(serve::StreamEvent)>& send) {
          translation::stream_run(model, prompts, chat, send, cancel);
        },
        spawn_failed);
  };
}

// The closure shares ownership of the channel, so the channel stays alive while a pool thread
// waits in receive_some().
std::function<std::vector<serve::StreamEvent>()> receiver(std::shared_ptr<convo_channel::Channel> ch) {
  return [ch = std::move(ch)] { return ch->receive_some(); };
}

// Captures copies of all its arguments, so the history write on the pool reads nothing from the
// controller or the coroutine.
std::function<void()> recorder(std::string model, std::string input, std::string output, bool to_zh,
                               std::string target) {
  return [=] { history::record_translate(model, input, output, to_zh, target); };
}

// False once the controller is gone, the run was stopped or a newer one started; stop_translate()
// and do_translate() both raise the generation.
bool current(const QPointer<Desktop>& self, uint64_t gen) {
  return self && self->translate.translate_busy && self->translate.translate_generation == gen;
}

// Starts the stream on the pool, then takes its events in batches and applies them on the UI
// thread until an empty batch or a stale run ends the loop. Only a run that is still the latest
// then settles the page and is recorded.
QCoro::Task<> run_translation(QPointer<Desktop> self, Task t) {
  translation::ChatFn chat = self->translate.translate_chat ? self->translate.translate_chat : translation::engine_chat();
  // Still inside do_translate()'s call, before the first suspension: self needs no check yet, and
  // the token is the one just made for this run.
  auto start = starter(chat, t.model, t.prompts, self->translate.translate_cancel);
  auto channel = co_await background(start);
  bool listening = true;
  while (listening) {
    auto receive = receiver(channel);
    auto events = co_await background(receive);
    if (events.empty()) break;
    for (auto& e : events) {
      // Checked before touching the state for each event, since the run may have been stopped
      // while the batch was awaited. The rest of the batch is then dropped.
      if (!current(self, t.generation)) {
        listening = false;
        break;
      }
      if (const auto* err = e.get_if<serve::StreamEvent::Error>())
        self->engine.note_request_failure(err->message);
      else
        self->engine.note_request_answered();
      t.run.apply(e, self->translate.translate_output);
      if (t.run.error_line) {
        self->translate.translate_tail = t.run.error_line;
        self->translate.translate_tail_at = t.run.error_at;
      }
      // Done gets no redraw of its own; the settling step after the loop clears the busy flag and
      // redraws once.
      if (!e.is<serve::StreamEvent::Done>()) self->notify();
    }
  }
  // Comes before the check of self because both ways out of the loop need it, and the channel does
  // not depend on the controller.
  channel->close_receiver();
  // After a stop or a newer start the busy flag is no longer this run's to clear. Returning here
  // also keeps a stopped run out of the history.
  if (!self || self->translate.translate_generation != t.generation) co_return;
  auto& tr = self->translate;
  tr.translate_busy = false;
  tr.translate_truncated = t.run.truncated_shown();
  tr.translate_timings = t.run.timings_shown();
  self->notify();
  if (!t.run.storable()) co_return;
  // The page is already free for a new run here, so the record is built from the task's own copies
  // and not from the page's fields.
  auto record = recorder(t.model, t.input, t.run.translation, t.to_zh, t.target);
  co_await background(record);
}

}  // namespace

bool text_has_cjk(std::string_view text) { return translation::text_has_cjk(text); }

TranslateState::TranslateState(Desktop& d) : Feature(d), translate_input(4, 14, &d) {}

// Lets the direction follow the text while the user types, unless the user has set it by hand.
void TranslateState::on_translate_edited() {
  if (translate_manual) return;
  // The direction rule reads only the text's beginning; a long paste is not
  // copied whole at each edit, and the window syncs only when it changes.
  QString text = translate_input.head(int(2 * translation::kCjkScanChars));
  // A text that opens with a long stretch of blanks has a blank head; only then is the whole text
  // read. If that is blank too, the direction stays as it was.
  if (text.trimmed().isEmpty()) text = translate_input.text();
  if (text.trimmed().isEmpty()) return;
  const bool to_zh = translation::auto_to_zh(text.toStdString());
  if (to_zh == translate_to_zh) return;
  translate_to_zh = to_zh;
  d_.notify();
}

std::optional<data::TranslationMeta> TranslateState::facet() const {
  const auto& m = d_.models;
  return translation::facet_for(m.catalog, m.ft_models, m.model_for(data::Domain::Translate));
}

// Refuses while busy, on blank input or at the model gate, answers at once when the text is
// already in the target language, and otherwise starts a run under a new generation.
void TranslateState::do_translate() {
  if (translate_busy) return;
  // An empty input starts nothing, not even the model gate.
  const std::string text = translate_input.text().toStdString();
  if (quorvex_common::utf8::is_blank(text)) return;
  if (!d_.models.gate(data::Domain::Translate)) {
    d_.notify();
    return;
  }
  // Decided again from the full text at the start, so the run does not depend on an earlier edit
  // having set the direction.
  if (!translate_manual) translate_to_zh = translation::auto_to_zh(text);
  // No request is sent and no generation is raised: the notice takes the place of the output, and
  // what an earlier run left in the tail, truncation mark and timings is replaced.
  if (translation::already_in_target(text, translate_to_zh, translate_target)) {
    translate_output = i18n::tr("cap.translate.same_lang");
    translate_tail = i18n::Msg::of("cap.translate.same_lang");
    translate_tail_at = 0;
    translate_truncated = false;
    translate_timings.reset();
    d_.notify();
    return;
  }
  Task t;
  t.model = d_.models.model_for(data::Domain::Translate);
  t.input = text;
  t.target = translate_target;
  t.to_zh = translate_to_zh;
  t.prompts = translation::prompts(text, facet(), translate_target, translate_to_zh);
  translate_busy = true;
  translate_truncated = false;
  t.generation = ++translate_generation;
  translate_output.clear();
  translate_tail.reset();
  translate_timings.reset();
  // A new token for each run: the old one may have been cancelled by stop_translate(). It must be
  // in place before detach(), because the coroutine reads it as soon as it is called.
  translate_cancel = quorvex_common::CancelToken();
  d_.notify();
  // Kept apart from the task, which is moved away in the same call that builds the clean-up step.
  const uint64_t gen = t.generation;
  QPointer<Desktop> self = &d_;
  detach(run_translation(self, std::move(t)), [self, gen] {
    if (!self || self->translate.translate_generation != gen) return;
    self->translate.translate_busy = false;
    self->notify();
  });
}

// Raising the generation makes the coroutine drop its remaining events and skip its settling step,
// so the busy flag has to be cleared here. The output received so far stays.
void TranslateState::stop_translate() {
  ++translate_generation;
  translate_busy = false;
  translate_cancel.cancel();
  d_.notify();
}

// The manual flag keeps later edits and do_translate() from turning the direction back;
// reset_auto_direction() lifts it.
void TranslateState::swap_direction() {
  translate_to_zh = !translate_to_zh;
  translate_manual = true;
  d_.notify();
}

void TranslateState::reset_auto_direction() {
  translate_manual = false;
  const std::string text = translate_input.text().toStdString();
  // A blank input gives nothing to judge by, so the present direction stays until the next edit.
  if (!quorvex_common::utf8::is_blank(text)) translate_to_zh = translation::auto_to_zh(text);
  d_.notify();
}

void TranslateState::toggle_lang_picker() {
  lang_picker_open = !lang_picker_open;
  d_.notify();
}

// A run in progress keeps the target it started with; the choice applies from the next one.
void TranslateState::pick_target(const std::string& code) {
  translate_target = code;
  lang_picker_open = false;
  d_.notify();
}

// The direction, the manual flag and the chosen target are kept for the next text.
void TranslateState::clear() {
  translate_input.set_text(QString());
  translate_output.clear();
  translate_tail.reset();
  translate_truncated = false;
  translate_timings.reset();
  d_.notify();
}

}  // namespace tavorin_desktop::app
