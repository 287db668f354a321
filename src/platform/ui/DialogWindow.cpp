/*
 * Joins a TControlHost, which knows nothing of windows, to a TForm that has a real one. Events
 * enter through HandleEvent and go on as input calls on Client; what the controls mark invalid is
 * painted by UpdateWindow into the host's picture, and only the painted part is presented. The
 * host calls back through three functions set in the constructor, for the form's own painting and
 * for hints. Because the picture is kept, an exposure is answered from it without asking the
 * controls to paint again.
 */
#include "DialogWindow.h"

#include "Convert.h"
#include "ErrorBox.h"
#include "Errors.h"
#include "WebAddress.h"

#include <algorithm>
#include <string>
#include <vector>

namespace od {

namespace {

class TSystemDialogServices : public TDialogServices {
public:
  TTimerService& Timers() override { return SystemTimers(); }
  void ErrorBox(const std::string& title, const std::string& message) override {
    // The form focused when the error occurs becomes the owner, so ShowErrorBox can hand the
    // keyboard back to it.
    ShowErrorBox(title, message, TApplication::Instance().FocusedForm());
  }
  // The od:: is needed: inside the class the plain name finds this method, which would then call
  // itself without end.
  void OpenWebAddress(const std::string& address) override { od::OpenWebAddress(address); }
  void Terminate() override { TApplication::Instance().Terminate(); }
};

// The Windows-1252 characters of UTF-8 text; characters it has no byte for are left out.
std::string Cp1252FromUtf8(const char* text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    uint32_t code = *p;
    int extra = code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : code >= 0xC0 ? 1 : 0;
    // Drops the length bits of the lead byte. For E2 82 AC, extra is 2 and the mask 0x0F, leaving
    // 2; the two following bytes then give 0x82 and 0x20AC.
    if (extra) code &= 0x3F >> extra;
    ++p;
    // The closing zero is not a continuation byte, so a sequence cut off at the end of the text
    // stops here instead of reading past it.
    for (; extra > 0 && (*p & 0xC0) == 0x80; --extra, ++p)
      code = code << 6 | (*p & 0x3F);
    if (uint8_t ch = UnicodeToCp1252(code)) out += static_cast<char>(ch);
  }
  return out;
}

} // namespace

TDialogServices& SystemDialogServices() {
  static TSystemDialogServices services;
  return services;
}

TDialogForm::TDialogForm(int clientWidth, int clientHeight, TDialogServices& services)
    : Client(clientWidth, clientHeight, services) {
  // The callbacks keep this; the form cannot be copied, as Client cannot, so the pointer stays
  // right for as long as Client lives.
  Client.OnPaint = [this](TPaintCanvas& canvas) { FormPaint(canvas); };
  Client.OnShowHint = [this](const std::string& text, int x, int y) { ShowHintWindow(text, x, y); };
  Client.OnHideHint = [this] { HideHintWindow(); };
}

TDialogForm::~TDialogForm() {
  HideHintWindow();
}

void TDialogForm::ShowDialog(const std::string& caption) {
  TApplication& app = TApplication::Instance();
  FCaption = caption;
  OpenWindow(TWindowKind::Dialog, caption, Client.Width(), Client.Height());
  // Runs guarded: an exception in FormShow is reported, and the dialog still opens unless the
  // program is ending or the form is closing. OpenWindow above is not guarded, so its failure
  // reaches the caller.
  Client.Guarded([this] { FormShow(); });
  if (app.Terminated() || Closing()) return;
  // Follows FormShow, so the tab order is taken from the controls as that handler left them.
  Client.FocusFirst();
  Client.Invalidate();
  ShowWindow();
  CentreFrame();
  // OuterWidth and OuterHeight add these sizes, so they count the real frame only from here on.
  FFrame = FrameSizes();
  ShowTitleBar();
  UpdateWindow();
}

void TDialogForm::Destroy() {
  // The hint was shown with this form as its owner, so it goes before the form's window does.
  HideHintWindow();
  TForm::Destroy();
}

bool TDialogForm::HandleEvent(const TInputEvent& e) {
  if (!Window() || e.WindowId != WindowId()) return false;
  switch (e.Kind) {
  case TInputKind::MouseMove:
    Client.InputMouseMove(e.Shift, e.X, e.Y);
    return true;
  case TInputKind::MouseDown: {
    TShiftState shift = e.Shift;
    // The second, fourth and sixth of a run of quick presses count as double, the odd ones as
    // plain presses; four quick presses thus make two double clicks.
    if (e.Clicks >= 2 && e.Clicks % 2 == 0) shift |= ssDouble;
    Client.InputMouseDown(e.Button, shift, e.X, e.Y);
    return true;
  }
  case TInputKind::MouseUp:
    Client.InputMouseUp(e.Button, e.Shift, e.X, e.Y);
    return true;
  case TInputKind::KeyDown:
    Client.InputKeyDown(e.Key, e.Shift);
    return true;
  case TInputKind::KeyUp:
    Client.InputKeyUp(e.Key, e.Shift);
    return true;
  case TInputKind::Text:
    // With Alt (or Ctrl) the key down has been handled as an accelerator already.
    if (!(e.Shift & (ssAlt | ssCtrl)))
      for (char ch : Cp1252FromUtf8(e.Text))
        Client.InputChar(ch, e.Shift);
    return true;
  case TInputKind::MouseLeave:
    Client.InputMouseLeave();
    return true;
  case TInputKind::Exposed:
    ShowTitleBar();
    PresentRect(Client.ClientRect());
    return true;
  case TInputKind::FocusLost:
    HideHintWindow();
    return true;
  case TInputKind::CloseRequest:
    Client.Guarded([this] { Close(); });
    return true;
  default:
    return true;
  }
}

