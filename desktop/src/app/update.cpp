/*
 * Runs application updates, handing the blocking steps to `background` and writing their results
 * back into UpdateState. By hand, a check fills `update_found`, a download turns that into
 * `update_installer`, and an install relaunches the application; each step does nothing without
 * the value the one before it left. The automatic loop takes the same steps unattended, but ends
 * with `update_installed` instead of a relaunch. `update_busy` keeps the two paths apart: it is
 * set before a task starts and cleared when its result is in, or by clear_busy after an exception.
 */
#include "desktop/src/app/update.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <variant>

#include "desktop/src/app/app.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/system/self_place.h"

// One version: the controller's constant is the one the bundle step stamps by default.
static_assert(std::string_view(tavorin_desktop::app::kVersion) == tavorin_desktop::self_place::kBuiltVersion);

namespace tavorin_desktop::app {
namespace fs = std::filesystem;

// The table is built on the first call and then shared as const. `waiting` stays empty here, which
// is why the loop tests it before the call.
std::shared_ptr<const UpdateOps> UpdateOps::real() {
  static const auto ops = [] {
    auto o = std::make_shared<UpdateOps>();
    o->check = [] { return updater::check(self_place::version()); };
    o->staging_dir = [] { return updater::staging_dir(); };
    o->download = [](const updater::Release& r, const fs::path& dir, const updater::Progress& progress) {
      return updater::download_and_verify(r, dir, progress);
    };
    // The installer is of no use once installed: it goes (the next
    // download's folder clean-up would find it otherwise).
    o->install = [](const fs::path& image) {
      auto got = updater::install(image);
      if (got.ok()) {
        // With an error code the removal cannot turn a finished install into a failure by
        // throwing.
        std::error_code ec;
        fs::remove(image, ec);
      }
      return got;
    };
    o->launch = [](const fs::path& bundle) { return updater::launch(bundle); };
    o->restart = [] { return updater::restart(); };
    // exec() returns, the window and the controller are torn down (children
    // killed, job files deleted), then main returns the status.
    o->quit = [](int code) { QCoreApplication::exit(code); };
    return std::shared_ptr<const UpdateOps>(o);
  }();
  return ops;
}

namespace {

QCoro::Task<> run_check(QPointer<Desktop> self, std::shared_ptr<const UpdateOps> ops) {
  auto got = co_await background([](std::shared_ptr<const UpdateOps> o) { return o->check(); }, ops);
  // The desktop may be gone by the time the answer comes, so `self` is tested after each wait
  // before anything is touched.
  if (!self) co_return;
  auto& u = self->update;
  u.update_busy = false;
  // A failed check leaves `update_found` alone, so a release found earlier can still be
  // downloaded; the two answers without a usable release drop it.
  if (!got.ok()) {
    u.update_msg = i18n::Msg::from_text(got.error);
  } else if (std::holds_alternative<updater::UpToDate>(*got.value)) {
    u.update_found.reset();
    u.update_msg = i18n::Msg::of("update.up_to_date");
  } else if (auto* p = std::get_if<updater::PendingPlatform>(&*got.value)) {
    u.update_found.reset();
    u.update_msg = i18n::Msg::of("update.pending_platform", {{"version", i18n::Msg::lit(p->version)}});
  } else {
    u.update_found = std::get<updater::Newer>(*got.value).release;
  }
  self->notify();
}

QCoro::Task<> run_download(QPointer<Desktop> self, std::shared_ptr<const UpdateOps> ops, updater::Release rel) {
  // Each whole percent reaches the row once, through the UI thread's queue.
  updater::Progress progress = [self, last = std::make_shared<std::atomic<int>>(-1)](uint64_t got, uint64_t total) {
    // 50 of 200 bytes give 25; 210 of 200 would give 105 and are held at 100.
    const int pct = static_cast<int>(std::min<uint64_t>(100, got * 100 / total));
    // exchange() returns the percent told last, so calls within the same percent stop here. The
    // start value of -1 lets 0 through.
    if (last->exchange(pct) == pct) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, pct] {
          // A queued percent can arrive after the download has ended; without the busy test it
          // would bring back the percent that was just reset.
          if (!self || !self->update.update_busy) return;
          self->update.update_percent = pct;
          self->notify();
        },
        Qt::QueuedConnection);
  };
  auto got = co_await background(
      [](std::shared_ptr<const UpdateOps> o, updater::Release r, updater::Progress p) {
        return o->download(r, o->staging_dir(), p);
      },
      ops, rel, std::move(progress));
  if (!self) co_return;
  auto& u = self->update;
  u.update_busy = false;
  u.update_percent.reset();
  if (!got.ok()) {
    u.update_msg = i18n::Msg::from_text(got.error);
  } else {
    u.update_installer = got.value->string();
    u.update_msg = i18n::Msg::of("update.ready");
  }
  self->notify();
}

QCoro::Task<> run_install(QPointer<Desktop> self, std::shared_ptr<const UpdateOps> ops, std::string image) {
  auto got = co_await background(
      [](std::shared_ptr<const UpdateOps> o, std::string p) { return o->install(fs::path(p)); }, ops, image);
  if (!self) co_return;
  auto& u = self->update;
  u.update_busy = false;
  if (!got.ok()) {
    u.update_msg = i18n::Msg::from_text(got.error);
    self->notify();
    co_return;
  }
  // The real install step has removed the image, so its path goes before the launch: a failed
  // launch then leaves no install on offer for a missing file.
  u.update_installer.reset();
  self->notify();
  u.finish_relaunch(ops->launch(*got.value));
}

