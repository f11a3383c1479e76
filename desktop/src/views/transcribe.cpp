/*
 * Draws the transcription work area and decides what it shows from the controller's state. The
 * free functions reduce that state to rows, a status line, the visibility of export and copy, and
 * one empty state; the view's sync turns the results into widgets. Clicks, picked files and drops
 * call the controller, and their effect appears at the next sync. Slots and the row list are
 * rebuilt by key, so a key must carry the state its builder uses. Between syncs the area remembers
 * the rows, the busy flag and whether the reader has scrolled away from the end.
 */
#include "desktop/src/views/transcribe.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/views/capability.h"
#include "desktop/src/views/export_row.h"
#include "desktop/src/views/media_area.h"
#include "desktop/src/rules/work_text.h"

namespace tavorin_desktop::views::transcribe {
namespace {

using ui::qs;
using ui::say;
namespace tr = tavorin_desktop::transcribe;

// Joins the parts of a key. It is a control character that ordinary text does not contain, so "ab"
// with "c" and "a" with "bc" give different keys.
constexpr QChar kSep(0x1f);
// With a maximum of 500, position 496 still follows new rows and 495 counts as reading.
constexpr int kNearEnd = 4;  // px from the end that still count as at the end

// A block holding `inner`, padded as the notes above the main column are.
ui::Box* note_block(QWidget* inner) {
  ui::Box* b = ui::vbox(0);
  b->padding(QMargins(0, 0, 0, 12));
  b->add(inner);
  return b;
}

// A block holding `inner`, padded as the notices below the top row are.
ui::Box* notice_below(QWidget* inner) {
  // The padding belongs to the notice, so a cleared slot leaves no 12 px gap in the column, whose
  // own spacing is 0.
  ui::Box* b = ui::vbox(0);
  b->padding(QMargins(0, 12, 0, 0));
  b->add(inner);
  return b;
}

// The paragraphs of a row's text, one wrapping text each.
ui::Box* file_body(const std::string& text, bool failed) {
  ui::Box* col = ui::vbox(8);
  for (const std::string& p : work_text::split_paragraphs(text)) {
    ui::Text* t = ui::label(14, -1, failed ? theme::secondary_text() : theme::strong_text(), ui::Fit::Wrap);
    t->set_text(qs(p));
    col->add(t);
  }
  return col;
}

QWidget* body_row(const BodyRow& r) {
  ui::Box* col = ui::vbox(4);
  col->setObjectName(QStringLiteral("asr-row"));
  if (r.speaker) {
    ui::Box* head = ui::hbox(8);
    ui::Text* who = ui::label(12, 700, theme::primary(), ui::Fit::Line);
    who->set_text(qs(*r.speaker));
    ui::Text* when = ui::label(12, -1, theme::muted_text(), ui::Fit::Line);
    when->set_text(qs(r.time));
    head->add(who, 0, Qt::AlignBaseline);
    head->add(when, 0, Qt::AlignBaseline);
    head->add_stretch();
    col->add(head);
  } else {
    ui::Text* when = ui::label(12, 700, theme::primary(), ui::Fit::Line);
    when->set_text(qs(r.time));
    col->add(when);
  }
  col->add(file_body(r.text, r.failed));
  return col;
}

}  // namespace

// ------------------------------------------------------------------ derivations

std::vector<BodyRow> body_rows(const app::Desktop& d) {
  const app::TranscribeState& t = d.transcribe;
  std::vector<BodyRow> out;
  // Speaker turns replace the segments rather than joining them, since both carry the run's text.
  // Turns are never marked failed here; only segments bring that flag along.
  if (!t.asr_speakers.empty()) {
    for (const subtitle::SpeakerSeg& s : t.asr_speakers)
      out.push_back({subtitle::speaker_label(s.speaker), work_text::time_label(s.start), s.text, false});
    return out;
  }
  for (const tr::Row& r : t.asr_segments) out.push_back({std::nullopt, work_text::time_label(r.start), r.text, r.failed});
  return out;
}

std::optional<std::string> status_text(const app::Desktop& d) {
  const app::TranscribeState& t = d.transcribe;
  // The order decides: a running job hides the stopped and chosen texts. The stopped text also
  // uses the file name, so its test must come before the one that only asks for a name.
  if (d.engine.asr_busy) {
    std::optional<int64_t> elapsed;
    // Without a start time the elapsed value stays empty. The cast drops fractions, so 61.9 s
    // counts as 61.
    if (t.asr_started)
      elapsed = std::chrono::duration_cast<std::chrono::seconds>(d.time->now() - *t.asr_started).count();
    return tr::busy_text(t.asr_done, elapsed);
  }
  if (t.asr_stopped) return i18n::trf("cap.asr.stopped", {{"name", t.asr_file_name}});
  if (!t.asr_file_name.empty()) return i18n::trf("cap.file.chosen", {{"name", t.asr_file_name}});
  return std::nullopt;
}

// Export waits until neither the run nor the diarizing step is going, and it needs word entries;
// segments alone do not bring it up.
bool export_shown(const app::Desktop& d) {
  return !d.engine.asr_busy && !d.transcribe.asr_diarizing && !d.transcribe.asr_words.empty();
}

// This looks at the segments even when speaker turns are on screen and, unlike export, does not
// wait for diarizing.
bool copy_shown(const app::Desktop& d) { return !d.engine.asr_busy && !d.transcribe.asr_segments.empty(); }

Empty empty_state(const app::Desktop& d) {
  const app::TranscribeState& t = d.transcribe;
  // Rows win over everything, so an error after some rows gives None and sync shows it as the
  // partial notice. Busy is tested before the error, so a leftover error does not show during a
  // new run. Error is returned only when `asr_error` is set, which sync relies on when it
  // dereferences it.
  if (!t.asr_speakers.empty() || !t.asr_segments.empty()) return Empty::None;
  if (d.engine.asr_busy) return Empty::Busy;
  if (!t.asr_error) return Empty::Pick;
  return Empty::Error;
}

// ------------------------------------------------------------------ view

TranscribeArea::TranscribeArea(app::Desktop& d, QWidget* parent) : app::WorkArea(parent), d_(d) {
  setObjectName(QStringLiteral("asr-area"));
  setAcceptDrops(true);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 16, 20, 20);
  col->setSpacing(0);