void TDialogForm::UpdateWindow() {
  // Leaving before PaintPending keeps the invalid rectangle in the host, to be painted once there
  // is a window.
  if (!Window()) return;
  Client.PaintPending();
  // Must follow PaintPending, which adds to this rectangle; taking it also clears it, so the same
  // area is not presented twice.
  const TRect r = Client.TakePainted();
  if (!r.Empty()) PresentRect(r);
  UpdateCursor();
}

void TDialogForm::PresentRect(const TRect& area) {
  PresentArea(ViewOf(Client.Picture()), area);
}

void TDialogForm::ShowTitleBar() {
  ShowOwnTitleBar(*this, FCaption, FTitleBar);
}

void ShowOwnTitleBar(TForm& form, const std::string& caption, TBitmap& picture) {
  const int height = form.TitleBarHeight();
  if (height <= 0) return;
  const int width = form.ClientWidth();
  picture.SetSize(width, height);
  TPaintCanvas canvas(picture);
  canvas.BrushColor = RGB(0x0A, 0x24, 0x6A);
  canvas.FillRect({0, 0, width, height});
  canvas.Font = TFont{"Tahoma", fsBold, 11};
  canvas.FontColor = clWhite;
  const int close = height; // the square at the right end
  canvas.TextOut(6, (height - TextHeight(canvas.Font)) / 2, caption);
  canvas.FillRect({width - close, 0, width, height}); // a long title ends before the button
  const TRect button{width - close + 3, 3, width - 3, height - 3};
  canvas.PenColor = clBtnShadow;
  canvas.BrushColor = clBtnFace;
  canvas.Rectangle(button);
  canvas.PenColor = clBlack;
  // The cross, two pixels thick.
  const int inset = 4;
  for (int d = 0; d < 2; ++d) {
    canvas.MoveTo(button.Left + inset + d, button.Top + inset);
    // LineTo leaves out its end pixel, hence the uneven offsets. In a button 18 wide the first
    // stroke covers columns 4 to 13, and the second, starting at 18 - 4 - 1, covers 13 back to 4.
    canvas.LineTo(button.Right - inset + d, button.Bottom - inset);
    canvas.MoveTo(button.Right - inset - 1 + d, button.Top + inset);
    canvas.LineTo(button.Left + inset - 1 + d, button.Bottom - inset);
  }
  form.ShowTitleBar(ViewOf(picture));
}

void TDialogForm::UpdateCursor() {
  const TCursor cursor = Client.CurrentCursor();
  // The pointer is set only on a change, as this runs with each window update.
  if (cursor == FCursor) return;
  FCursor = cursor;
  SetPointer(cursor == TCursor::HandPoint ? TPointerShape::Hand : TPointerShape::Arrow);
}

void TDialogForm::ShowHintWindow(const std::string& text, int x, int y) {
  HideHintWindow();
  if (!Window()) return;
  const TFont font{"Tahoma", 0, 11};
  const std::vector<std::string> lines = TextLines(font, text, 0, false, false);
  int widest = 0;
  for (const std::string& line : lines)
    widest = std::max(widest, TextWidth(font, line));
  const int lineHeight = TextHeight(font);
  FHintPicture.SetSize(widest + 6, lineHeight * static_cast<int>(lines.size()) + 4);
  TPaintCanvas canvas(FHintPicture);
  canvas.PenColor = clWindowFrame;
  canvas.BrushColor = clInfoBk;
  canvas.Rectangle({0, 0, FHintPicture.Width(), FHintPicture.Height()});
  canvas.Font = font;
  canvas.FontColor = clInfoText;
  for (std::size_t i = 0; i < lines.size(); ++i)
    canvas.TextOut(3, 2 + lineHeight * static_cast<int>(i), lines[i]);

  // Below the pointer, inside the screen.
  int wx = 0, wy = 0;
  ClientOrigin(wx, wy);
  int sx = wx + x, sy = wy + y + 20;
  const TRect screen = DisplayArea();
  if (!screen.Empty()) {
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires; a hint wider than the screen starts at its left edge. On a screen from 0 to 1024,
    // a hint 200 wide wanted at 900 moves to 824.
    sx = std::clamp(sx, screen.Left, std::max(screen.Left, screen.Right - FHintPicture.Width()));
    // Without room below, the hint moves above the pointer rather than up over it.
    if (sy + FHintPicture.Height() > screen.Bottom) sy = wy + y - FHintPicture.Height() - 2;
  }

  FHint.Show(*this, ViewOf(FHintPicture), sx, sy);
}

void TDialogForm::HideHintWindow() {
  FHint.Hide();
}

} // namespace od
