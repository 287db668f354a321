#include "uEntry.h"

#include "FStndAlneScr.h"
#include "uCanvas.h"
#include "uConvert.h"
#include "uErrorBox.h"
#include "uErrors.h"
#include "uFiles.h"
#include "uFonts.h"
#include "uForeignWindow.h"
#include "uForms.h"
#include "uGProject.h"
#include "uODProject.h"
#include "uProjectExtractor.h"
#include "uResizer.h"
#include "uSystem.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace od {

std::string ModeArgument(const std::vector<std::string>& args) {
  if (args.size() < 2) return "";
  return UpperCase(args[1]).substr(0, 2);
}

TModes ChooseModes(const std::string& mode, const std::string& startedFileName) {
  auto is = [&mode](const char* letter) {
    return mode == std::string("/") + letter || mode == std::string("-") + letter || mode == letter;
  };
  TModes modes;
  modes.Password = is("A");
  modes.Preview = !modes.Password && is("P");
  if (modes.Password || modes.Preview) return modes;
  modes.Run = is("S") || UpperExtension(startedFileName) == ".EXE";
  modes.Config = mode.empty() || is("C");
  return modes;
}

namespace {

void NotAvailable(const char* mode) {
  std::fprintf(stderr, "ondaris: %s is not available in this build\n", mode);
}

// Hands the password-change request to the system's own dialog, when the system has one.
void ChangePassword(const std::string& windowArgument) {
  std::string folder = SystemFolder();
  if (folder.empty() || folder.back() != '/') folder += '/';
  TLibrary library(folder + "MPR.DLL");
  if (!library.Loaded()) return;
  using TPwdChangePassword = uint32_t (*)(const char*, uintptr_t, uint32_t, void*);
  auto change = reinterpret_cast<TPwdChangePassword>(library.GetProcAddress("PwdChangePasswordA"));
  if (!change) return;
  int32_t window = StrToInt(windowArgument);
  change("SCRSAVE", static_cast<uintptr_t>(static_cast<uint32_t>(window)), 0, nullptr);
}

// The static preview: the scene stretched over the host window with a caption band.
void Preview(unsigned long target, const std::string& projectFile) {
  TForeignWindow window(target);
  for (;;) {
    TForeignWindow::TState state = window.Check();
    if (state == TForeignWindow::TState::Visible) break;
    if (state == TForeignWindow::TState::Gone) return; // the host went away while we waited
    TApplication::Instance().ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int w = window.Width(), h = window.Height();
  TProject project;
  project.LoadFromFile(projectFile);
  TBitmap picture = StretchNearest(project.Scene(), w, h);
  TCanvas canvas(picture);
  canvas.BrushColor = RGB(0, 0, 0);
  canvas.FillRect(0, h - 23, w + 1, h);
  const TFont font{"Small Fonts", 0, PointsToPixels(7)};
  const std::string lines[] = {"Ondaris Greeting Screensaver", std::string("Visit ") + MakerWebAddress};
  int y = h - 23;
  for (const std::string& line : lines) {
    TextOut(picture, (w - TextWidth(font, line)) / 2, y, font, line, ColorToPixel(RGB(255, 255, 0)));
    y += TextHeight(font);
  }
  window.Present(picture);
}

// The full-screen run: the window with the three package files, until it closes.
void RunFullScreen(const std::vector<std::string>& packageFiles) {
  TApplication& app = TApplication::Instance();
  app.Title = ApplicationTitle;
  TfmStndAlneScr form(packageFiles[0], packageFiles[2], packageFiles[1]);
  app.MainForm = &form;
  form.ShowFullScreen("fmStndAlneScr");
  // Frames follow the display's refresh where it reports one, unless pacing is turned off.
  const char* vsync = std::getenv("ONDARIS_VSYNC");
  app.PaceHz = (vsync && std::string(vsync) == "0") ? 0 : form.RefreshRate();
  app.Run();
}

int Run(const std::vector<std::string>& args) {
  std::string temp = TempFolder();
  std::string mode = ModeArgument(args);
  std::string windowArgument = args.size() >= 3 ? UpperCase(args[2]) : "";
  std::vector<std::string> packageFiles = {temp + ProjectFileName, temp + GreetingsFileName,
                                           temp + TuneFileName};

  ExtractPackage(OwnFileName(), packageFiles);

  const std::string started = StartedFileName(args.empty() ? "" : args[0]);
  SetProgramFileName(started);
  TModes modes = ChooseModes(mode, started);
  if (modes.Password) {
    ChangePassword(windowArgument);
    return 0;
  }

  auto guard = std::make_unique<TInstanceGuard>(InstanceGuardName);
  if (guard->AlreadyExists()) return 0;
  // With the guard held no other copy runs: page files still here are a crashed run's.
  for (int page = 1; page <= MaxPages; ++page) DeleteFile(TGProject::PageFileName(page));

  // From here the three files go when the mode ends, however it ends.
  struct TCleanUp {
    const std::vector<std::string>& Files;
    TInstanceGuard& Guard;
    ~TCleanUp() {
      for (const std::string& name : Files) DeleteFile(name);
      Guard.Close();
    }
  } cleanUp{packageFiles, *guard};
  // The preview holds the guard too, so no other copy uses the package files: it removes
  // them as well.
  if (modes.Preview) {
    Preview(static_cast<uint32_t>(StrToInt(windowArgument)), packageFiles[0]);
    return 0;
  }
  int exitCode = 0;
  bool terminated = false; // the application's loop has been told to end
  if (modes.Run) {
    RunFullScreen(packageFiles);
    terminated = true;
  }
  if (modes.Config && !terminated) {
    NotAvailable("configuration");
    exitCode = 1;
  }
  return exitCode;
}

} // namespace

int RunEntry(const std::vector<std::string>& args) {
  try {
    return Run(args);
  } catch (const std::exception& e) {
    const std::string& title = TApplication::Instance().Title;
    ShowErrorBox(title.empty() ? "Ondaris" : title, e.what());
    return 1;
  }
}

} // namespace od
