// Dialog services for tests: timers that tick only when the test says so, and a record of
// error boxes, opened addresses and termination requests.
#pragma once

#include "Controls.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace odtest {

class TFakeTimers : public od::TTimerService {
public:
  uintptr_t Start(uint32_t intervalMs, std::function<void()> tick) override {
    Running[FNext] = {intervalMs, std::move(tick)};
    return FNext++;
  }
  void Stop(uintptr_t handle) override { Running.erase(handle); }

  // Ticks every timer of that interval once (timers started by a tick wait for the next call).
  // Returns how many ticked.
  int Fire(uint32_t intervalMs) {
    std::vector<uintptr_t> due;
    for (auto& [handle, timer] : Running)
      if (timer.Interval == intervalMs) due.push_back(handle);
    int fired = 0;
    for (uintptr_t handle : due) {
      auto it = Running.find(handle);
      if (it == Running.end()) continue;
      std::function<void()> tick = it->second.Tick; // the tick may stop its own timer
      tick();
      ++fired;
    }
    return fired;
  }
  bool IsRunning(uint32_t intervalMs) const {
    for (auto& [handle, timer] : Running)
      if (timer.Interval == intervalMs) return true;
    return false;
  }

  struct TTimer {
    uint32_t Interval;
    std::function<void()> Tick;
  };
  std::map<uintptr_t, TTimer> Running;

private:
  uintptr_t FNext = 1;
};

class TFakeDialogServices : public od::TDialogServices {
public:
  od::TTimerService& Timers() override { return Clock; }
  void ErrorBox(const std::string& title, const std::string& message) override {
    Errors.push_back(title + ": " + message);
  }
  void OpenWebAddress(const std::string& address) override { Opened.push_back(address); }
  void Terminate() override { ++Terminations; }

  TFakeTimers Clock;
  std::vector<std::string> Errors;
  std::vector<std::string> Opened;
  int Terminations = 0;
};

} // namespace odtest
