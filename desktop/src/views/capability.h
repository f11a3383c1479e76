#pragma once
// The frame shared by the six capability pages: head, tabs, the header card
// with the model line and the on-device pill, the degraded notice with its
// restart button, the CPU hint, the model gate, the switch failure, and the
// capability's work area below them (registered per domain with the view
// registry, shell/views.cpp). Also the small widgets the work areas share.
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "desktop/src/app/view.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/rules/timings.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::views {
class NoticeStrip;
}

namespace tavorin_desktop::views::capability {

class ConvoView;

// The key suffix of a capability: translate, asr, ocr, chat, search, code.
std::string_view suffix(data::Domain d);
// Its icon name in the kit's icon set.
QString icon(data::Domain d);
// Its name text in the current language.
std::string name(data::Domain d);

// ---- derivations -----------------------------------------------------------------

// The second line of the header: the switching text, or "<model> · <blurb>"
// (the blurb alone while no model is known).
std::string model_line(const app::Desktop& d, data::Domain dom);
// The engine runs the page's own loaded model on the CPU (never on search).
bool cpu_hint_shown(const app::Desktop& d, data::Domain dom);
// The model the gate offers; none when no gate is shown.
std::optional<std::string> gate_offer(const app::Desktop& d, data::Domain dom);
// The offered model as the gate names it: "id（params）" or the id.
// The refusal notice shown in the gate's place: a task of `dom` was refused
// for lack of a model and the catalog offers none to download.
bool no_model_notice(const app::Desktop& d, data::Domain dom);
std::string gate_label(const data::Catalog& catalog, const std::string& id);
// The guard for the controls that take the place of `model`'s download
// Cancel once that download has ended: they take a press only after the
// pointer moved or a moment passed (the controller's clock); none once open.
std::optional<ui::ClickGuard> guard_after_download(const app::Desktop& d, const std::string& model);

// The gate's one line while the offered model downloads; none otherwise.
std::optional<std::string> gate_progress_line(const app::Desktop& d, const std::string& offered);
// Why the offered model's last download failed, in the UI language: a reason
// the table words (a system error the engine's words name included) after the
// model's name, else the plain failure; the engine's own words, where they are
// not the text itself, only as the detail. None while it downloads or when its
// last download did not fail.
struct GateFailure {
  i18n::Msg text;
  std::string detail;
  bool operator==(const GateFailure&) const = default;
};
std::optional<GateFailure> gate_failure(const app::Desktop& d, const std::string& offered);
// What the engine's scheduler is busy with, as far as it concerns this page.
std::optional<std::string> sched_status_line(const app::Desktop& d, data::Domain dom);

// ---- shared widgets -----------------------------------------------------------------

ui::Hover restart_hover_style();
ui::Box* primary_btn(const QString& label, const QString& id, std::function<void()> on_click);
// The caller computes `copied` (its id was the last one copied).
ui::Box* copy_btn(const QString& id, bool copied, std::function<void()> on_click);
// Disabled: half transparent, no hover and no click.
ui::Box* clear_btn(data::Domain d, bool disabled, std::function<void()> on_click);
ui::Text* sched_note(const QString& text);
// Null when the timings give no readout.
ui::Text* readout_view(const std::optional<timings::Timings>& t, bool throughput);
// The model gate's empty container.
ui::Box* model_gate_banner();
// A notice of the page's notice strip, in a card of its own (the strip sits
// on the window's background).
ui::Box* strip_card(QWidget* notice);

// ---- the page --------------------------------------------------------------------------

class CapabilityPage : public app::PageView {
  Q_OBJECT
 public:
  CapabilityPage(app::Desktop& d, data::Domain dom, QWidget* parent = nullptr);
  void sync(const app::Desktop& d) override;
  // A conversation page is as tall as the window, whatever its content: its
  // message list scrolls instead of the page.
  int heightForWidth(int width) const override;
  // The engine's trouble and a failed model switch show below the page's
  // scrolling content (see PageView::notice_strip).
  QWidget* notice_strip() override;

  data::Domain domain() const { return dom_; }
  ui::Box* tab(data::Domain d) const { return tabs_[size_t(data::Domain::Value(d))]; }
  ui::Slot* degraded() const { return degraded_; }
  ui::Slot* gate() const { return gate_; }
  ui::Slot* switch_failure() const { return switch_err_; }
  // Where the capability's work area goes.
  ui::Box* body() const { return body_; }
  // The registered work area; null for a domain without one.
  app::WorkArea* work_area() const { return area_; }
  // The conversation of the chat and code pages; null on the others.
  ConvoView* convo() const;

 private:
  app::Desktop& d_;
  data::Domain dom_;
  ui::PageHead* head_;
  std::array<ui::Box*, 6> tabs_{};
  ui::Text* title_;
  ui::Text* model_;
  ui::Pill* pill_;
  NoticeStrip* strip_;
  ui::Slot* degraded_;
  ui::Text* cpu_hint_;
  ui::Slot* gate_;
  ui::Slot* switch_err_;
  ui::Box* body_;
  app::WorkArea* area_ = nullptr;
};

}  // namespace tavorin_desktop::views::capability
