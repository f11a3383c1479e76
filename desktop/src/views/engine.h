#pragma once
// The engine page: start/stop, the GPU backend notice card, the animated
// sphere with its rings, glow and flowing dots, the on-device footer and the
// three stat cards.
//
// The animation is a set of pure functions of time; one frame timer drives
// them, and only while the engine runs and the page can be seen.
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "desktop/src/app/view.h"
#include "desktop/src/ui/ui.h"

class QPainter;

namespace tavorin_desktop::views {
class NoticeStrip;
}

namespace tavorin_desktop::views::engine {

// ---- animation formulas (t in seconds since the animation appeared) ----------

inline constexpr double kRingPeriod = 2.8;
inline constexpr double kGlowPeriod = 2.6;
inline constexpr double kDotPeriod = 1.4;
inline constexpr int kSphereBox = 176;  // the sphere's container
inline constexpr int kCoreSize = 132;
inline constexpr int kRingMin = 118;
inline constexpr int kRingGrowth = 104;
inline constexpr int kDots = 7;
inline constexpr float kDotPhaseStep = 0.14f;

// x minus its integer part (x - floor(x)), in [0, 1).
double frac(double x);

struct RingFrame {
  double size;     // width = height, px
  double offset;   // left = top inside the container, px
  double opacity;
  bool operator==(const RingFrame&) const = default;
};
RingFrame ring_frame(double t_seconds, float phase);
double glow_opacity(double t_seconds);
double dot_opacity(double t_seconds, float phase);

// ---- the ring's pixels -----------------------------------------------------------

// The ring's line: `stroke` px wide inside a circle `diameter` px across that
// touches the edges of its square.
inline constexpr double kRingStroke = 2;

// Writes the antialiased line of a ring `diameter` px across into the top
// left of `into` (premultiplied ARGB32): `colour` (opaque) where the line
// covers a pixel fully, in proportion where it covers part of one. Only the
// pixels on the line are touched, so a ring costs its circumference, not its
// square; `clear_ring` with the same arguments makes them transparent again.
void write_ring(QImage& into, int diameter, double stroke, QRgb colour);
void clear_ring(QImage& into, int diameter, double stroke);

// ---- texts ---------------------------------------------------------------------

// The two lines describing the loaded model (the second may be empty).
std::pair<std::string, std::string> loaded_labels(const app::Desktop& d);

// The average speed as the stat card writes it: nearest integer, halves away
// from zero, saturated to 64 bits, NaN as 0.
int64_t rounded_speed(double tokens_per_second);

// The GPU backend card's state.
enum class CudaCard { Hidden, Offer, Downloading, Failed };
CudaCard cuda_card_state(const app::Desktop& d);

// The second line of the start-failure banner: why the last start failed, or
// none while there is nothing to show (no failure, or the engine runs).
std::optional<std::string> start_error_detail(const app::Desktop& d);

// ---- widgets -------------------------------------------------------------------

// One expanding ring around the sphere: its state at the current frame. It
// covers the sphere's footprint and stays put; the sphere paints it.
class Ring : public QWidget {
  Q_OBJECT
 public:
  Ring(const QString& id, float phase, QWidget* parent = nullptr);
  // Returns whether the ring looks different now.
  bool set_time(double t);
  float phase() const { return phase_; }
  double opacity() const { return opacity_; }
  // The ring's square in the sphere's coordinates (empty before the first frame).
  QRect ring_box() const { return box_; }
  void paint(QPainter& p, qreal opacity);

 private:
  float phase_;
  double opacity_ = 0;
  QRect box_;
  int alpha_ = -1;
  QImage layer_;  // the line at full colour, at the current size, in its top left
  int layer_diameter_ = 0;  // device px; 0: nothing written
  QColor layer_color_;
};

// The tinted glow behind the core: its state at the current frame; the sphere
// paints it.
class Glow : public QWidget {
  Q_OBJECT
 public:
  explicit Glow(QWidget* parent = nullptr);
  // Returns whether the glow looks different now.
  bool set_time(double t);
  double opacity() const { return opacity_; }
  void paint(QPainter& p, qreal opacity);

