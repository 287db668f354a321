#include "BackgroundWork.h"
#include "Application.h"
#include "ApplicationEvents.h"
#include "Errors.h"
#include "System.h"
#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace od;

namespace {

// Runs the application's loop until the condition holds (or 30 seconds pass).
template <class F> bool LoopUntil(F condition) {
  return odtest::WaitFor(
      [&] {
        TApplication::Instance().ProcessMessages();
        return condition();
      },
      30);
}

// A work that checks for cancellation in a loop until told to stop.
struct TChecker {
  std::atomic<bool> Started{false}, Stop{false};
  void operator()() {
    Started.store(true);
    while (!Stop.load())
      ThrowIfCancelled();
  }
};

// Events of a main thread that the test runs by hand: posts wait until Deliver.
class TManualEvents : public TMainThreadEvents {
public:
  std::unique_ptr<TEvent> Register(std::function<void(int32_t)> handler) override {
    Handlers.push_back(std::move(handler));
    return std::make_unique<TManualEvent>(*this, Handlers.size() - 1);
  }
  // Hands every post so far to its handler, on the calling (the test's main) thread.
  void Deliver() {
    std::vector<std::pair<std::size_t, int32_t>> posted;
    {
      const std::lock_guard<std::mutex> lock(Lock);
      posted.swap(Posted);
    }
    for (auto [event, code] : posted)
      if (Handlers[event]) Handlers[event](code);
  }
  std::size_t Pending() {
    const std::lock_guard<std::mutex> lock(Lock);
    return Posted.size();
  }

private:
  class TManualEvent : public TEvent {
  public:
    TManualEvent(TManualEvents& events, std::size_t index) : FEvents(events), FIndex(index) {}
    ~TManualEvent() override { FEvents.Handlers[FIndex] = nullptr; }
    void Post(int32_t code) override {
      const std::lock_guard<std::mutex> lock(FEvents.Lock);
      FEvents.Posted.emplace_back(FIndex, code);
    }

  private:
    TManualEvents& FEvents;
    std::size_t FIndex;
  };
  std::vector<std::function<void(int32_t)>> Handlers;
  std::mutex Lock;
  std::vector<std::pair<std::size_t, int32_t>> Posted;
};

} // namespace

TEST(BackgroundWork, RunsOnItsOwnThreadAndReportsOnTheMainThread) {
  struct Case {
    const char* Name;
    bool Fails;
  };
  for (const Case& c : {Case{"succeeds", false}, Case{"fails", true}}) {
    TBackgroundWork work(ApplicationEvents());
    std::thread::id workThread;
    int reports = 0;
    std::thread::id reportThread;
    std::string error = "none";
    work.Start(
        [&] {
          workThread = std::this_thread::get_id();
          if (c.Fails) throw Exception("the work failed");
        },
        [&](std::exception_ptr e) {
          ++reports;
          reportThread = std::this_thread::get_id();
          try {
            if (e) std::rethrow_exception(e);
          } catch (const Exception& x) {
            error = x.what();
          }
        });
    EXPECT_TRUE(work.Running()) << c.Name;
    ASSERT_TRUE(LoopUntil([&] { return reports > 0; })) << c.Name;
    EXPECT_NE(workThread, std::this_thread::get_id()) << c.Name;
    EXPECT_EQ(reportThread, std::this_thread::get_id()) << c.Name;
    EXPECT_EQ(error, c.Fails ? "the work failed" : "none") << c.Name;
    EXPECT_FALSE(work.Running()) << c.Name;
    TApplication::Instance().ProcessMessages();
    EXPECT_EQ(reports, 1) << c.Name;
  }
}

TEST(BackgroundWork, TheEndIsReportedThroughTheEventsItWasGiven) {
  TManualEvents events;
  int reports = 0;
  {
    TBackgroundWork work(events);
    work.Start([] {}, [&](std::exception_ptr e) { reports += e ? 100 : 1; });
    ASSERT_TRUE(odtest::WaitFor([&] { return events.Pending() == 1; }, 30));
    EXPECT_EQ(reports, 0); // only the main thread's loop runs done
    EXPECT_TRUE(work.Running());
    events.Deliver();
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(work.Running());
    // A work without a done posts nothing.
    work.Start([] {});
    ASSERT_TRUE(odtest::WaitFor([&] { return work.Ended(); }, 30));
    EXPECT_EQ(work.Finish(), nullptr);
    EXPECT_EQ(events.Pending(), 0u);
    // A report that arrives once its work is gone does nothing.
    work.Start([] {}, [&](std::exception_ptr) { reports += 10; });
    ASSERT_TRUE(odtest::WaitFor([&] { return events.Pending() == 1; }, 30));
  }
  events.Deliver();
  EXPECT_EQ(reports, 1);
}

