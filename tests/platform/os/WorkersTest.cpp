#include "Errors.h"
#include "System.h"
#include "WorkerPool.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace od;

TEST(WorkerPool, EveryBandRunsOnceForEveryThreadCount) {
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    TWorkerPool pool(threads);
    EXPECT_EQ(pool.Threads(), threads);
    // Many short jobs one after the other: a worker that wakes late must never run a band
    // of a later job, nor a band twice.
    for (int job = 0; job < 2000; ++job) {
      const int bands = 1 + job % 17;
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(bands));
      pool.Run(bands, [&](int band) { runs[static_cast<std::size_t>(band)].fetch_add(1); });
      for (int b = 0; b < bands; ++b)
        ASSERT_EQ(runs[static_cast<std::size_t>(b)].load(), 1) << "job " << job;
    }
  }
}

TEST(WorkerPool, RowsAreCutIntoBandsThatCoverEachRowOnce) {
  struct Case {
    int Threads, Rows, MinRows, Bands;
  } const cases[] = {
      {1, 1080, 1, 1}, {4, 1080, 1, 8}, {4, 1080, 256, 4},
      {8, 5, 1, 5},    {8, 0, 1, 0},    {3, 7, 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Threads << " threads, " << c.Rows << " rows");
    TWorkerPool pool(c.Threads);
    EXPECT_EQ(pool.BandCount(c.Rows, c.MinRows), c.Bands);
    std::vector<std::atomic<int>> covered(static_cast<std::size_t>(c.Rows));
    std::atomic<int> bands{0};
    pool.ForRows(c.Rows, c.MinRows, [&](int from, int to) {
      EXPECT_LT(from, to);
      bands.fetch_add(1);
      for (int y = from; y < to; ++y)
        covered[static_cast<std::size_t>(y)].fetch_add(1);
    });
    EXPECT_EQ(bands.load(), c.Bands);
    for (int y = 0; y < c.Rows; ++y)
      ASSERT_EQ(covered[static_cast<std::size_t>(y)].load(), 1) << y;
  }
}

// A job measured too small to gain from the workers runs on the calling thread alone; one
// measured large, or not measured yet, is spread as the pool cuts it.
TEST(WorkerPool, AJobGoesToTheWorkersOnlyWhenItsMeasuredWorkIsLargeEnough) {
  TWorkerPool pool(4);
  const int rows = 1000, pooled = pool.BandCount(rows, 16);
  ASSERT_GT(pooled, 1);
  struct Case {
    const char* Name;
    int Threads;
    double Nanoseconds; // of the one run recorded, over rows rows
    int Bands;
  } const cases[] = {
      {"not measured", 0, 0, pooled},
      {"small on one thread", 1, TJobCost::MinPooledNanoseconds / 2, 1},
      {"small even counted on every thread", 4, TJobCost::MinPooledNanoseconds / 5, 1},
      {"large on one thread", 1, TJobCost::MinPooledNanoseconds * 2, pooled},
      {"a pooled run whose waits make it large", 4, TJobCost::MinPooledNanoseconds / 3, pooled},
  };
  const std::thread::id caller = std::this_thread::get_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TJobCost cost;
    if (c.Threads > 0) cost.Record(rows, c.Threads, c.Nanoseconds);
    EXPECT_EQ(cost.Bands(pool, rows, 16), c.Bands);
    std::atomic<int> bands{0}, elsewhere{0}, covered{0};
    pool.ForRows(rows, 16, cost, [&](int from, int to) {
      bands.fetch_add(1);
      covered.fetch_add(to - from);
      if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
    });
    EXPECT_EQ(bands.load(), c.Bands);
    EXPECT_EQ(covered.load(), rows);
    if (c.Bands == 1) {
      EXPECT_EQ(elsewhere.load(), 0);
    }
    EXPECT_GE(cost.NanosecondsPerRow(), 0); // the run was measured
  }
  // A running mean: one slow run among small ones does not move the job to the workers.
  TJobCost cost;
  for (int run = 0; run < 8; ++run)
    cost.Record(rows, 1, TJobCost::MinPooledNanoseconds / 10);
  cost.Record(rows, 1, TJobCost::MinPooledNanoseconds * 2);
  EXPECT_EQ(cost.Bands(pool, rows, 16), 1);
  // ... but a lasting change does.
  for (int run = 0; run < 8; ++run)
    cost.Record(rows, 1, TJobCost::MinPooledNanoseconds * 2);
  EXPECT_EQ(cost.Bands(pool, rows, 16), pooled);
}

