// A dialog window: a fixed-size, centred window whose client area is a TControlHost, with
// input, painting, hints and the pointer's shape handled for its controls.
#pragma once

#include "Application.h"
#include "Controls.h"

#include <string>

namespace od {

// The system's timers (posting to the user-interface thread), error box, web opener and
// application.
TDialogServices& SystemDialogServices();

// Where the display system draws no frame around the form's window (some Wayland
// compositors), paints the window's own title bar into picture (the title, and the close
// button at its right end, which the window answers) and shows it; else nothing.
void ShowOwnTitleBar(TForm& form, const std::string& caption, TBitmap& picture);

class TDialogForm : public TForm {
public:
  TDialogForm(int clientWidth, int clientHeight,
              TDialogServices& services = SystemDialogServices());
  ~TDialogForm() override;

  // The client area with the form's controls.
  TControlHost Client;

  // Opens the window with the caption: the client size fixed, centred on the screen, neither
  // resizable nor minimisable nor maximisable. The window stays hidden while FormShow runs and
  // shows afterwards, unless the application is ending by then. Throws without a display.
  void ShowDialog(const std::string& caption);
  // Paints the form's background (after it has been filled with the form's colour).
  virtual void FormPaint(TPaintCanvas& /*canvas*/) {}
  // The window's outer size, with the frame the window manager gives it.
  int OuterWidth() const { return Client.Width() + FFrame.Left + FFrame.Right; }
  int OuterHeight() const { return Client.Height() + FFrame.Top + FFrame.Bottom; }

protected:
  bool HandleEvent(const TInputEvent& event) override;
  void UpdateWindow() override;
  void Destroy() override;

private:
  void PresentRect(const TRect& r);
  void ShowTitleBar();
  void ShowHintWindow(const std::string& text, int x, int y);
  void HideHintWindow();
  void UpdateCursor();
  THintWindow FHint;
  TBitmap FHintPicture;
  std::string FCaption;
  TBitmap FTitleBar; // where the window draws its own frame's title bar
  TCursor FCursor = TCursor::Default;
  TFrameSizes FFrame;
};

} // namespace od