// Ready: an installer is downloaded. Retry: a newer version exists, but not yet for this platform.
// Idle: nothing newer, or a failed check or download.
enum class Stage1 { Ready, Retry, Idle };
struct Pass {
  Stage1 stage = Stage1::Idle;
  std::string version, installer;
};

// Runs on the pool and touches only `o`, never the desktop. Failures go to stderr and not to the
// update row, as nobody asked for this pass.
Pass first_stage(std::shared_ptr<const UpdateOps> o) {
  auto got = o->check();
  if (!got.ok()) {
    std::fprintf(stderr, "[auto-update] 检查失败：%s\n", got.error.c_str());
    return {};
  }
  if (auto* p = std::get_if<updater::PendingPlatform>(&*got.value)) {
    std::fprintf(stderr, "[auto-update] 新版 %s 本平台安装包尚未就绪，稍后重试\n", p->version.c_str());
    return {Stage1::Retry, {}, {}};
  }
  auto* n = std::get_if<updater::Newer>(&*got.value);
  if (!n) return {};
  auto file = o->download(n->release, o->staging_dir(), {});
  if (!file.ok()) {
    std::fprintf(stderr, "[auto-update] 下载失败：%s\n", file.error.c_str());
    return {};
  }
  return {Stage1::Ready, n->release.version, file.value->string()};
}

// Kept apart from the first stage so that the loop can look at the setting again between download
// and install.
bool second_stage(std::shared_ptr<const UpdateOps> o, std::string installer) {
  auto got = o->install(fs::path(installer));
  if (!got.ok()) std::fprintf(stderr, "[auto-update] 安装失败：%s\n", got.error.c_str());
  return got.ok();
}

// Makes one pass per turn. The setting is read again after each sleep, so switching it off ends
// the loop at its next turn, and the loop does not come back by itself.
QCoro::Task<> run_loop(QPointer<Desktop> self) {
  uint32_t pending = 0;
  for (;;) {
    if (!self || !self->settings.auto_update || self->update.update_installed) co_return;
    auto ops = self->update.ops;
    auto time = self->time;
    std::chrono::seconds delay = UpdateState::kPassEvery;
    // While a manual step holds the flag the pass is skipped, and the loop waits the full
    // kPassEvery.
    if (!self->update.update_busy) {
      self->update.update_busy = true;
      self->notify();
      Pass pass = co_await background(&first_stage, ops);
      if (!self) co_return;
      if (pass.stage == Stage1::Retry) {
        // The first four Retry passes in a row wait 1800 seconds each, the fifth and later ones
        // 14400 again; another outcome resets the count. The bound keeps the counter from wrapping
        // to 0 and starting the short waits anew.
        if (pending < UINT32_MAX) ++pending;
        if (pending <= UpdateState::kPendingRetries) delay = UpdateState::kPendingRetry;
      } else {
        pending = 0;
      }
      bool installed = false;
      // The download can take long, so the setting is read once more: switched off meanwhile, the
      // installer stays unused.
      if (pass.stage == Stage1::Ready && self->settings.auto_update) {
        installed = co_await background(&second_stage, ops, pass.installer);
        if (!self) co_return;
      }
      auto& u = self->update;
      u.update_busy = false;
      if (installed) {
        u.update_installed = pass.version;
        u.update_found.reset();
        u.update_installer.reset();
        self->notify();
        co_return;
      }
      self->notify();
    }
    if (ops->waiting) ops->waiting(delay);
    co_await time->sleep(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
  }
}

// The step that clears the busy flag when a task ends by an exception.
std::function<void()> clear_busy(QPointer<Desktop> self) {
  return [self] {
    if (!self) return;
    self->update.update_busy = false;
    self->update.update_percent.reset();
    self->notify();
  };
}

}  // namespace

void UpdateState::check_update() {
  if (update_busy) return;
  // Only a restart is missing here, so the answer is given without a new check.
  if (update_installed) {
    update_msg = i18n::Msg::of("update.installed_restart");
    d_.notify();
    return;
  }
  update_busy = true;
  update_msg.reset();
  // An installer belongs to the check before it; after a new check it has to be downloaded again.
  update_installer.reset();
  d_.notify();
  detach(run_check(&d_, ops), clear_busy(&d_));
}

void UpdateState::download_update() {
  if (!update_found) return;
  updater::Release rel = *update_found;
  if (update_busy) return;
  update_busy = true;
  update_msg.reset();
  d_.notify();
  detach(run_download(&d_, ops, std::move(rel)), clear_busy(&d_));
}

void UpdateState::install_update() {
  if (!update_installer) return;
  std::string image = *update_installer;
  if (update_busy) return;
  update_busy = true;
  update_msg = i18n::Msg::of("update.installing");
  d_.notify();
  detach(run_install(&d_, ops, std::move(image)), clear_busy(&d_));
}

void UpdateState::restart_for_update() { finish_relaunch(ops->restart()); }

// Quits only once the other process has started; otherwise this one keeps running and shows the
// error.
void UpdateState::finish_relaunch(const updater::Answer<bool>& started) {
  if (started.ok()) {
    ops->quit(0);
    return;
  }
  update_msg = i18n::Msg::from_text(started.error);
  d_.notify();
}

// The loop has already ended when this value is set, so clearing it starts no new pass, but it
// does let check_update ask again.
void UpdateState::dismiss_update_pill() {
  update_installed.reset();
  d_.notify();
}

void UpdateState::auto_update_check() {
  if (!d_.settings.auto_update) return;
  detach(run_loop(&d_), clear_busy(&d_));
}

}  // namespace tavorin_desktop::app
