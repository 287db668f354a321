#include "Application.h"

#include "DisplayBackend.h"
#include "Errors.h"
#include "ForeignWindow.h"
#include "Log.h"
#include "System.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace od {

namespace {

// The full-screen run has hidden the pointer (once, however many displays it covers; its
// close shows it again).
bool PointerHiddenForRun = false;

// The longest the loop waits without looking at the queue (see Run).
constexpr int WaitSliceMs = 20;

// The display, started (Initialize runs first).
TDisplayBackend& Display() {
  TApplication::Instance().Initialize();
  return *CurrentDisplay();
}

TDisplayWindowKind KindOf(bool dialog) {
  return dialog ? TDisplayWindowKind::Dialog : TDisplayWindowKind::Box;
}

} // namespace

TDisplayBackend* CurrentDisplay() {
  return TApplication::Instance().FDisplay.get();
}

TForm::TForm() {
  TApplication::Instance().Register(this);
}

TForm::~TForm() {
  Destroy();
  TApplication::Instance().Unregister(this);
}

void TForm::Destroy() {
  FWindow.reset();
}

uint32_t TForm::WindowId() const {
  return FWindow ? FWindow->Id() : 0;
}

void TForm::TakeFocus() {
  if (FWindow) FWindow->TakeFocus();
}

std::vector<TDisplayRect> DisplayRects() {
  return Display().Displays();
}

std::vector<TDisplayRect> ScreenWindows(const std::vector<TDisplayRect>& displays) {
  std::vector<TDisplayRect> windows;
  for (const TDisplayRect& d : displays) {
    if (d.Width <= 0 || d.Height <= 0) continue;
    const bool seen = std::any_of(windows.begin(), windows.end(), [&](const TDisplayRect& o) {
      return o.X == d.X && o.Y == d.Y && o.Width == d.Width && o.Height == d.Height;
    });
    if (!seen) windows.push_back(d);
  }
  return windows;
}

void TForm::ShowFullScreen(const std::string& caption) {
  ShowFullScreen(caption, Display().FirstDisplay());
}

void TForm::ShowFullScreen(const std::string& caption, const TDisplayRect& display) {
  TDisplayBackend& backend = Display();
  FWidth = display.Width;
  FHeight = display.Height;
  FRefreshRate = display.RefreshRate;
  FDisplayId = display.Id;
  FLeft = display.X;
  FTop = display.Y;
  FWindow = backend.OpenFullScreen(caption, display);
  if (!PointerHiddenForRun) {
    PointerHiddenForRun = true;
    TApplication::Instance().ShowCursor(false);
  }
  // A motion event where the pointer already is is no movement (the window appearing under
  // the pointer reports one).
  FWindow->ShowFullScreen(FLastMouseX, FLastMouseY);
  FWidth = FWindow->Width();
  FHeight = FWindow->Height();
  FWindow->ShowBlack();
  Guarded([this] { FormShow(); });
}

void TForm::OpenWindow(TWindowKind kind, const std::string& caption, int width, int height,
                       TForm* owner) {
  TDisplayBackend& backend = Display();
  FWindow = backend.OpenWindow(KindOf(kind == TWindowKind::Dialog), caption, width, height,
                               owner ? owner->FWindow.get() : nullptr);
  FWidth = width;
  FHeight = height;
}

void TForm::ShowWindow() {
  if (FWindow) FWindow->Show();
}

void TForm::HideWindow() {
  if (FWindow) FWindow->Hide();
}

int TForm::TitleBarHeight() const {
  return FWindow ? FWindow->TitleBarHeight() : 0;
}

void TForm::ShowTitleBar(const TPixelView& picture) {
  if (FWindow) FWindow->ShowTitleBar(picture);
}

TFrameSizes TForm::FrameSizes() const {
  return FWindow ? FWindow->FrameSizes() : TFrameSizes{};
}

void TForm::CentreFrame() {
  if (FWindow) FWindow->CentreFrame();
}

void TForm::ClientOrigin(int& x, int& y) const {
  x = y = 0;
  if (FWindow) FWindow->ClientOrigin(x, y);
}

TRect TForm::DisplayArea() const {
  return FWindow ? FWindow->DisplayArea() : TRect{};
}