  clear_ = new ui::Slot;
  col->addWidget(clear_);
  sched_ = new media::SchedLine(QStringLiteral("asr-sched"));
  // sync hides the line through its parent widget, so the line needs a block of its own; hiding
  // the block also removes its 12 px of padding.
  col->addWidget(note_block(sched_));
  diarizing_ = ui::vbox(0);
  diarizing_->setObjectName(QStringLiteral("asr-diarizing"));
  diarizing_->padding(QMargins(0, 0, 0, 12));
  diarizing_text_ = capability::sched_note({});
  diarizing_->add(diarizing_text_);
  col->addWidget(diarizing_);

  ui::Box* main = ui::vbox(16);
  main->setObjectName(QStringLiteral("asr-main"));
  ui::Box* top = ui::hbox(12);
  primary_ = new ui::Slot;
  top->add(primary_, 0, Qt::AlignVCenter);
  status_ = ui::label(14, -1, theme::secondary_text(), ui::Fit::Elide);
  status_->id(QStringLiteral("asr-status"));
  // Ignored keeps a long file name from widening the top row by its size hint. With the stretch,
  // the text gets the room left over and elides there.
  QSizePolicy grow(QSizePolicy::Ignored, QSizePolicy::Preferred);
  grow.setHorizontalStretch(1);
  status_->setSizePolicy(grow);
  top->add(status_, 1, Qt::AlignVCenter);
  export_ = ui::button(QStringLiteral("export-subtitle"), {}, QMargins(12, 5, 12, 5), 9);
  export_->border(theme::hairline())->text_color(theme::strong_text())->font(14)->hover(ui::hover_soft_fill());
  connect(export_, &ui::Box::clicked, this, [this] { d_.transcribe.export_subtitle(); });
  top->add(export_, 0, Qt::AlignVCenter);
  copy_ = new ui::Slot;
  top->add(copy_, 0, Qt::AlignVCenter);
  main->add(top);
  col->addWidget(main);
  // A failed run's banner stands in the pick zone's place, outside the
  // transcript's scroll area: following the end of the transcript (or a
  // page switch) never scrolls it under the top row.
  error_ = new ui::Slot;
  error_->setMinimumHeight(0);
  col->addWidget(error_);
  // The notices after a run stand below the top row too, so one that comes
  // or goes never moves its buttons.
  diar_notice_ = new ui::Slot;
  col->addWidget(diar_notice_);
  export_err_ = new ui::Slot;
  col->addWidget(export_err_);

