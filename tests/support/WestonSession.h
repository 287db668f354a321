// A private Weston compositor for one end-to-end test: its headless backend drawn without a
// GPU, which offers no seat at all (no keyboard, no pointer), in a runtime folder of its own,
// with its own screenshots.
#pragma once

#include "Bitmap.h"
#include "TestSupport.h"

#include <string>

namespace odtest {

class TWeston {
public:
  // Why Weston cannot run on this machine, or "" when it can.
  static std::string CannotRun();
  // Starts Weston with one output of width x height at the scale; Error() says why it
  // did not.
  explicit TWeston(int width = 1024, int height = 768, int scale = 1);
  ~TWeston();
  TWeston(const TWeston&) = delete;
  TWeston& operator=(const TWeston&) = delete;

  bool Ready() const { return FPid > 0; }
  const std::string& Error() const { return FError; }
  // The environment of a program on this compositor, without an X display.
  TEnvChanges Env() const;
  // The output as words with the alpha in the top byte (empty when it fails). Weston's
  // pictures lose the colour of surfaces without alpha: their pixels read 0.
  od::TBitmap Capture() const;

private:
  TTempDir FDir;
  std::string FRuntime, FSocket = "wayland-weston", FError;
  int FPid = -1;
};

} // namespace odtest
