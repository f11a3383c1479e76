#pragma once
// The server's scheduler picture: which requests it is serving, which model it
// is loading, which it has loaded. `serve sched` and `serve status` run in
// other processes, so the server writes the picture to a state file
// (<profile>/standin/sched.json, atomically through standin::state) after every
// change:
//
//   {"pid": <server pid>, "current": {"ability": "asr"|"ocr"|"chat"|"diarize"} | null,
//    "queue_len": <requests behind the current one>, "loading": "<model id>" | null,
//    "loaded": "<model id last loaded>" | null}
//
// The readers take the file only while `pid` is the profile's running server,
// so a server that was killed leaves no busy engine behind.
//
// The stand-in serves requests side by side: a request that arrives while
// another one runs is reported as waiting (it counts in `queue_len`) but is not
// held back. `current` is the oldest request still being served.
//
// The first request for a model the server has not loaded yet loads it first:
// for the load time (150 ms, time-scaled; scenario `sched.load-ms=<ms>`,
// 0 for none) `loading` names the model and the request waits; requests for a
// model that is being loaded wait for that load. The gate `sched.load.hold`
// keeps every load going for as long as the line stays.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace standin::sched {

// One request being served, from construction (which waits for its model to
// be loaded) until finish() or destruction.
class Job {
 public:
  Job(std::string ability, std::string model);
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // Leaves the picture; later calls do nothing.
  void finish();

 private:
  uint64_t seq_;
  bool done_ = false;
};

// The picture the server `pid` last wrote; none when no file is there or it
// belongs to another process.
std::optional<nlohmann::json> live(int pid);

// Removes the server's picture file when it belongs to `pid` (at the server's
// exit).
void clear(int pid);

}  // namespace standin::sched
