#include "WestonSession.h"

#include <cstdio>
#include <dirent.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace odtest {

namespace {

// Weston's pictures carry the alpha of what it composed, and the colour multiplied by it: a
// surface without alpha (as ours, whose pixel words have a top byte of 0) reads as 0 whole.
// Read as words with the alpha in the top byte.
od::TBitmap ReadOpaquePng(const std::string& fileName) {
  FILE* file = std::fopen(fileName.c_str(), "rb");
  if (!file) return {};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  od::TBitmap bitmap;
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    const int w = static_cast<int>(png_get_image_width(png, info));
    const int h = static_cast<int>(png_get_image_height(png, info));
    od::TBitmap picture(w, h);
    std::vector<png_bytep> rows(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
      rows[static_cast<std::size_t>(y)] = reinterpret_cast<png_bytep>(picture.ScanLine(y));
    png_read_image(png, rows.data());
    bitmap = std::move(picture);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return bitmap;
}

} // namespace

std::string TWeston::CannotRun() {
  for (const char* program : {"/usr/bin/weston", "/usr/bin/weston-screenshooter", "/usr/bin/env"})
    if (::access(program, X_OK) != 0)
      return std::string(program) + " is not installed (scripts/setup-deps installs it)";
  return "";
}

TWeston::TWeston(int width, int height, int scale) {
  FError = CannotRun();
  if (!FError.empty()) return;
  FRuntime = FDir / "run";
  ::mkdir(FRuntime.c_str(), 0700);
  // --debug offers the screenshooter; idle-time 0 keeps the screen from blanking.
  const int pid = StartProcess(
      {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + FDir.Path(),
       "XDG_RUNTIME_DIR=" + FRuntime, "/usr/bin/weston", "--backend=headless-backend.so",
       "--use-pixman", "--width=" + std::to_string(width), "--height=" + std::to_string(height),
       "--scale=" + std::to_string(scale), "--socket=" + FSocket, "--debug", "--idle-time=0"},
      {}, "/dev/null", FDir / "weston.log");
  const bool up = WaitFor(
      [&] {
        if (WaitProcess(pid, 0) != -1) return true;
        // The desktop's panel is up once a picture can be taken.
        return Exists(FRuntime + "/" + FSocket) && !Capture().Empty();
      },
      60);
  if (!up || WaitProcess(pid, 0) != -1) {
    FError = "weston did not start: " + ReadFile(FDir / "weston.log");
    ::kill(pid, SIGKILL);
    WaitProcess(pid, 10);
    return;
  }
  FPid = pid;
}

TWeston::~TWeston() {
  if (FPid > 0) {
    ::kill(FPid, SIGTERM);
    if (WaitProcess(FPid, 10) == -1) {
      ::kill(FPid, SIGKILL);
      WaitProcess(FPid, 10);
    }
  }
}

TEnvChanges TWeston::Env() const {
  return {{"XDG_RUNTIME_DIR", FRuntime},     {"WAYLAND_DISPLAY", FSocket},
          {"DISPLAY", std::nullopt},         {"ONDARIS_DISPLAY", std::nullopt},
          {"SDL_VIDEODRIVER", std::nullopt}, {"SWAYSOCK", std::nullopt}};
}

od::TBitmap TWeston::Capture() const {
  // The screenshooter writes its picture into the folder it runs in, under a name of its own.
  TTempDir dir;
  if (RunProcess({"/usr/bin/env", "-C", dir.Path(), "/usr/bin/weston-screenshooter"}, Env(), 30)
          .ExitCode != 0)
    return {};
  std::string shot;
  if (DIR* d = ::opendir(dir.Path().c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name).find(".png") != std::string::npos) shot = dir / e->d_name;
    ::closedir(d);
  }
  if (shot.empty()) return {};
  return ReadOpaquePng(shot);
}

} // namespace odtest
