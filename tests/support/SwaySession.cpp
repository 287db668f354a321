/*
 * Runs a sway compositor as a child of the test and drives it from outside. Launch writes a
 * throwaway home with a config, starts sway through runuser and polls until its control socket
 * answers; a failed start leaves a reason in FError and FSwayPid at -1. After that, queries,
 * screenshots and typed keys go through short-lived programs, while the pointer uses a Wayland
 * connection that this process holds itself. The layout size kept here has to follow the outputs,
 * because pointer positions are sent relative to it.
 */
#include "SwaySession.h"

#include "ImageFiles.h"

#include <cstdlib>
#include <dirent.h>
#include <regex>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

namespace odtest {

namespace {

// The compositor's virtual pointer interfaces, by their requests' signatures (no events).
extern const wl_interface VirtualPointerInterface;
// The five nulls stand for arguments that are not objects, and motion_absolute needs all five. The
// manager's request starts at Types + 5, so its two arguments meet the seat and the pointer
// interface.
const wl_interface* Types[] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, &wl_seat_interface, &VirtualPointerInterface};
// A request's place in this array is its opcode on the wire, so unused entries must stay too:
// button is the third and therefore 2, as in the enum below.
const wl_message PointerRequests[] = {
    {"motion", "uff", Types},   {"motion_absolute", "uuuuu", Types},
    {"button", "uuu", Types},   {"axis", "uuf", Types},
    {"frame", "", Types},       {"axis_source", "u", Types},
    {"axis_stop", "uu", Types}, {"axis_discrete", "uufi", Types},
    {"destroy", "", Types},
};
const wl_interface VirtualPointerInterface = {"zwlr_virtual_pointer_v1", 1, 9,
                                              PointerRequests,           0, nullptr};
const wl_message ManagerRequests[] = {{"create_virtual_pointer", "?on", Types + 5}};
const wl_interface ManagerInterface = {
    "zwlr_virtual_pointer_manager_v1", 1, 1, ManagerRequests, 0, nullptr};
enum : uint32_t { MotionAbsolute = 1, Button = 2, Frame = 4, Destroy = 8 };
constexpr uint32_t LeftButton = 0x110;

// Runs while ConnectPointer waits in its first roundtrip, once for each global announced. data is
// the address of that method's manager variable, which stays null when the compositor does not
// offer the interface.
void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::string(interface) == ManagerInterface.name)
    *static_cast<void**>(data) = wl_registry_bind(registry, name, &ManagerInterface, 1);
}
void OnGlobalRemoved(void*, wl_registry*, uint32_t) {}
const wl_registry_listener RegistryListener{OnGlobal, OnGlobalRemoved};

// The first entry of the folder whose name matches.
std::string EntryMatching(const std::string& folder, const std::regex& pattern) {
  // regex_match demands the whole name, so "wayland-[0-9]+" takes "wayland-1" and passes over
  // "wayland-1.lock". The result stays empty when nothing matches or the folder cannot be opened.
  std::string found;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir))
      if (std::regex_match(e->d_name, pattern)) {
        found = e->d_name;
        break;
      }
    ::closedir(dir);
  }
  return found;
}

// Time stamps for pointer events, from a clock that does not jump when the date is set: 12 s and
// 345678901 ns give 12345.
int Milliseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

} // namespace

std::string TSway::CannotRun() {
  if (::geteuid() != 0) return "needs root: sway runs as a user of its own, which root makes";
  for (const char* program :
       {"/usr/bin/sway", "/usr/bin/swaymsg", "/usr/bin/swayidle", "/usr/bin/grim", "/usr/bin/wtype",
        "/usr/sbin/runuser", "/usr/sbin/useradd"})
    if (::access(program, X_OK) != 0)
      return std::string(program) + " is not installed (scripts/setup-deps installs it)";
  return "";
}

std::string TSway::SessionUser() {
  const std::string user = "ondaris-wl-e2e";
  // The user may be made by a test running beside this one at the same moment.
  WaitFor(
      [&] {
        // Only id decides success, not useradd's exit code: when another test wins the race,
        // useradd fails here, but the next look finds the user.
        if (RunProcess({"/usr/bin/id", "-u", user}).ExitCode == 0) return true;
        RunProcess(
            {"/usr/sbin/useradd", "--system", "--no-create-home", "--shell", "/bin/sh", user});
        return false;
      },
      30);
  return user;
}

TSway::TSway(int width, int height, bool keyboard) : FLayoutWidth(width), FLayoutHeight(height) {
  Launch("output HEADLESS-1 mode " + std::to_string(width) + "x" + std::to_string(height) +
             " position 0 0\n",
         {"WLR_BACKENDS=headless"}, keyboard);
}