// Paced, a job that fits in its share of the frame's time stays on the calling thread however
// large it is; one that does not fit still goes to the workers, and unpaced the plain rule
// holds again.
TEST(WorkerPool, APacedJobThatFitsItsBudgetStaysOnTheCallingThread) {
  TWorkerPool pool(4);
  const int rows = 1000, pooled = pool.BandCount(rows, 16);
  const double budget = 6.7e6; // 40 % of a frame at 60 Hz
  TJobCost cost;
  cost.SetBudget(budget);
  cost.Record(rows, 1, budget / 2);
  EXPECT_EQ(cost.Bands(pool, rows, 16), 1);
  for (int run = 0; run < 8; ++run)
    cost.Record(rows, 1, budget * 2);
  EXPECT_EQ(cost.Bands(pool, rows, 16), pooled);
  for (int run = 0; run < 8; ++run)
    cost.Record(rows, 1, budget / 2);
  EXPECT_EQ(cost.Bands(pool, rows, 16), 1);
  cost.SetBudget(0);
  EXPECT_EQ(cost.Bands(pool, rows, 16), pooled);

  // Pooled runs whose bands add up to more than the budget, but within half again of it, try
  // the calling thread once every ProbeEvery runs: there the job stays if it fits, and goes
  // back to the workers for another ProbeEvery runs if not. Far over the budget, it is not
  // tried at all.
  for (double pooledWork : {budget * 1.2, budget * 3}) {
    SCOPED_TRACE(pooledWork / budget);
    TJobCost probed;
    probed.SetBudget(budget);
    for (int fits : {0, 1}) {
      for (int run = 0; run < TJobCost::ProbeEvery; ++run) {
        EXPECT_EQ(probed.Bands(pool, rows, 16), pooled) << run;
        probed.Record(rows, 4, pooledWork / 4, pooledWork);
      }
      if (pooledWork > TJobCost::ProbeShare * budget) {
        EXPECT_EQ(probed.Bands(pool, rows, 16), pooled);
        break;
      }
      ASSERT_EQ(probed.Bands(pool, rows, 16), 1);
      probed.Record(rows, 1, fits ? budget / 2 : budget * 1.1);
      EXPECT_EQ(probed.Bands(pool, rows, 16), fits ? 1 : pooled);
    }
    probed.SetBudget(0);
    EXPECT_EQ(probed.Bands(pool, rows, 16), pooled);
  }
  // A real run records its bands' work, at most what its threads' time adds up to.
  TJobCost measured;
  pool.ForRows(rows, 16, measured, [](int from, int to) {
    volatile uint64_t sum = 0;
    for (int y = from; y < to; ++y)
      for (int i = 0; i < 2000; ++i)
        sum = sum + static_cast<uint64_t>(y * i);
  });
  EXPECT_GT(measured.PooledWorkPerRow(), 0);
  EXPECT_LE(measured.PooledWorkPerRow(), measured.NanosecondsPerRow() * 1.0001);
  EXPECT_LT(measured.OneThreadPerRow(), 0); // never run on one thread
}

