// A private kiosk compositor (cage) for one end-to-end test: headless, drawn without a GPU,
// run as an ordinary user (cage refuses root) with one program, every window of which it
// shows full-screen on its one output of 1280 x 720; with screen capture.
#pragma once

#include "Bitmap.h"
#include "TestSupport.h"

#include <string>
#include <vector>

namespace odtest {

class TCage {
public:
  // Why cage cannot run on this machine, or "" when it can.
  static std::string CannotRun();
  // Starts cage with a copy of the program (its arguments after it, standard error to
  // errFile) made the session user's, in an environment of its own: no sound device, and its
  // private folder in Temp(). Error() says why it did not start.
  TCage(const std::string& program, const std::vector<std::string>& args,
        const std::string& errFile);
  ~TCage();
  TCage(const TCage&) = delete;
  TCage& operator=(const TCage&) = delete;

  bool Ready() const { return FPid > 0; }
  const std::string& Error() const { return FError; }
  // The session's process, which ends with the program, with its exit code.
  int Pid() const { return FPid; }
  // The program's process (-1 when it has ended).
  int ProgramPid() const;
  // The program's TMPDIR and XDG_CACHE_HOME.
  const std::string& Temp() const { return FTemp; }
  // The output as pixel words (empty when it fails).
  od::TBitmap Capture() const;

private:
  TEnvChanges Env() const;
  std::string FHome, FRuntime, FTemp, FError;
  int FPid = -1;
};

} // namespace odtest
