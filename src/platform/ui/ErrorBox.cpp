/*
 * Shows an error message as a window without controls: the message and an OK button are painted
 * once into a bitmap, which the window presents when opened and again when exposed. ShowErrorBox
 * waits in a modal loop until the box is dismissed, while ShowAnsweringErrorBox returns the open
 * box and reports the answer through a callback. Both write the log before trying anything with
 * the display, so the message is kept when no box can be shown.
 */
#include "ErrorBox.h"

#include "Application.h"
#include "Canvas.h"
#include "DialogWindow.h"
#include "Fonts.h"
#include "Log.h"
#include "PaintCanvas.h"
#include "System.h"

#include <algorithm>
#include <vector>

namespace od {

namespace {

// The box's picture: the message above an OK button, in the dialog colours.
TBitmap BoxPicture(const std::vector<std::string>& lines, const TFont& font, int& buttonTop) {
  const int lineHeight = TextHeight(font);
  int textWidth = 0;
  for (const std::string& line : lines)
    textWidth = std::max(textWidth, TextWidth(font, line));
  // The width is the text with 24 at either side, at least 240; the height adds up the top margin,
  // the lines, a gap of 20, the button and the bottom margin. Text 300 wide in two lines of 16
  // gives 348 by 116, with the button at 76. Keep these sums in step with the positions used
  // below.
  const int w = std::max(textWidth + 48, 240),
            h = 24 + lineHeight * static_cast<int>(lines.size()) + 20 + 26 + 14;
  TBitmap picture(w, h);
  picture.Fill(ColorToPixel(RGB(236, 233, 216)));
  int y = 24;
  for (const std::string& line : lines) {
    TextOut(picture, 24, y, font, line, 0);
    y += lineHeight;
  }
  buttonTop = y + 20;
  TCanvas canvas(picture);
  const int bx = (w - 80) / 2;
  // Three fills, each a pixel further in, leave a black edge and a white one around the button's
  // face.
  canvas.BrushColor = RGB(0, 0, 0);
  canvas.FillRect(bx, buttonTop, bx + 80, buttonTop + 26);
  canvas.BrushColor = RGB(255, 255, 255);
  canvas.FillRect(bx + 1, buttonTop + 1, bx + 79, buttonTop + 25);
  canvas.BrushColor = RGB(236, 233, 216);
  canvas.FillRect(bx + 2, buttonTop + 2, bx + 78, buttonTop + 24);
  TextOut(picture, bx + (80 - TextWidth(font, "OK")) / 2, buttonTop + (26 - lineHeight) / 2, font,
          "OK", 0);
  return picture;
}

// The box's window: the picture, above every other window of ours and holding the keyboard;
// a key (meant for any of our windows), a click on it or its close box dismisses it.
class TErrorBoxForm : public TForm {
public:
  explicit TErrorBoxForm(TBitmap picture, std::function<void()> answered = nullptr)
      : FPicture(std::move(picture)), FAnswered(std::move(answered)) {}

  void Open(const std::string& title, TForm* owner) {
    // Kept because the title bar is drawn anew on each exposure.
    FTitle = title;
    OpenWindow(TWindowKind::Box, title, FPicture.Width(), FPicture.Height(), owner);
    ShowOwnTitleBar(*this, FTitle, FTitleBar);
    Present(ViewOf(FPicture));
  }

protected:
  bool HandleEvent(const TInputEvent& e) override {
    if (e.WindowId != WindowId() || !Window()) return false;
    switch (e.Kind) {
    case TInputKind::KeyDown:
    case TInputKind::MouseDown:
    case TInputKind::CloseRequest:
      // The box is closed before the callback runs, so the answer is handled with the box already
      // dismissed.
      Close();
      if (FAnswered) FAnswered();
      break;
    case TInputKind::Exposed:
      ShowOwnTitleBar(*this, FTitle, FTitleBar);
      Present(ViewOf(FPicture));
      break;
    case TInputKind::FocusLost:
      // Takes the keyboard back whenever it is lost, so that a key can still dismiss the box.
      TakeFocus();
      break;
    default:
      break;
    }
    return true;
  }

private:
  TBitmap FPicture;
  std::string FTitle;
  TBitmap FTitleBar;
  std::function<void()> FAnswered;
};

// The box's picture for the message, in the box's font.
TBitmap MessagePicture(const std::string& message) {
  const TFont font{"Tahoma", 0, 13};
  int buttonTop = 0;
  // Lines wrap at 480, making the box at most 528 wide unless a single word is longer, since
  // TextLines does not split words. An "&" in the message stays as it is.
  return BoxPicture(TextLines(font, message, 480, true, false), font, buttonTop);
}

} // namespace

void ShowErrorBox(const std::string& title, const std::string& message, TForm* owner) {
  Log(title + ": " + message);
  if (!DisplayAvailable() || TerminationRequested()) return;
  TApplication& app = TApplication::Instance();
  try {
    // May throw even though a display seemed available, so it has its own handler; an error report
    // must not raise another error here.
    app.Initialize();
  } catch (const std::exception&) {
    return; // no display after all: the message is in the log
  }
  TErrorBoxForm box(MessagePicture(message));
  try {
    box.Open(title, owner);
  } catch (const std::exception& e) {
    Log("ondaris: cannot show the error box: " + std::string(e.what()));
    return;
  }
  // Returns once the box is done with. The box lives on this stack frame, so it has to outlast the
  // loop.
  app.RunModal(box);
  // Other windows' events are handled during the loop, so the owner may have begun to close by
  // now. The owner object itself must still exist, as it is used here.
  if (owner && !owner->Closing())
    owner->TakeFocus(); // the keyboard goes back to the window the box belonged to
}

std::unique_ptr<TForm> ShowAnsweringErrorBox(const std::string& title, const std::string& message,
                                             TForm* owner, std::function<void()> answered) {
  Log(title + ": " + message);
  if (!DisplayAvailable() || TerminationRequested()) return nullptr;
  try {
    TApplication::Instance().Initialize();
    // The caller owns the box and must keep the pointer while it is open. If Open throws, the box
    // is destroyed on the way out, nullptr is returned and answered is not called.
    auto box = std::make_unique<TErrorBoxForm>(MessagePicture(message), std::move(answered));
    box->Open(title, owner);
    return box;
  } catch (const std::exception& e) {
    Log("ondaris: cannot show the error box: " + std::string(e.what()));
    return nullptr;
  }
}

void InstallErrorBox() {
  TApplication::Instance().OnError = [](const std::string& title, const std::string& message,
                                        TForm* owner) { ShowErrorBox(title, message, owner); };
}

} // namespace od
