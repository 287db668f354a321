/*
 * Paints one still picture of a project into a window owned by another program. ShowPreview waits
 * for the window, loads the project and presents what PreviewPicture composes at the window's
 * size.
 */
#include "Preview.h"

#include "Application.h"
#include "Canvas.h"
#include "Fonts.h"
#include "ForeignWindow.h"
#include "MakerInfo.h"
#include "Project.h"
#include "Resizer.h"
#include "System.h"

#include <chrono>
#include <thread>

namespace od {

TBitmap PreviewPicture(const TProject& project, int w, int h) {
  TBitmap picture = StretchNearest(project.Scene(), w, h);
  TCanvas canvas(picture);
  canvas.BrushColor = RGB(0, 0, 0);
  canvas.FillRect(0, h - 23, w + 1, h);
  const TFont font{"Small Fonts", 0, PointsToPixels(7)};
  const std::string lines[] = {"Ondaris Greeting Screensaver",
                               std::string("Visit ") + MakerWebAddress};
  // Both lines are centred, the second placed below the first by the font's text height. A text
  // 100 pixels wide in a width of 152 starts at 26.
  int y = h - 23;
  for (const std::string& line : lines) {
    TextOut(picture, (w - TextWidth(font, line)) / 2, y, font, line,
            ColorToPixel(RGB(255, 255, 0)));
    y += TextHeight(font);
  }
  return picture;
}

void ShowPreview(unsigned long target, const std::string& projectFile) {
  TForeignWindow window(target);
  for (;;) {
    TForeignWindow::TState state = window.Check();
    if (state == TForeignWindow::TState::Visible) break;
    if (state == TForeignWindow::TState::Gone) return; // the host went away while we waited
    if (TerminationRequested()) return;
    // Pending events are handled between looks, and the 10 ms sleep keeps the wait from spinning.
    // Loading starts only after the window is visible, so an early return reads no project.
    TApplication::Instance().ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  TProject project;
  project.LoadFromFile(projectFile);
  TApplication::Instance().Initialize();
  window.Present(ViewOf(PreviewPicture(project, window.Width(), window.Height())));
}

} // namespace od