  // The transcript, its notices and the readout scroll below the top row.
  scroll_ = new QScrollArea;
  ui::use_kit_scroll_bars(scroll_);
  scroll_->setObjectName(QStringLiteral("asr-scroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setMinimumHeight(0);
  ui::Box* content = ui::vbox(16);
  content->padding(QMargins(0, 16, 0, 0));
  ui::Box* body = ui::vbox(12);
  rows_ = new ui::KeyedList(12, app::build_clock(d));
  rows_->setObjectName(QStringLiteral("asr-rows"));
  body->add(rows_);
  partial_ = new ui::Slot;
  body->add(partial_);
  busy_box_ = ui::vbox(0);
  busy_box_->setObjectName(QStringLiteral("asr-busy-placeholder"));
  busy_box_->setMinimumHeight(220);
  busy_text_ = ui::label(14, -1, theme::muted_text(), ui::Fit::Wrap);
  busy_box_->add(busy_text_, 0, Qt::AlignTop);
  busy_box_->add_stretch();
  body->add(busy_box_);
  zone_ = new media::PickZone(QStringLiteral("asr-drop"));
  connect(zone_, &media::PickZone::picked, this, [this] { d_.transcribe.pick_and_transcribe(); });
  connect(zone_, &media::PickZone::dropped, this, [this](const QString& p) { d_.transcribe.transcribe_path(p); });
  body->add(zone_);
  content->add(body);

  readout_ = new ui::Slot;
  content->add(readout_);
  content->add_stretch();
  scroll_->setWidget(content);
  content->setAutoFillBackground(false);  // setWidget turned it on
  scroll_->viewport()->setAutoFillBackground(false);
  // This is the column's only stretch, so the scroll area takes the height that the parts above
  // leave.
  col->addWidget(scroll_, 1);

  QScrollBar* bar = scroll_->verticalScrollBar();
  // A reader at the end stays there as rows arrive: segments, the speaker
  // turns that replace them once the run is done (built over a few frames).
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
    // setValue() does not emit actionTriggered, so following the end here never changes
    // `reading_`.
    if (!reading_) bar->setValue(max);
  });
  // Only the reader's own scrolling decides whether the area follows; the
  // slider already stands where the action puts it.
  connect(bar, &QScrollBar::actionTriggered, this,
          [this, bar] { reading_ = bar->sliderPosition() < bar->maximum() - kNearEnd; });
}

void TranscribeArea::dragEnterEvent(QDragEnterEvent* e) {
  if (d_.engine.asr_busy || !media::dropped_file(e->mimeData())) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
}

void TranscribeArea::dropEvent(QDropEvent* e) {
  // The state is checked again because a run can start between the drag's entry and the drop. When
  // busy, `path` is nullopt and the drop is refused like one without a usable file.
  auto path = d_.engine.asr_busy ? std::nullopt : media::dropped_file(e->mimeData());
  if (!path) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  d_.transcribe.transcribe_path(*path);
}

