#include "WorkerPool.h"

#include "Log.h"
#include "System.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace od {

TWorkerPool::TWorkerPool(int threads) {
  const int workers = std::max(threads, 1) - 1;
  FWorkers.reserve(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i)
    FWorkers.emplace_back([this] { Work(); });
}

TWorkerPool::~TWorkerPool() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  FWake.notify_all();
  for (std::thread& t : FWorkers)
    t.join();
}

int TJobCost::Bands(const TWorkerPool& pool, int rows, int minRows) const {
  const int bands = pool.BandCount(rows, minRows);
  if (FPerRow < 0 || bands <= 1) return bands;
  if (FBudget > 0) {
    if (FOneThreadPerRow >= 0 && FOneThreadPerRow * rows < FBudget) return 1;
    if (FPooledRuns >= ProbeEvery && FPooledPerRow * rows < ProbeShare * FBudget) return 1;
  }
  return FPerRow * rows < MinPooledNanoseconds ? 1 : bands;
}

void TJobCost::Record(int rows, int threads, double nanoseconds, double work) {
  if (rows <= 0 || !(nanoseconds >= 0) || !(work >= 0)) return;
  // Running means over the last few runs, so that one run held up by the system does not
  // move the job on or off the workers.
  auto mean = [](double& value, double sample) {
    value = value < 0 ? sample : value + (sample - value) / 4;
  };
  mean(FPerRow, nanoseconds * std::max(threads, 1) / rows);
  if (threads <= 1) {
    mean(FOneThreadPerRow, work / rows);
    FPooledRuns = 0;
  } else {
    mean(FPooledPerRow, work / rows);
    ++FPooledRuns;
  }
}

int TWorkerPool::BandCount(int rows, int minRows) const {
  if (rows <= 0) return 0;
  const int most = std::max(rows / std::max(minRows, 1), 1);
  return std::min(Threads() == 1 ? 1 : 2 * Threads(), most);
}

void TWorkerPool::RunBands(uint32_t generation, TCall call, void* context, int bands) {
  uint64_t ticket = FTicket.load();
  for (;;) {
    if (static_cast<uint32_t>(ticket >> 32) != generation) return;
    const int band = static_cast<int>(static_cast<uint32_t>(ticket));
    if (band >= bands) return;
    if (!FTicket.compare_exchange_weak(ticket, ticket + 1)) continue;
    try {
      call(context, band);
    } catch (...) { // any error of a band is raised again on the caller's thread
      std::lock_guard<std::mutex> lock(FLock);
      if (!FError) FError = std::current_exception();
    }
    if (FFinished.fetch_add(1) + 1 == bands) {
      std::lock_guard<std::mutex> lock(FLock); // the caller tests the count under the lock
      FDone.notify_all();
    }
    ticket = FTicket.load();
  }
}

namespace {

// Marks the pool busy for one job; a second job while one runs (from another thread, or from
// inside a band) would wait for itself or mix the bands of two jobs: a fault of the caller,
// which ends the program at once with a message rather than hanging it.
class TOneJob {
public:
  explicit TOneJob(std::atomic<bool>& busy) : FBusy(busy) {
    if (FBusy.exchange(true)) {
      Log("ondaris: the worker pool was given a second job while one runs");
      std::abort();
    }
  }
  ~TOneJob() { FBusy.store(false); }
  TOneJob(const TOneJob&) = delete;
  TOneJob& operator=(const TOneJob&) = delete;

private:
  std::atomic<bool>& FBusy;
};

} // namespace

void TWorkerPool::Run(int bands, TCall call, void* context) {
  if (bands <= 0) return;
  const TOneJob one(FBusy);
  if (FWorkers.empty() || bands == 1) {
    for (int band = 0; band < bands; ++band)
      call(context, band);
    return;
  }
  uint32_t generation;
  {
    std::lock_guard<std::mutex> lock(FLock);
    generation = ++FGeneration;
    FCall = call;
    FContext = context;
    FBands = bands;
    FToken = CurrentCancelToken();
    FError = nullptr;
    FFinished.store(0);
    FTicket.store(static_cast<uint64_t>(generation) << 32);
  }
  FWake.notify_all();
  RunBands(generation, call, context, bands);
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(FLock);
    FDone.wait(lock, [&] { return FFinished.load() == bands; });
    error = FError;
    FError = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

void TWorkerPool::Work() {
  uint32_t seen = 0;
  for (;;) {
    TCall call;
    void* context;
    int bands;
    const TCancelToken* token;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FWake.wait(lock, [&] { return FStop || FGeneration != seen; });
      if (FStop) return;
      seen = FGeneration;
      call = FCall;
      context = FContext;
      bands = FBands;
      token = FToken;
    }
    // The bands are cancelled with the work that gave the job.
    const TCancelScope scope(token);
    RunBands(seen, call, context, bands);
  }
}

namespace {

std::unique_ptr<TWorkerPool>& ProgramPool() {
  static std::unique_ptr<TWorkerPool> pool;
  return pool;
}

int CoresAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(CPU_COUNT(&set), 1);
  return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

} // namespace

int DefaultWorkerThreads() {
  if (const char* text = std::getenv("ONDARIS_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && n >= 1 && n <= 64) return static_cast<int>(n);
  }
  return std::min(CoresAvailable(), 4);
}

TWorkerPool& Workers() {
  std::unique_ptr<TWorkerPool>& pool = ProgramPool();
  if (!pool) pool = std::make_unique<TWorkerPool>(DefaultWorkerThreads());
  return *pool;
}

void SetWorkerThreads(int threads) {
  std::unique_ptr<TWorkerPool>& pool = ProgramPool();
  pool.reset();
  pool = std::make_unique<TWorkerPool>(threads > 0 ? threads : DefaultWorkerThreads());
}

} // namespace od