// Only the host's address is kept, and RemoveOutput uses it later, so host must outlive this
// session.
TSway::TSway(const TSway& host, int outputs) : FHost(&host) {
  if (!host.Ready()) {
    FError = "no compositor to run in";
    return;
  }
  // Each output a window of the host's, side by side on its first output.
  FOutputs = outputs;
  FLayoutWidth = host.FLayoutWidth;
  FLayoutHeight = host.FLayoutHeight;
  // The host's socket is given as a full path because Launch points XDG_RUNTIME_DIR at this
  // session's own folder, where a bare name such as wayland-1 would be looked up instead.
  Launch("",
         {"WLR_BACKENDS=wayland", "WLR_WL_OUTPUTS=" + std::to_string(outputs),
          "WAYLAND_DISPLAY=" + host.FRuntime + "/" + host.FSocket},
         true);
}

void TSway::Launch(const std::string& outputs, const std::vector<std::string>& backend,
                   bool keyboard) {
  FError = CannotRun();
  if (!FError.empty()) return;
  FUser = SessionUser();
  // An array rather than a literal, since mkdtemp writes the chosen name over the X characters.
  char dir[] = "/tmp/ondaris-sway-XXXXXX";
  if (!::mkdtemp(dir)) {
    FError = "cannot make a folder";
    return;
  }
  FHome = dir;
  FRuntime = FHome + "/run";
  ::mkdir(FRuntime.c_str(), 0700);
  WriteFile(FHome + "/config",
            outputs + "default_border none\ndefault_floating_border none\nxwayland disable\n"
                      "focus_follows_mouse no\n");
  // Must come after the folder and config are written: they are made by root, and sway, running as
  // FUser, has to create its sockets in the runtime folder.
  RunProcess({"/usr/bin/chown", "-R", FUser, FHome});
  std::vector<std::string> environment{"HOME=" + FHome, "PATH=/usr/bin:/bin",
                                       "XDG_RUNTIME_DIR=" + FRuntime, "WLR_RENDERER=pixman",
                                       "WLR_LIBINPUT_NO_DEVICES=1"};
  environment.insert(environment.end(), backend.begin(), backend.end());
  std::vector<std::string> argv =
      AsUser(FUser, environment, {"/usr/bin/sway", "-c", FHome + "/config"});
  // The process started here is runuser, so this is not sway's id; the two are kept apart because
  // Kill treats them differently.
  FRunUserPid = StartProcess(argv, {}, "/dev/null", FHome + "/sway.log");
  // Its sockets appear in its own runtime folder; the control socket's name carries its id.
  std::string ipc;
  // The wait also ends with true when the process has died, so that a failed start does not take
  // the full 60 seconds. That is why the socket names are checked again below.
  const bool up = WaitFor(
      [&] {
        if (WaitProcess(FRunUserPid, 0) != -1) return true;
        FSocket = EntryMatching(FRuntime, std::regex("wayland-[0-9]+"));
        ipc = EntryMatching(FRuntime, std::regex("sway-ipc\\.[0-9]+\\.[0-9]+\\.sock"));
        // A socket file can exist before sway serves it, so a real query has to succeed as well.
        return !FSocket.empty() && !ipc.empty() && Message({"-t", "get_outputs"}).ExitCode == 0;
      },
      60);
  if (!up || FSocket.empty() || ipc.empty()) {
    FError = "sway did not start: " + ReadFile(FHome + "/sway.log");
    return;
  }
  // "sway-ipc." is nine characters long, so the search from 9 finds the dot after the user id. In
  // "sway-ipc.1001.4321.sock" that is the dot at 13, and atoi reads 4321 and stops at ".sock".
  // From here on Ready() is true.
  FSwayPid = std::atoi(ipc.substr(ipc.find('.', 9) + 1).c_str());
  // A missing pointer is not a failed start: FPointer stays null and the pointer methods then do
  // nothing.
  ConnectPointer();
  // A keyboard that stays, as a real one does: the seat keeps its keyboard while each typed
  // key brings a keyboard of its own and takes it away again. It would type its one key after
  // a day.
  if (keyboard)
    FKeyboardPid = StartProcess({"/usr/bin/wtype", "-s", "86400000", "-k", "space"}, Env());
}

// The connection is closed while the compositor still runs, unless the test has killed it already.
// The folder goes last, because sway has its sockets and log in it.
TSway::~TSway() {
  if (FPointer) wl_proxy_marshal(static_cast<wl_proxy*>(FPointer), Destroy);
  if (FDisplay) wl_display_disconnect(static_cast<wl_display*>(FDisplay));
  Kill();
  if (!FHome.empty()) RunProcess({"/usr/bin/rm", "-rf", FHome});
}

