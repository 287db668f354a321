// A small pool of worker threads, made once, that splits the per-pixel work of a frame into
// bands of rows. The calling thread works on bands too; between jobs the workers sleep.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace od {

class TCancelToken;
class TWorkerPool;

// What one kind of job (a frame's water, say) has been measured to cost per row, from which
// the pool decides whether waking its workers pays: waking them and waiting for the last one
// costs tens of microseconds, so a job whose whole work is under MinPooledNanoseconds runs on
// the calling thread alone and the workers sleep on. Used from the thread that gives the jobs.
class TJobCost {
public:
  static constexpr double MinPooledNanoseconds = 500000;
  // Bands for a job of rows rows: the pool's own count (BandCount) until a run was measured,
  // and one band while the measured work stays under MinPooledNanoseconds.
  int Bands(const TWorkerPool& pool, int rows, int minRows) const;
  // A run paced to the display gains nothing from a frame finished early: a job that one
  // thread was measured to finish in nanoseconds (0: no such bound) runs on the calling thread
  // too, and the workers' wake-ups are saved. Threads that share the machine's memory slow
  // each other, so a pooled run's bands add up to more than one thread takes: a pooled job
  // whose bands' work is within ProbeShare of the budget is tried on the calling thread once
  // every ProbeEvery runs, and stays there if it fits.
  void SetBudget(double nanoseconds) { FBudget = nanoseconds > 0 ? nanoseconds : 0; }
  static constexpr int ProbeEvery = 32;
  static constexpr double ProbeShare = 1.5;
  // Takes in a run of rows rows that took nanoseconds on threads threads (counted as
  // nanoseconds * threads against MinPooledNanoseconds: a pooled run's waits count as work)
  // and whose bands took work nanoseconds between them, each on its own thread.
  void Record(int rows, int threads, double nanoseconds, double work);
  void Record(int rows, int threads, double nanoseconds) {
    Record(rows, threads, nanoseconds, nanoseconds * std::max(threads, 1));
  }
  // The measured nanoseconds per row of one thread, or a negative value before any run.
  double NanosecondsPerRow() const { return FPerRow; }
  // Per row: the bands' own work in pooled runs, and the work of runs on one thread
  // (negative before any).
  double PooledWorkPerRow() const { return FPooledPerRow; }
  double OneThreadPerRow() const { return FOneThreadPerRow; }

private:
  double FPerRow = -1;
  double FPooledPerRow = -1;
  double FOneThreadPerRow = -1;
  int FPooledRuns = 0; // since the last run on one thread
  double FBudget = 0;
};

class TWorkerPool {
public:
  // threads: how many threads work on a job, the caller included (at least 1).
  explicit TWorkerPool(int threads);
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  int Threads() const { return static_cast<int>(FWorkers.size()) + 1; }

  // Runs job(band) for every band 0..bands-1, spread over the threads, and returns when all
  // have finished; an error of a band is raised here once all have finished. The bands'
  // cancellation checks follow the calling thread's (TCancelScope, System.h). Allocates
  // nothing. One job at a time, from one thread: a job given while another runs (from
  // another thread, or from inside a band) ends the program with a message.
  template <class F> void Run(int bands, F&& job) {
    using TJob = std::remove_reference_t<F>;
    auto call = [](void* context, int band) { (*static_cast<TJob*>(context))(band); };
    Run(bands, call, const_cast<void*>(static_cast<const void*>(&job)));
  }

  // Runs job(from, to) over rows 0..rows-1 cut into bands of whole rows, about two per thread
  // and never fewer than minRows rows each (the last band takes what is left).
  template <class F> void ForRows(int rows, int minRows, F&& job) {
    const int bands = BandCount(rows, minRows);
    auto band = [&](int b) { job(BandStart(rows, bands, b), BandStart(rows, bands, b + 1)); };
    Run(bands, band);
  }

  // ForRows with the band count that cost gives (one band, on the calling thread, for a job
  // measured too small to gain from the workers); the run's time goes into cost.
  template <class F> void ForRows(int rows, int minRows, TJobCost& cost, F&& job) {
    const int bands = cost.Bands(*this, rows, minRows);
    std::atomic<int64_t> work{0};
    const auto start = std::chrono::steady_clock::now();
    auto band = [&](int b) {
      const auto bandStart = std::chrono::steady_clock::now();
      job(BandStart(rows, bands, b), BandStart(rows, bands, b + 1));
      work.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now() - bandStart)
                         .count(),
                     std::memory_order_relaxed);
    };
    Run(bands, band);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    cost.Record(rows, std::min(bands, Threads()), took.count(), static_cast<double>(work.load()));
  }

  int BandCount(int rows, int minRows) const;
  static int BandStart(int rows, int bands, int band) {
    return static_cast<int>(static_cast<int64_t>(rows) * band / bands);
  }

private:
  using TCall = void (*)(void*, int);
  void Run(int bands, TCall call, void* context);
  void Work();
  // Takes and runs bands of the job of one generation until none is left.
  void RunBands(uint32_t generation, TCall call, void* context, int bands);

  std::vector<std::thread> FWorkers;
  std::mutex FLock;
  std::condition_variable FWake, FDone;
  bool FStop = false;
  // The job being run; read under FLock.
  uint32_t FGeneration = 0;
  TCall FCall = nullptr;
  void* FContext = nullptr;
  int FBands = 0;
  const TCancelToken* FToken = nullptr; // the giving thread's: its bands' checks follow it
  // Generation in the high half, the next band to take in the low half: a thread that wakes
  // late can never take a band of a later job with an earlier job's routine.
  std::atomic<uint64_t> FTicket{0};
  std::atomic<int> FFinished{0};
  std::atomic<bool> FBusy{false}; // a job is running
  std::exception_ptr FError;      // the first error of the job, under FLock
};

// The pool of the running program, process-wide, made at its first use. Thread rule: jobs
// come from one thread at a time: the main thread (frames, the dialog's preview), or the
// thread of a set-up (TBackgroundWork) while the main thread gives it none. A run's set-up and
// a refit go while no frame runs (the frames start once the set-up is installed), the
// dialog's load while its preview stands still; a page read ahead gives the pool no jobs.
// ONDARIS_THREADS threads when that
// is set to a number from 1 to 64, else the number of cores this process may run on, at
// most 4.
TWorkerPool& Workers();
// Makes the program's pool anew with this many threads (0: as ONDARIS_THREADS or the cores
// say). Only between jobs.
void SetWorkerThreads(int threads);
// The number of threads the program's pool is made with when nothing else is asked.
int DefaultWorkerThreads();

} // namespace od
