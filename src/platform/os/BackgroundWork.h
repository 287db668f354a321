// One piece of work on a thread of its own while the main thread's loop goes on answering:
// the content's set-up of a run, the dialog's project, a page read ahead of its time.
//
// Thread rule: made, started, finished, cancelled and destroyed on the main thread; the work
// runs on its own thread and stops early only where it checks (ThrowIfCancelled, System.h),
// each start with a cancellation of its own. It may give the worker pool jobs only while the
// main thread gives it none (WorkerPool.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

namespace od {

class TCancelToken;

// Whether an error is a cancellation (ECancelled).
bool IsCancelled(const std::exception_ptr& error);

// The main thread's loop as background work needs it, to report the end of a work there:
// Register, on the main thread, gives an event that any thread may Post; the loop then calls
// handler(code) on the main thread. Once the event is destroyed (on the main thread) its
// handler runs no more. The application gives its own (ApplicationEvents.h).
class TMainThreadEvents {
public:
  class TEvent {
  public:
    virtual ~TEvent() = default;
    virtual void Post(int32_t code) = 0;
  };
  virtual ~TMainThreadEvents() = default;
  virtual std::unique_ptr<TEvent> Register(std::function<void(int32_t code)> handler) = 0;
};

class TBackgroundWork {
public:
  // The ends of works started with a done are reported through events (a reference kept,
  // not owned: it outlives this).
  explicit TBackgroundWork(TMainThreadEvents& events);
  // A work still running is cancelled and waited for.
  ~TBackgroundWork();
  TBackgroundWork(const TBackgroundWork&) = delete;
  TBackgroundWork& operator=(const TBackgroundWork&) = delete;

  // Runs work on a new thread; a work still running is cancelled first. When done is given
  // it runs on the main thread, from the application's loop, once the work has ended, with
  // the work's error (nullptr when it succeeded); it does not run after Finish or Cancel.
  void Start(std::function<void()> work, std::function<void(std::exception_ptr)> done = {});
  // A work has been started and neither finished, cancelled nor reported to done yet.
  bool Running() const { return FThread.joinable(); }
  // The running work's thread has ended: Finish returns at once.
  bool Ended() const { return FEnded.load(); }
  // Waits for the work's thread and returns its error (nullptr when it succeeded, or when no
  // work runs).
  std::exception_ptr Finish() noexcept;
  // Cancels the work in progress (its own cancellation: other works go on), and waits for
  // its thread. Quick where the work checks every few milliseconds; done does not run.
  void Cancel() noexcept;

private:
  void Report(uint32_t generation);

  TMainThreadEvents& FEvents;
  std::thread FThread;
  std::unique_ptr<TCancelToken> FCancel; // the running work's own, made at each start
  std::atomic<bool> FEnded{false};
  std::exception_ptr FError; // written by the work's thread before FEnded
  std::function<void(std::exception_ptr)> FDone;
  uint32_t FGeneration = 0; // counts the starts: a report of an earlier work is not this one's
  std::unique_ptr<TMainThreadEvents::TEvent> FReport; // registered at the first start with a done
};

} // namespace od
