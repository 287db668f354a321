#include "CageSession.h"

#include "ImageFiles.h"
#include "SwaySession.h"

#include <dirent.h>
#include <regex>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace odtest {

namespace {

// The first child of a process, or -1.
int ChildOf(int pid) {
  try {
    const std::string children =
        ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    return children.empty() ? -1 : std::atoi(children.c_str());
  } catch (const std::exception&) {
    return -1; // it has ended
  }
}

} // namespace

std::string TCage::CannotRun() {
  if (::geteuid() != 0) return "needs root: cage runs as a user of its own, which root makes";
  for (const char* program :
       {"/usr/bin/cage", "/usr/bin/grim", "/usr/sbin/runuser", "/usr/sbin/useradd", "/usr/bin/env"})
    if (::access(program, X_OK) != 0)
      return std::string(program) + " is not installed (scripts/setup-deps installs it)";
  return "";
}

TCage::TCage(const std::string& program, const std::vector<std::string>& args,
             const std::string& errFile) {
  FError = CannotRun();
  if (!FError.empty()) return;
  const std::string user = TSway::SessionUser();
  char dir[] = "/tmp/ondaris-cage-XXXXXX";
  if (!::mkdtemp(dir)) {
    FError = "cannot make a folder";
    return;
  }
  FHome = dir;
  FRuntime = FHome + "/run";
  FTemp = FHome + "/tmp";
  ::mkdir(FRuntime.c_str(), 0700);
  ::mkdir(FTemp.c_str(), 0700);
  const std::string copy = FHome + "/program";
  RunProcess({"/usr/bin/cp", program, copy});
  RunProcess({"/usr/bin/chown", "-R", user, FHome});
  // The output turned over (-r twice), as a kiosk screen mounted upside down: cage then
  // composes every picture itself. Upright, it hands a window that covers the output to the
  // headless output as it is, and its screen pictures then go on showing the last picture it
  // composed (the window's first, smaller one) whatever the window shows since.
  std::vector<std::string> argv =
      AsUser(user,
             {"HOME=" + FHome, "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + FRuntime,
              "TMPDIR=" + FTemp, "XDG_CACHE_HOME=" + FTemp, "SDL_AUDIODRIVER=dummy",
              "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"},
             {"/usr/bin/cage", "-r", "-r", "--", copy});
  argv.insert(argv.end(), args.begin(), args.end());
  // The compositor's own messages and the program's standard error go to the same file.
  const int pid = StartProcess(argv, {}, "/dev/null", errFile);
  const bool up = WaitFor(
      [&] {
        if (WaitProcess(pid, 0) != -1) return true;
        return !Env().empty() && ChildOf(ChildOf(pid)) > 0;
      },
      60);
  if (!up || WaitProcess(pid, 0) != -1) {
    FError = "cage did not start: " + ReadFile(errFile);
    return;
  }
  FPid = pid;
}

TCage::~TCage() {
  if (FPid > 0 && WaitProcess(FPid, 0) == -1) {
    if (const int cage = ChildOf(FPid); cage > 0) ::kill(cage, SIGTERM);
    if (WaitProcess(FPid, 10) == -1) {
      ::kill(FPid, SIGKILL);
      WaitProcess(FPid, 10);
    }
  }
  if (!FHome.empty()) RunProcess({"/usr/bin/rm", "-rf", FHome});
}

int TCage::ProgramPid() const {
  // runuser's child is cage (env becomes it), whose child is the program.
  return FPid > 0 ? ChildOf(ChildOf(FPid)) : -1;
}

TEnvChanges TCage::Env() const {
  std::string socket;
  if (DIR* dir = ::opendir(FRuntime.c_str())) {
    static const std::regex name("wayland-[0-9]+");
    while (dirent* e = ::readdir(dir))
      if (std::regex_match(e->d_name, name)) socket = e->d_name;
    ::closedir(dir);
  }
  if (socket.empty()) return {};
  return {{"XDG_RUNTIME_DIR", FRuntime}, {"WAYLAND_DISPLAY", socket}, {"DISPLAY", std::nullopt}};
}

od::TBitmap TCage::Capture() const {
  const TEnvChanges env = Env();
  if (env.empty()) return {};
  TTempDir dir;
  if (RunProcess({"/usr/bin/grim", "-t", "png", "-l", "0", dir / "shot.png"}, env, 30).ExitCode !=
      0)
    return {};
  try {
    return od::LoadPNG(dir / "shot.png");
  } catch (const std::exception&) {
    return {};
  }
}

} // namespace odtest