void TForm::SetPointer(TPointerShape shape) {
  if (FWindow) CurrentDisplay()->SetPointerShape(shape);
}

void TForm::ShowInWindow(unsigned long windowId) {
  RequireX11Windows();
  TDisplayBackend& backend = Display();
  FForeign = std::make_unique<TForeignWindow>(windowId);
  if (FForeign->Check() == TForeignWindow::TState::Gone)
    throw Exception("there is no window " + std::to_string(windowId));
  // Such a window has no pixels: the run would draw nothing at all in it.
  if (FForeign->InputOnly())
    throw Exception("the window " + std::to_string(windowId) +
                    " takes input only; nothing can be drawn in it");
  FWidth = FForeign->Width();
  FHeight = FForeign->Height();
  FRefreshRate = backend.DesktopRefreshRate();
  FWindow = backend.OpenHostWindow(windowId);
  FormShow();
}

TForm::TWindowState TForm::CheckWindow(bool& resized) {
  resized = false;
  if (!FForeign) return FWindow ? TWindowState::Visible : TWindowState::Gone;
  const TForeignWindow::TState state = FForeign->Check();
  if (state == TForeignWindow::TState::Gone) return TWindowState::Gone;
  if (FForeign->Width() != FWidth || FForeign->Height() != FHeight) {
    // The display system sizes its surface when it takes the window: take it again at the
    // new size.
    Destroy();
    FWidth = FForeign->Width();
    FHeight = FForeign->Height();
    FWindow = Display().OpenHostWindow(FForeign->WindowId());
    resized = true;
  }
  return state == TForeignWindow::TState::Visible ? TWindowState::Visible
                                                  : TWindowState::NotVisible;
}

void TForm::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const ECancelled&) {
    // Work stopped on purpose (the program is ending): nothing to report.
  } catch (const std::exception& e) {
    TApplication::Instance().ReportError(e.what(), this);
  }
}

namespace {

// How long a frame's picture may wait for the display to give back the one on the screen:
// paced frames up to half a frame, frames back to back not at all.
int PictureWaitMs() {
  const int pace = TApplication::Instance().PaceHz;
  return pace > 0 ? 500 / pace : 0;
}

} // namespace

void TForm::Present(const TPixelView& picture) {
  PresentArea(picture, {0, 0, picture.Width, picture.Height});
}

void TForm::PresentArea(const TPixelView& picture, const TRect& area) {
  if (FWindow) FWindow->Upload(picture, area, PictureWaitMs());
}

TPixelRows TForm::SurfaceRows() {
  return FWindow ? FWindow->Rows(PictureWaitMs()) : TPixelRows{};
}

void TForm::PresentSurface() {
  PresentSurface({});
}

bool TForm::SurfaceShowsTheWindow() const {
  return FWindow && FWindow->RowsShowTheWindow();
}

bool TForm::PacedByDisplay() const {
  return FWindow && FWindow->PacedByDisplay();
}

bool TForm::FrameWanted() const {
  return !FWindow || FWindow->FrameWanted();
}

uint64_t TForm::SurfacePuts() const {
  return FWindow ? FWindow->Puts() : 0;
}

void TForm::PresentSurface(const std::vector<TRect>& rects) {
  if (FWindow) FWindow->Put(rects);
}

void TForm::Close() {
  if (FClosing) return;
  bool canClose = true;
  FormCloseQuery(canClose);
  if (!canClose) return;
  FClosing = true;
  FormClose();
  Destroy();
  TApplication& app = TApplication::Instance();
  if (app.MainForm == this) app.Terminate();
}

THintWindow::THintWindow() = default;

THintWindow::~THintWindow() = default;

void THintWindow::Show(const TForm& owner, const TPixelView& picture, int x, int y) {
  if (!owner.FWindow) return;
  if (!FHint) FHint = Display().MakeHint();
  FHint->Show(*owner.FWindow, picture, x, y);
}

void THintWindow::Hide() {
  if (FHint) FHint->Hide();
}

TEventHandle::~TEventHandle() {
  if (FId) TApplication::Instance().Unregister(FId);
}

TEventHandle::TEventHandle(TEventHandle&& other) noexcept : FId(other.FId) {
  other.FId = 0;
}

