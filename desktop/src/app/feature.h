#pragma once
// The base of a feature's part of the controller.
//
// Each feature keeps its state and its methods in one class of its own
// (app/<feature>.{h,cpp}); `Desktop` holds one object of each and hands them
// itself. A feature's methods run on the UI thread, ask for a redraw through
// `d_.notify()`, reach other features through `d_`, and start their tasks
// with a `QPointer<Desktop>` (see app/task.h): a task checks the pointer and
// the feature's generation counter after every resume.
namespace tavorin_desktop::app {

class Desktop;

class Feature {
 public:
  explicit Feature(Desktop& d) : d_(d) {}
  Feature(const Feature&) = delete;
  Feature& operator=(const Feature&) = delete;

 protected:
  ~Feature() = default;
  Desktop& d_;
};

}  // namespace tavorin_desktop::app