TEST(WorkerPool, AnErrorOfABandReachesTheCallerAfterAllBands) {
  TWorkerPool pool(4);
  std::atomic<int> finished{0};
  EXPECT_THROW(pool.Run(8,
                        [&](int band) {
                          if (band == 3) throw std::runtime_error("band failed");
                          finished.fetch_add(1);
                        }),
               std::runtime_error);
  // Eight bands less the one that throws: the error does not keep the others from running.
  EXPECT_EQ(finished.load(), 7);
  // The pool goes on working.
  std::atomic<int> runs{0};
  pool.Run(5, [&](int) { runs.fetch_add(1); });
  EXPECT_EQ(runs.load(), 5);
}

// The bands of a job check the cancellation of the work that gave it, on every thread, and
// a job of another work (or of none) is not cancelled with it.
TEST(WorkerPool, BandsFollowTheCancellationOfTheThreadThatGaveTheJob) {
  TWorkerPool pool(4);
  struct TBandsSeen {
    std::mutex Lock;
    std::set<std::thread::id> Threads;
    std::atomic<int> Cancelled{0};
  };
  auto run = [&pool](TBandsSeen& seen) {
    pool.Run(16, [&](int) {
      auto threads = [&] {
        const std::lock_guard<std::mutex> lock(seen.Lock);
        seen.Threads.insert(std::this_thread::get_id());
        return seen.Threads.size();
      };
      // Each band waits for a second thread to take one: the workers check too.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (threads() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      if (WorkCancelled()) seen.Cancelled.fetch_add(1);
    });
  };
  TCancelToken cancelled, going;
  cancelled.Cancel();
  TBandsSeen inCancelled, inGoing, inNone;
  std::thread([&] {
    const TCancelScope scope(&cancelled);
    run(inCancelled);
  }).join();
  std::thread([&] {
    const TCancelScope scope(&going);
    run(inGoing);
  }).join();
  run(inNone);
  EXPECT_GT(inCancelled.Threads.size(), 1u) << "the workers took no band";
  EXPECT_EQ(inCancelled.Cancelled.load(), 16);
  EXPECT_EQ(inGoing.Cancelled.load(), 0);
  EXPECT_EQ(inNone.Cancelled.load(), 0);
  // A band that throws for it reaches the caller as any error does.
  const TCancelScope scope(&cancelled);
  EXPECT_THROW(pool.Run(8, [](int) { ThrowIfCancelled(); }), ECancelled);
}

TEST(WorkerPool, ThreadCountFromTheEnvironmentOrTheCores) {
  const char* saved = std::getenv("ONDARIS_THREADS");
  const std::string keep = saved ? saved : "";
  ::setenv("ONDARIS_THREADS", "8", 1);
  EXPECT_EQ(DefaultWorkerThreads(), 8);
  SetWorkerThreads(0);
  EXPECT_EQ(Workers().Threads(), 8);
  SetWorkerThreads(3);
  EXPECT_EQ(Workers().Threads(), 3);
  for (const char* bad : {"0", "65", "two", "4x", ""}) {
    ::setenv("ONDARIS_THREADS", bad, 1);
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    EXPECT_GE(DefaultWorkerThreads(), 1) << bad;
    EXPECT_LE(DefaultWorkerThreads(), std::min(4, std::max(cores, 1))) << bad;
  }
  if (saved)
    ::setenv("ONDARIS_THREADS", keep.c_str(), 1);
  else
    ::unsetenv("ONDARIS_THREADS");
  SetWorkerThreads(0);
}

// A job given from inside a band of another would wait for itself: the pool says so and ends
// the program instead of hanging.
TEST(WorkerPoolDeathTest, ASecondJobWhileOneRunsEndsTheProgramWithAMessage) {
  // This style starts the test program afresh for the check, since a plain fork would not carry
  // other running threads along.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One thread is tried too: the rule must not depend on there being other threads to wait for.
  for (int threads : {1, 3}) {
    EXPECT_DEATH(
        {
          TWorkerPool pool(threads);
          pool.Run(4, [&](int) { pool.Run(2, [](int) {}); });
        },
        "second job while one runs")
        << threads << " threads";
  }
}