 private:
  double opacity_ = 0.12;
  int alpha_ = -1;
  QPixmap layer_;
  QColor layer_color_;
};

// One pulsing dot of the flow row, opaque over the card's picture.
class FlowDot : public QWidget {
  Q_OBJECT
 public:
  FlowDot(const QString& id, float phase, QWidget* parent = nullptr);
  void set_time(double t);
  double opacity() const { return opacity_; }
  QSize sizeHint() const override { return {8, 8}; }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent*) override;

 private:
  float phase_;
  double opacity_ = 0;
  int alpha_ = -1;
  ui::Backdrop backdrop_;
  QPixmap layer_;  // the dot at full colour
  QColor layer_color_;
};

Ring* ripple_ring(const QString& id, float phase);
FlowDot* flow_dot(const QString& id, float phase);

// The GPU backend download button; a click hands the captured name to
// `on_download` (nothing happens when it holds none).
ui::Box* cuda_dl_btn(std::optional<std::string> backend, const QString& label,
                     std::function<void(const std::string&)> on_download);

// The sphere: rings, glow (running only) and the core with its labels. Its
// footprint leaves room for the rings to grow past the 176 px container. It
// paints the card's picture under it, then the rings and the glow, and is
// opaque, so a frame repaints the sphere alone: one rectangle of blits.
class Sphere : public QWidget {
  Q_OBJECT
 public:
  explicit Sphere(QWidget* parent = nullptr);
  void set_running(bool running);
  void set_lines(const QString& state, const QString& first, const QString& second);
  void set_time(double t);
  bool running() const { return running_; }
  ui::Box* core() const { return core_; }
  const ui::Backdrop& backdrop() const { return backdrop_; }
  QSize sizeHint() const override;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void place();
  ui::Backdrop backdrop_;
  bool running_ = false;
  std::array<Ring*, 2> rings_{};
  Glow* glow_;
  ui::Box* core_;
  ui::Text* state_;
  ui::Text* first_;
  ui::Text* second_;
};

class EnginePage : public app::PageView {
  Q_OBJECT
 public:
  // The frame timer's interval: 20 frames a second. The fastest motion on
  // the page, the rings' line, crosses 18.6 px a second, so from one frame
  // to the next it moves less than a pixel (0.93 px): a higher rate shows no
  // smoother motion, only frames in which the rings stand where they were (at
  // 30 a third of them), each costing a repaint. The dots change by at most
  // a sixth of their range a frame, and only for a moment at their peak:
  // steps that the eye blends at 20 a second.
  static constexpr int kFrameMs = 50;

  explicit EnginePage(app::Desktop& d, QWidget* parent = nullptr);
  void sync(const app::Desktop& d) override;
  // Why a start failed and the stopped process's restart offer.
  QWidget* notice_strip() override;

  // Sets every animated element to time `t` (what one frame does).
  void set_time(double t);
  // The frame timer runs: the engine running and the page on screen (shown,
  // its window neither minimised, unmapped nor fully covered by others).
  bool animating() const { return timer_.isActive(); }
  Sphere* sphere() const { return sphere_; }
  ui::StatCard* stat(int i) const { return stats_[size_t(i)]; }

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void update_timer();
  // Whether the window the page sits in can be seen at all.
  bool window_on_screen() const;
  void watch_window();
  void frame();

  app::Desktop& d_;
  // The top-level widget and its native window, watched for minimising,
  // exposure and cover so the animation stops while nobody can see it.
  QPointer<QWidget> watched_top_;
  QPointer<QWindow> watched_handle_;
  ui::PageHead* head_;
  ui::Box* start_;
  ui::Box* stop_;
  NoticeStrip* strip_;
  ui::Slot* start_err_;
  ui::Text* replacing_;
  ui::Slot* stopped_;  // the server's process is stopped: the restart offer
  ui::Box* cuda_card_;
  ui::Text* cuda_title_;
  ui::Box* cuda_close_;
  ui::Text* cuda_desc_;
  ui::Text* cuda_progress_;
  ui::Text* cuda_error_;
  ui::Slot* cuda_btn_;
  Sphere* sphere_;
  ui::Box* dots_;
  std::array<FlowDot*, kDots> dot_{};
  ui::Text* idle_hint_;
  ui::Text* caption_;
  ui::Pill* pill_;
  ui::Text* privacy_;
  std::array<ui::StatCard*, 3> stats_{};
  QTimer timer_;
  QElapsedTimer clock_;
  bool running_ = false;
};

}  // namespace tavorin_desktop::views::engine