void TranscribeArea::sync(const app::Desktop& d) {
  const app::TranscribeState& t = d.transcribe;
  const bool busy = d.engine.asr_busy;

  // Clear row.
  const bool clear_disabled = busy || t.asr_diarizing;
  // The key holds the label and the disabled flag, so the row is rebuilt on a language switch or a
  // change of the flag and otherwise left alone.
  clear_->show_keyed(say("cap.transform.clear") + QChar(clear_disabled ? '1' : '0'), [this, clear_disabled] {
    ui::Box* row = ui::hbox(8);
    row->padding(QMargins(0, 0, 0, 12));
    row->add(capability::clear_btn(data::Domain::Asr, clear_disabled, [this] { d_.transcribe.clear_transform(); }),
             0, Qt::AlignVCenter);
    row->add_stretch();
    return row;
  });

  sched_->set(capability::sched_status_line(d, data::Domain::Asr));
  // isVisibleTo() asks whether the line would show if its block did. isVisible() would be false
  // while the block is hidden, and the block could then never come back.
  sched_->parentWidget()->setVisible(sched_->isVisibleTo(sched_->parentWidget()));
  diarizing_text_->set_text(say("cap.sched.diarizing"));
  diarizing_->setVisible(t.asr_diarizing);

  if (t.asr_diar_notice) {
    const QString notice = qs(t.asr_diar_notice->render());
    diar_notice_->show_keyed(say("cap.asr.diar_degraded") + kSep + notice, [this, notice] {
      return notice_below(ui::Banner::notice(say("cap.asr.diar_degraded"))
                            .detail(notice)
                            .dismiss(QStringLiteral("asr-diar-notice-dismiss"),
                                     [this] { d_.transcribe.dismiss_diar_notice(); })
                            .build());
    });
  } else {
    diar_notice_->clear();
    diar_notice_->setVisible(false);
  }

  // One slot serves both outcomes of an export, and an error wins over a saved path that is still
  // set.
  if (t.export_error) {
    const QString err = qs(t.export_error->render());
    const QString detail = qs(t.export_error_detail);
    export_err_->show_keyed(err + kSep + detail, [this, err, detail] {
      return notice_below(ui::Banner::error(err)
                            .detail(detail)
                            .dismiss(QStringLiteral("asr-export-err-dismiss"),
                                     [this] { d_.transcribe.dismiss_export_error(); })
                            .build());
    });
  } else if (t.export_path) {
    const std::string path = *t.export_path;
    export_err_->show_keyed(QStringLiteral("exported") + kSep + qs(path), [this, path] {
      // The callbacks test a guarded pointer because they are handed to a row built elsewhere.
      // Reveal does not use the path it receives.
      QPointer<app::Desktop> self(&d_);
      return notice_below(export_row::export_result_row(
          "asr", path,
          [self] {
            if (self) self->transcribe.dismiss_export();
          },
          [self](const std::string&) {
            if (self) self->transcribe.reveal_export();
          }));
    });
  } else {
    export_err_->clear();
    export_err_->setVisible(false);
  }

  // Top row.
  primary_->show_keyed(say(busy ? "cap.btn.stop" : "cap.asr.btn") + QChar(busy ? '1' : '0'), [this, busy] {
    if (busy)
      return capability::primary_btn(say("cap.btn.stop"), QStringLiteral("btn-asr-cancel"),
                                     [this] { d_.transcribe.stop(); });
    return capability::primary_btn(say("cap.asr.btn"), QStringLiteral("btn-asr"),
                                   [this] { d_.transcribe.pick_and_transcribe(); });
  });
  const auto status = status_text(d);
  status_->set_text(status ? qs(*status) : QString());
  status_->setVisible(status.has_value());
  if (auto* l = ui::button_label(export_)) l->set_text(say("cap.asr.export_srt"));
  export_->setVisible(export_shown(d));
  if (copy_shown(d)) {
    const bool copied = d.convo.copied_key == std::string("copy-transcribe");
    copy_->show_keyed(say(copied ? "cap.btn.copied" : "cap.btn.copy"), [this, copied] {
      return capability::copy_btn(QStringLiteral("copy-transcribe"), copied, [this] { d_.transcribe.copy_transcript(); });
    });
  } else {
    copy_->clear();
    copy_->setVisible(false);
  }

  // Transcript body.
  std::vector<BodyRow> rows = body_rows(d);
  // resize() keeps the keys of the earlier rows, so the loop makes only those whose row changed.
  // With 200 rows shown and one added, only the key at index 200 is made. This holds only while
  // `row_keys_` and `shown_rows_` describe the same rows.
  row_keys_.resize(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i < shown_rows_.size() && rows[i] == shown_rows_[i]) continue;
    const BodyRow& r = rows[i];
    row_keys_[i] = qs(r.speaker.value_or("")) + kSep + qs(r.time) + kSep + qs(r.text) + QChar(r.failed ? '1' : '0');
  }
  // This must come before rows_->set(): the builder reads `shown_rows_` by index, also for rows it
  // builds in later frames.
  shown_rows_ = std::move(rows);
  rows_->set(row_keys_, [this](size_t i) { return body_row(shown_rows_[i]); });
  rows_->setVisible(!shown_rows_.empty());

  // With rows on screen the error is a notice under them; without rows the error slot above the
  // scroll area takes it, so the two never show together.
  if (!shown_rows_.empty() && t.asr_error) {
    const QString err = QStringLiteral("⚠ ") + qs(t.asr_error->render());
    partial_->show_keyed(say("cap.asr.err_partial") + kSep + err, [this, err] {
      return ui::Banner::notice(say("cap.asr.err_partial"))
          .detail(err)
          .dismiss(QStringLiteral("asr-err-partial-dismiss"), [this] { d_.transcribe.dismiss_error(); })
          .build();
    });
  } else {
    partial_->clear();
    partial_->setVisible(false);
  }

  const Empty empty = empty_state(d);
  busy_box_->setVisible(empty == Empty::Busy);
  busy_text_->set_text(say("cap.asr.busy"));
  zone_->setVisible(empty == Empty::Pick);
  zone_->set_texts(say("cap.asr.empty"), say("cap.asr.drop_hint"));
  zone_->set_enabled(!busy);
  if (empty == Empty::Error) {
    const QString err = QStringLiteral("⚠ ") + qs(t.asr_error->render());
    error_->show_keyed(say("cap.asr.err") + kSep + err, [this, err] {
      ui::Box* b = ui::vbox(0);
      b->padding(QMargins(0, 16, 0, 0));
      b->setMinimumHeight(220);
      b->add(ui::Banner::error(say("cap.asr.err"))
                 .detail(err)
                 .dismiss(QStringLiteral("asr-err-dismiss"), [this] { d_.transcribe.dismiss_error(); })
                 .build());
      b->add_stretch();
      return b;
    });
  } else {
    error_->clear();
    error_->setVisible(false);
  }

  // Readout (none while a run goes).
  std::optional<timings::Timings> shown = busy ? std::nullopt : t.asr_timings;
  auto line = shown ? timings::Timings::readout_line(*shown, false) : std::nullopt;
  // The line's text is the key, so the readout is rebuilt when that text changes. During a run
  // `shown` is empty, so the figures of the last run disappear.
  if (line) {
    readout_->show_keyed(qs(*line), [shown] { return capability::readout_view(shown, false); });
  } else {
    readout_->clear();
    readout_->setVisible(false);
  }

  // Acts only on the change from idle to busy. Without the second test, each sync during a run
  // would pull a reader who scrolled up back to the end.
  if (busy && !synced_busy_) {
    // A new run is read from its first rows on, following the end.
    reading_ = false;
    // Clearing `reading_` alone would not move the bar until the range next changes, so it is set
    // to the end here.
    scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
  }
  synced_busy_ = busy;
}

}  // namespace tavorin_desktop::views::transcribe