// Several works at once, as a run's set-up beside its page read ahead: cancelling one stops
// it alone.
TEST(BackgroundWork, CancellingOneWorkLeavesTheOthersGoing) {
  TManualEvents events;
  TChecker cancelled, going;
  TBackgroundWork first(events), second(events);
  std::exception_ptr secondError;
  bool secondDone = false;
  first.Start([&] { cancelled(); });
  second.Start([&] { going(); },
               [&](std::exception_ptr e) {
                 secondDone = true;
                 secondError = e;
               });
  ASSERT_TRUE(
      odtest::WaitFor([&] { return cancelled.Started.load() && going.Started.load(); }, 30));
  first.Cancel();
  EXPECT_FALSE(first.Running());
  EXPECT_FALSE(second.Ended());
  going.Stop.store(true);
  ASSERT_TRUE(odtest::WaitFor([&] { return events.Pending() == 1; }, 30));
  events.Deliver();
  ASSERT_TRUE(secondDone);
  EXPECT_EQ(secondError, nullptr) << "the other work was cancelled too";
}

TEST(BackgroundWork, CancelStopsTheWorkAtItsNextCheckWithoutAReportAndLetsWorkGoOn) {
  TChecker checker;
  int reports = 0;
  {
    TBackgroundWork work(ApplicationEvents());
    work.Start([&] { checker(); }, [&](std::exception_ptr) { ++reports; });
    ASSERT_TRUE(odtest::WaitFor([&] { return checker.Started.load(); }, 30));
    const auto start = std::chrono::steady_clock::now();
    work.Cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(work.Running());
    EXPECT_FALSE(WorkCancelled());
    // The object is used again: the new work is not cancelled.
    TChecker second;
    work.Start([&] { second(); });
    ASSERT_TRUE(odtest::WaitFor([&] { return second.Started.load(); }, 30));
    EXPECT_FALSE(work.Ended());
    second.Stop.store(true);
    ASSERT_TRUE(odtest::WaitFor([&] { return work.Ended(); }, 30));
    EXPECT_EQ(work.Finish(), nullptr);
    // A work still running when the object goes is cancelled and waited for.
    TChecker third;
    work.Start([&] { third(); }, [&](std::exception_ptr) { ++reports; });
    ASSERT_TRUE(odtest::WaitFor([&] { return third.Started.load(); }, 30));
  }
  EXPECT_FALSE(WorkCancelled());
  TApplication::Instance().ProcessMessages();
  EXPECT_EQ(reports, 0);
}

TEST(BackgroundWork, FinishReturnsTheWorksErrorAndAnEarlierStartsReportIsNotTheLaterOnes) {
  TBackgroundWork work(ApplicationEvents());
  work.Start([] { throw std::runtime_error("read failed"); });
  ASSERT_TRUE(odtest::WaitFor([&] { return work.Ended(); }, 30));
  std::exception_ptr error = work.Finish();
  ASSERT_NE(error, nullptr);
  EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);

  // The first work ends and posts its report; before the report is handled a second one
  // starts: the first report must not finish the second work.
  int reports = 0;
  work.Start([] {}, [&](std::exception_ptr) { ++reports; });
  ASSERT_TRUE(odtest::WaitFor([&] { return work.Ended(); }, 30));
  TChecker checker;
  work.Start([&] { checker(); }, [&](std::exception_ptr e) { reports += e ? 100 : 10; });
  ASSERT_TRUE(odtest::WaitFor([&] { return checker.Started.load(); }, 30));
  for (int i = 0; i < 5; ++i)
    TApplication::Instance().ProcessMessages();
  EXPECT_EQ(reports, 0);
  EXPECT_TRUE(work.Running());
  checker.Stop.store(true);
  ASSERT_TRUE(LoopUntil([&] { return reports > 0; }));
  EXPECT_EQ(reports, 10);
}
