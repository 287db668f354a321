// What the frame code asks of the system, for the WebAssembly player: one thread (a browser
// page's), no signals and no cancelled work, so the worker pool runs every band on the
// calling thread and the checks of cancelled work never throw.
#include "System.h"
#include "WorkerPool.h"

namespace od {

bool TerminationRequested() {
  return false;
}

bool WorkCancelled() {
  return false;
}

void ThrowIfCancelled() {}

int TJobCost::Bands(const TWorkerPool&, int, int) const {
  return 1;
}

// Every run is on one thread: no pooled runs to count, and no budget to keep them within.
void TJobCost::Record(int rows, int, double nanoseconds, double) {
  if (rows > 0) FPerRow = FOneThreadPerRow = nanoseconds / rows;
  FPooledRuns = 0;
  FPooledPerRow = FBudget > 0 ? -1 : FPooledPerRow;
}

TWorkerPool::TWorkerPool(int) {}

TWorkerPool::~TWorkerPool() = default;

int TWorkerPool::BandCount(int, int) const {
  return 1;
}

void TWorkerPool::Run(int bands, TCall call, void* context) {
  for (int b = 0; b < bands; ++b)
    call(context, b);
}

TWorkerPool& Workers() {
  static TWorkerPool pool(1);
  return pool;
}

} // namespace od