// Can be called more than once: each id is set to -1 when dealt with, so the destructor's call
// after a test's own finds nothing left to do.
void TSway::Kill() {
  if (FKeyboardPid > 0) {
    ::kill(FKeyboardPid, SIGKILL);
    ::waitpid(FKeyboardPid, nullptr, 0);
    FKeyboardPid = -1;
  }
  // Sway is signalled directly, because a SIGKILL sent to runuser could not be passed on to it. It
  // is not waited for here, being no direct child of this process.
  if (FSwayPid > 0) ::kill(FSwayPid, SIGKILL);
  FSwayPid = -1;
  // With sway gone, runuser should end by itself and gets 20 seconds for it. If Launch already saw
  // it end, WaitProcess returns -2 and no signal goes to a process id that may since belong to
  // another process.
  if (FRunUserPid > 0 && WaitProcess(FRunUserPid, 20) == -1) {
    ::kill(FRunUserPid, SIGKILL);
    ::waitpid(FRunUserPid, nullptr, 0);
  }
  FRunUserPid = -1;
}

// These are changes on top of the test's own environment. The nullopt entries remove variables
// that could lead a program to the desktop the test was started from.
TEnvChanges TSway::Env() const {
  return {{"XDG_RUNTIME_DIR", FRuntime},     {"WAYLAND_DISPLAY", FSocket},
          {"DISPLAY", std::nullopt},         {"SWAYSOCK", std::nullopt},
          {"ONDARIS_DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}};
}

// Unlike Env(), this lists the complete environment, since AsUser starts from an empty one;
// nothing has to be removed.
std::vector<std::string> TSway::As(const std::vector<std::string>& command) const {
  std::vector<std::string> argv =
      AsUser(FUser,
             {"HOME=" + FHome, "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + FRuntime,
              "WAYLAND_DISPLAY=" + FSocket, "SDL_AUDIODRIVER=dummy"},
             command);
  return argv;
}

TProcessResult TSway::Message(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"/usr/bin/swaymsg"};
  argv.insert(argv.end(), args.begin(), args.end());
  TEnvChanges env = Env();
  // Looked up at each call, because Launch already sends a message before the session counts as
  // ready. The entry set below replaces the removal of SWAYSOCK that Env() asks for.
  const std::string ipc = EntryMatching(FRuntime, std::regex("sway-ipc\\.[0-9]+\\.[0-9]+\\.sock"));
  env["SWAYSOCK"] = FRuntime + "/" + ipc;
  return RunProcess(argv, env, 30);
}

// FHost is null for a headless session, which gives false without sending anything. For "WL-2" the
// host closes the window titled "wlroots - WL-2".
bool TSway::RemoveOutput(const std::string& name) {
  // The host closes the window that is the output, as a user closing it would.
  return FHost && FHost->Message({"[title=\"wlroots - " + name + "\"]", "kill"}).ExitCode == 0;
}

// The name is foretold by counting, not read back: FOutputs starts at 1, so the first call yields
// HEADLESS-2. An output created directly through Message would put the count out of step. Adding
// 800x600 to 1280x720 places it at x 1280 and makes the layout 2080x720.
std::string TSway::AddOutput(int width, int height) {
  Message({"create_output"});
  const std::string name = "HEADLESS-" + std::to_string(++FOutputs);
  Message({"output", name, "mode", std::to_string(width) + "x" + std::to_string(height), "position",
           std::to_string(FLayoutWidth), "0"});
  FLayoutWidth += width;
  FLayoutHeight = std::max(FLayoutHeight, height);
  return name;
}

od::TBitmap TSway::Capture(const std::string& output, const std::string& scale) const {
  TTempDir dir;
  // Compression level 0 saves time, as the picture is read back at once and then deleted with its
  // folder.
  std::vector<std::string> argv{"/usr/bin/grim", "-t", "png", "-l", "0"};
  if (!scale.empty()) argv.insert(argv.end(), {"-s", scale});
  if (!output.empty()) argv.insert(argv.end(), {"-o", output});
  argv.push_back(dir / "shot.png");
  if (RunProcess(argv, Env(), 30).ExitCode != 0) return {};
  try {
    return od::LoadPNG(dir / "shot.png");
  } catch (const std::exception&) {
    return {};
  }
}

// wtype carries out its arguments in order: Key("space", 100, 500) becomes -s 100 -P space -s 500
// -p space. The call blocks until wtype ends, so both times together must stay below the 30-second
// limit, after which it is killed and -1 returned.
int TSway::Key(const std::string& key, int afterMs, int holdMs) const {
  std::vector<std::string> argv{"/usr/bin/wtype"};
  if (afterMs > 0) argv.insert(argv.end(), {"-s", std::to_string(afterMs)});
  if (holdMs > 0)
    argv.insert(argv.end(), {"-P", key, "-s", std::to_string(holdMs), "-p", key});
  else
    argv.insert(argv.end(), {"-k", key});
  return RunProcess(argv, Env(), 30).ExitCode;
}

void TSway::ConnectPointer() {
  auto* display = wl_display_connect((FRuntime + "/" + FSocket).c_str());
  if (!display) return;
  FDisplay = display;
  void* manager = nullptr;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &RegistryListener, &manager);
  // The roundtrip returns after the globals have been announced, so manager is settled by then.
  wl_display_roundtrip(display);
  if (!manager) return;
  // Opcode 0 is the manager's one request. The first null leaves the seat open, as the "?" in its
  // signature allows; the second holds the place of the new object's id.
  FPointer = wl_proxy_marshal_constructor(static_cast<wl_proxy*>(manager), 0,
                                          &VirtualPointerInterface, nullptr, nullptr);
  wl_display_roundtrip(display);
}

