#include "engine-standin/src/sched.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "engine-standin/src/scenario.h"
#include "engine-standin/src/state.h"

namespace standin::sched {
namespace {

using nlohmann::json;

constexpr std::chrono::milliseconds kDefaultLoad{150};

struct Entry {
  uint64_t seq;
  std::string ability;
  std::string model;
};

struct Picture {
  std::mutex mu;
  std::condition_variable loaded_cv;
  uint64_t next = 1;
  std::vector<Entry> jobs;  // arrival order
  std::set<std::string> loaded;
  std::set<std::string> loading;
  std::optional<std::string> last_loaded;
};

Picture& picture() {
  static Picture p;
  return p;
}

// Writes the picture; the caller holds `p.mu`, so the file always ends up
// with the latest state.
void publish(const Picture& p) {
  json current;
  if (!p.jobs.empty()) current = {{"ability", p.jobs.front().ability}};
  json loading;
  for (const Entry& e : p.jobs) {
    if (p.loading.count(e.model)) {
      loading = e.model;
      break;
    }
  }
  json out = {{"pid", ::getpid()},
              {"current", current},
              {"queue_len", p.jobs.empty() ? 0 : p.jobs.size() - 1},
              {"loading", loading},
              {"loaded", p.last_loaded ? json(*p.last_loaded) : json()}};
  state::update("sched", [&](json& v) { v = std::move(out); });
}

}  // namespace

Job::Job(std::string ability, std::string model) {
  Picture& p = picture();
  std::unique_lock lock(p.mu);
  seq_ = p.next++;
  p.jobs.push_back({seq_, std::move(ability), model});
  // Whatever throws from here on (a picture that cannot be written) takes the
  // request and any load it started back out of the picture: a request half
  // added would stay "current" for good and fail every later one.
  bool started_load = false;
  try {
    if (model.empty() || p.loaded.count(model)) {
      publish(p);
      return;
    }
    if (p.loading.count(model)) {  // another request loads it
      publish(p);
      p.loaded_cv.wait(lock, [&] { return p.loading.count(model) == 0; });
      return;
    }
    p.loading.insert(model);
    started_load = true;
    publish(p);
    lock.unlock();
    scenario::sleep_scaled(std::chrono::milliseconds(scenario::param_int("sched.load-ms", kDefaultLoad.count())));
    scenario::hold_while("sched.load.hold");
    lock.lock();
    p.loading.erase(model);
    started_load = false;
    p.loaded.insert(model);
    p.last_loaded = model;
    p.loaded_cv.notify_all();
    publish(p);
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
    if (started_load) {
      p.loading.erase(model);
      p.loaded_cv.notify_all();
    }
    std::erase_if(p.jobs, [&](const Entry& e) { return e.seq == seq_; });
    throw;
  }
}

Job::~Job() { finish(); }

void Job::finish() {
  if (done_) return;
  done_ = true;
  Picture& p = picture();
  std::lock_guard lock(p.mu);
  std::erase_if(p.jobs, [&](const Entry& e) { return e.seq == seq_; });
  try {
    publish(p);
  } catch (...) {  // the destructor's call must not throw; the next change writes the picture
  }
}

std::optional<json> live(int pid) {
  json v = state::read("sched");
  if (!v.is_object() || !v.value("pid", json()).is_number_integer() || v["pid"].get<int>() != pid)
    return std::nullopt;
  return v;
}

void clear(int pid) {
  state::update("sched", [&](json& v) {
    if (v.is_object() && v.value("pid", json()).is_number_integer() && v["pid"].get<int>() == pid)
      v = json::object();
  });
}

}  // namespace standin::sched
