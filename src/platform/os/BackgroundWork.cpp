/*
 * Runs one work at a time on its own thread and brings its outcome back to the main thread. The
 * thread stores its error, marks itself ended and posts its start number; the loop passes that
 * number to Report, which joins through Finish and calls done.
 */
#include "BackgroundWork.h"

#include "Errors.h"
#include "Log.h"
#include "System.h"

#include <system_error>
#include <utility>

namespace od {

bool IsCancelled(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const ECancelled&) {
    return true;
  } catch (const std::exception&) { // any other error: the caller keeps it
    return false;
  }
}

TBackgroundWork::TBackgroundWork(TMainThreadEvents& events) : FEvents(events) {}

TBackgroundWork::~TBackgroundWork() {
  Cancel();
}

void TBackgroundWork::Start(std::function<void()> work,
                            std::function<void(std::exception_ptr)> done) {
  // The old thread must be joined before the members it writes are reset for the new one.
  Cancel();
  if (done && !FReport)
    FReport = FEvents.Register([this](int32_t code) { Report(static_cast<uint32_t>(code)); });
  FDone = std::move(done);
  FError = nullptr;
  FEnded.store(false);
  FCancel = std::make_unique<TCancelToken>();
  const uint32_t generation = ++FGeneration;
  TMainThreadEvents::TEvent* report = FDone ? FReport.get() : nullptr;
  FThread = std::thread([this, work = std::move(work), generation, report, cancel = FCancel.get()] {
    std::exception_ptr error;
    try {
      const TCancelScope scope(cancel); // this work's checks follow its own token
      work();
    } catch (...) { // every error of the work goes to the main thread, which names it
      error = std::current_exception();
    }
    // The order counts: the error is in place before FEnded says so, and the post comes last
    // because Report drops a code that finds FEnded still false.
    FError = error;
    FEnded.store(true);
    if (report) report->Post(static_cast<int32_t>(generation));
  });
}

std::exception_ptr TBackgroundWork::Finish() noexcept {
  if (!FThread.joinable()) return nullptr;
  try {
    FThread.join();
  } catch (const std::system_error& e) {
    Log(std::string("ondaris: a background work could not be waited for: ") + e.what());
    return nullptr;
  }
  std::exception_ptr error = std::move(FError);
  FError = nullptr;
  FDone = nullptr;
  return error;
}

void TBackgroundWork::Cancel() noexcept {
  if (!FThread.joinable()) return;
  FCancel->Cancel();
  Finish();
}

void TBackgroundWork::Report(uint32_t generation) {
  // A post can outlive its work: code 1 arriving after a second Start meets FGeneration 2 and is
  // dropped; after a mere Finish the number still matches, but no thread is joinable.
  if (generation != FGeneration || !FThread.joinable() || !FEnded.load()) return;
  // Taken out first because Finish clears FDone; called last, so done may itself start the next
  // work.
  std::function<void(std::exception_ptr)> done = std::move(FDone);
  const std::exception_ptr error = Finish();
  if (done) done(error);
}

} // namespace od