TEventHandle& TEventHandle::operator=(TEventHandle&& other) noexcept {
  if (this != &other) {
    if (FId) TApplication::Instance().Unregister(FId);
    FId = other.FId;
    other.FId = 0;
  }
  return *this;
}

void TEventHandle::Post(int32_t code) const {
  Poster().Post(code);
}

void TEventPoster::Post(int32_t code) const {
  if (FId) PostToLoop(FId, code);
}

TApplication::TApplication() = default;

TApplication::~TApplication() = default;

TApplication& TApplication::Instance() {
  static TApplication app;
  return app;
}

void TApplication::Initialize() {
  if (FInitialized) return;
  // A display that could not be had is not tried again (an error box would otherwise start
  // it late and wait for an answer nobody sees): the start fails with its message.
  if (!FInitializeError.empty()) throw Exception(FInitializeError);
  try {
    FDisplay = StartDisplay();
  } catch (const Exception& e) {
    throw Exception(FInitializeError = e.what());
  }
  FInitialized = FEventsInitialized = true;
}

void TApplication::InitializeEvents() {
  if (FEventsInitialized) return;
  FDisplay = StartEventsOnly();
  FEventsInitialized = true;
}

void TApplication::EndOnRequest() {
  if (!TerminationRequested() || FTerminated) return;
  // As the form's own close would; a close that is refused cannot hold a signal back.
  if (MainForm) MainForm->Guarded([this] { MainForm->Close(); });
  Terminate();
}

TEventHandle TApplication::RegisterEvent(std::function<void()> handler) {
  return RegisterCodedEvent([handler = std::move(handler)](int32_t) {
    if (handler) handler();
  });
}

TEventHandle TApplication::RegisterCodedEvent(std::function<void(int32_t)> handler) {
  InitializeEvents();
  FEvents.emplace_back(++FLastHandle, std::move(handler));
  return TEventHandle(FLastHandle);
}

void TApplication::Unregister(uint64_t handle) {
  FEvents.erase(std::remove_if(FEvents.begin(), FEvents.end(),
                               [&](const auto& e) { return e.first == handle; }),
                FEvents.end());
}

void TApplication::ReportError(const std::string& message, TForm* owner) {
  const std::string title = Title.empty() ? "Ondaris" : Title;
  if (OnError)
    OnError(title, message, owner);
  else
    Log(title + ": " + message);
}

TForm* TApplication::FocusedForm() const {
  if (!FInitialized) return nullptr;
  return FormOf(FDisplay->KeyboardFocus());
}

void TApplication::Register(TForm* form) {
  FForms.push_back(form);
}

void TApplication::Unregister(TForm* form) {
  FForms.erase(std::remove(FForms.begin(), FForms.end(), form), FForms.end());
  if (MainForm == form) MainForm = nullptr;
}

void TApplication::ShowCursor(bool show) {
  FCursorCount += show ? 1 : -1;
  if (FInitialized) FDisplay->ShowPointer(FCursorCount >= 0);
}

TForm* TApplication::FormOf(uint32_t windowId) const {
  if (windowId == 0) return nullptr;
  for (TForm* f : FForms)
    if (f->WindowId() == windowId) return f;
  return nullptr;
}

void TApplication::DispatchInput(const TInputEvent& e, TForm* modal) {
  if (modal) {
    // Keys meant for any of our windows answer the modal one; other input elsewhere is not
    // for the windows below it, but their pictures are still shown again when uncovered.
    const bool own = e.WindowId == modal->WindowId();
    if (e.Kind == TInputKind::KeyDown || e.Kind == TInputKind::KeyUp || own) {
      TInputEvent forModal = e;
      forModal.WindowId = modal->WindowId();
      modal->HandleEvent(forModal);
      return;
    }
    if (e.Kind != TInputKind::Exposed) return;
  }
  for (std::size_t i = 0; i < FForms.size(); ++i)
    if (FForms[i]->HandleEvent(e)) return;
  TForm* f = FormOf(e.WindowId);
  if (!f) return;
  switch (e.Kind) {
  case TInputKind::MouseMove:
    if (e.X == f->FLastMouseX && e.Y == f->FLastMouseY) break;
    f->FLastMouseX = e.X;
    f->FLastMouseY = e.Y;
    f->Guarded([&] { f->FormMouseMove(e.X, e.Y); });
    break;
  case TInputKind::MouseDown:
    f->Guarded([&] { f->FormMouseDown(e.Button, e.X, e.Y); });
    break;
  case TInputKind::KeyDown:
    f->Guarded([&] { f->FormKeyDown(e.Key); });
    break;
  case TInputKind::FocusGained:
    f->Guarded([&] { f->FormActivate(); });
    break;
  case TInputKind::Exposed:
    // Uncovered parts (an error box gone from above) show the last picture again.
    if (f->FWindow) f->FWindow->ShowAgain();
    break;
  case TInputKind::CloseRequest:
    f->Guarded([&] { f->Close(); });
    break;
  case TInputKind::Resized:
    if (f->FWindow) {
      f->FWidth = f->FWindow->Width();
      f->FHeight = f->FWindow->Height();
      if (const int rate = f->FWindow->RefreshRate(); rate > 0) f->FRefreshRate = rate;
    }
    f->Guarded([&] { f->FormResize(); });
    break;
  default:
    break;
  }
}

