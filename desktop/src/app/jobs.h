#pragma once
// The long engine jobs the controller runs, held so that the controller's end
// stops what is still running. (The device sign-in has a slot of its own,
// `AccountState::login_slot`, which also tracks its attempt.)
#include "desktop/src/app/job_runner.h"

namespace tavorin_desktop::app {

class JobsState {
 public:
  JobsState() = default;
  JobsState(const JobsState&) = delete;
  JobsState& operator=(const JobsState&) = delete;

  // The runner of every long job (downloads, migration, imports, index,
  // benchmark); its runs end by their kind's teardown rule with the controller.
  JobRunner runner;

  // The controller's end: each run is killed with its files deleted, or left
  // to finish on its own, as its kind's teardown rule says.
  void end_all();
};

}  // namespace tavorin_desktop::app