void TSway::MovePointer(int x, int y) {
  if (!FPointer) return;
  auto* pointer = static_cast<wl_proxy*>(FPointer);
  // The position travels with the extent it is measured against: (640, 360) of 1280x720 means the
  // middle. A stale layout size would therefore shift each position.
  wl_proxy_marshal(pointer, MotionAbsolute, static_cast<uint32_t>(Milliseconds()),
                   static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                   static_cast<uint32_t>(FLayoutWidth), static_cast<uint32_t>(FLayoutHeight));
  // The frame request closes the group of events, and the roundtrip makes sure the compositor has
  // received it before the test goes on.
  wl_proxy_marshal(pointer, Frame);
  wl_display_roundtrip(static_cast<wl_display*>(FDisplay));
}

void TSway::Click() {
  Button(true);
  Button(false);
}

void TSway::Button(bool down) {
  if (!FPointer) return;
  auto* pointer = static_cast<wl_proxy*>(FPointer);
  // Qualified because inside this method plain Button names the method itself, not the opcode.
  wl_proxy_marshal(pointer, odtest::Button, static_cast<uint32_t>(Milliseconds()), LeftButton,
                   down ? 1u : 0u);
  wl_proxy_marshal(pointer, Frame);
  wl_display_roundtrip(static_cast<wl_display*>(FDisplay));
}

// Searches swaymsg's raw JSON as text, and the first node with exactly this title wins. where is
// left alone when the title or a rectangle is not found.
bool TSway::FindWindow(const std::string& title, TGeometry& where) const {
  const TProcessResult tree = Message({"-r", "-t", "get_tree"});
  const std::size_t name = tree.Out.find("\"name\": \"" + title + "\"");
  if (name == std::string::npos) return false;
  // A node's rectangles come before its name, its children after: the last ones before it.
  auto rect = [&](const std::string& key, TGeometry& g) {
    // The key's opening quote keeps "rect" from matching the end of "window_rect".
    const std::size_t at = tree.Out.rfind("\"" + key + "\": {", name);
    std::smatch m;
    if (at == std::string::npos) return false;
    // A named string, since the matches point into it; 200 characters keep the search close to
    // this rectangle.
    const std::string part = tree.Out.substr(at, 200);
    static const std::regex numbers(
        "\"x\": (-?[0-9]+),\\s*\"y\": (-?[0-9]+),\\s*\"width\": ([0-9]+),\\s*\"height\": ([0-9]+)");
    if (!std::regex_search(part, m, numbers)) return false;
    g = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    return true;
  };
  TGeometry outer, inner;
  if (!rect("rect", outer) || !rect("window_rect", inner)) return false;
  // The quoted key with its colon and space is 11 characters long, so the value starts at focused
  // + 11. The inner rectangle is relative to the outer one: outer (640, 0) and inner (2, 2) give
  // (642, 2).
  const std::size_t focused = tree.Out.rfind("\"focused\": ", name);
  where = {outer.X + inner.X, outer.Y + inner.Y, inner.Width, inner.Height,
           focused != std::string::npos && tree.Out.compare(focused + 11, 4, "true") == 0};
  // A window without area counts as not showing, though where has been filled by then.
  return where.Width > 0 && where.Height > 0;
}

} // namespace odtest