void TApplication::Dispatch(const TDisplayEvent& e, TForm* modal) {
  switch (e.Kind) {
  case TDisplayEvent::TKind::Quit:
    if (modal) {
      PostQuitToLoop(); // the loop that follows ends the program
      modal->Guarded([modal] { modal->Close(); });
    } else if (TerminationRequested()) {
      EndOnRequest();
    } else if (MainForm) {
      MainForm->Guarded([this] { MainForm->Close(); });
    }
    break;
  case TDisplayEvent::TKind::Posted:
    for (std::size_t i = 0; i < FEvents.size(); ++i)
      if (FEvents[i].first == e.Handle) {
        // A copy: the handler may unregister its own event, or register others.
        const std::function<void(int32_t)> handler = FEvents[i].second;
        if (handler) handler(e.Code);
        break;
      }
    break;
  case TDisplayEvent::TKind::PointerFound:
    if (TForm* f = FormOf(e.Input.WindowId)) {
      f->FLastMouseX = e.Input.X;
      f->FLastMouseY = e.Input.Y;
    }
    break;
  case TDisplayEvent::TKind::Input:
    DispatchInput(e.Input, modal);
    break;
  case TDisplayEvent::TKind::DisplaysChanged:
    if (OnDisplaysChanged) {
      // A copy: the handler may change it.
      const std::function<void()> handler = OnDisplaysChanged;
      handler();
    }
    break;
  case TDisplayEvent::TKind::None:
    break;
  }
}

void TApplication::ProcessMessages() {
  EndOnRequest();
  if (!FEventsInitialized) return;
  TDisplayEvent e;
  while (!FTerminated && FDisplay->NextEvent(e, 0))
    Dispatch(e);
}

void TApplication::RunModal(TForm& form) {
  while (!form.Closing() && !TerminationRequested()) {
    for (std::size_t i = 0; i < FForms.size(); ++i)
      FForms[i]->UpdateWindow();
    TDisplayEvent e;
    if (!FDisplay->NextEvent(e, -1)) break;
    Dispatch(e, &form);
  }
}

void TApplication::Run() {
  Initialize();
  using TClock = std::chrono::steady_clock;
  TDisplayEvent e;
  while (!FTerminated) {
    ProcessMessages();
    if (FTerminated) break;
    for (std::size_t i = 0; i < FForms.size(); ++i)
      FForms[i]->UpdateWindow();
    const uint64_t wake = OnIdle ? OnIdle() : IdleAfterAnEvent;
    if (FTerminated) break;
    // Waits in the queue until the handler's time or the next event (handled here): in
    // slices, since an event posted by another thread wakes the wait through a window of our
    // own, and a run in a host's window has none; between slices the queue is looked at.
    for (;;) {
      int ms = WaitSliceMs;
      if (wake != IdleAfterAnEvent) {
        const auto now = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch())
                .count());
        if (now >= wake) break;
        // Rounded up: a wait rounded down would wake early and look again and again.
        ms = static_cast<int>(std::min<uint64_t>((wake - now + 999999) / 1000000, WaitSliceMs));
      }
      if (FDisplay->NextEvent(e, ms)) {
        Dispatch(e);
        break;
      }
      if (TerminationRequested() || FTerminated) break;
    }
  }
}

} // namespace od
