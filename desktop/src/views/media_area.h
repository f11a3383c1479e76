#pragma once
// Pieces the media work areas (transcription, OCR) share: the pick zone that
// takes a click or a dropped file and the scheduler line above the area.
#include <QString>
#include <QWidget>

#include <chrono>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/ui/ui.h"

class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QMimeData;

namespace tavorin_desktop::views::media {

// The one local file a drag carries, or none (several files, a folder, a
// remote address, text).
std::optional<QString> dropped_file(const QMimeData* mime);

// A dashed, rounded zone with a title and a hint line: a click asks for a
// file (`picked`), a dropped local file arrives as `dropped`. While disabled
// it takes neither. A drag over it tints the zone.
class PickZone : public ui::Box {
  Q_OBJECT
 public:
  PickZone(const QString& id, QWidget* parent = nullptr);
  void set_texts(const QString& title, const QString& hint);
  void set_enabled(bool on);
  ui::Text* title() const { return title_; }
  ui::Text* hint() const { return hint_; }

 signals:
  void picked();
  void dropped(const QString& path);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  ui::Text* title_;
  ui::Text* hint_;
  bool enabled_ = true;
  bool drag_over_ = false;
};

// The scheduler's note above a work area (what else the engine is busy
// with): hidden without a text.
class SchedLine : public ui::Box {
  Q_OBJECT
 public:
  explicit SchedLine(const QString& id, QWidget* parent = nullptr);
  void set(const std::optional<std::string>& text);
  ui::Text* note() const { return note_; }

 private:
  ui::Text* note_;
};

}  // namespace tavorin_desktop::views::media
