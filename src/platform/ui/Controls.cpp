/*
 * Keeps a tree of lightweight controls, draws them into one picture owned by the host at the root,
 * and turns window input into calls on them. Changes only mark a rectangle as invalid;
 * PaintPending later draws it and adds it to what TakePainted hands out. Mouse input goes to the
 * capturing control or else the one under the pointer, keys to the focused control, with Tab,
 * arrows and accelerators handled by the host. The host keeps plain pointers to the focused,
 * capturing, hovered and hinted controls, so controls that are hidden or destroyed go through
 * Forget.
 */
#include "Controls.h"

#include <algorithm>

namespace od {

namespace {
// Each button gets its own bit (Left 1, Right 2, Middle 4, Other 8), so FButtons is 0 exactly when
// no button is recorded as held.
uint32_t ButtonBit(TMouseButton button) {
  return 1u << static_cast<int>(button);
}
} // namespace

// ---- TControl

TControl::TControl(TControl* parent, bool windowed) : FParent(parent), FWindowed(windowed) {
  // Children are appended, so creation order is z-order: painting runs forward through this list
  // and hit testing backward.
  if (FParent) FParent->FControls.push_back(this);
}

// Children are not owned: they are only detached and become roots of their own. FParent is still
// set while the host forgets this control and its area is invalidated, as both walk up that chain.
TControl::~TControl() {
  for (TControl* child : FControls)
    child->FParent = nullptr;
  if (TControlHost* host = Host()) {
    if (host != this) {
      host->Forget(this);
      Invalidate();
    }
  }
  if (FParent) {
    auto& siblings = FParent->FControls;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

// Climbs to the root and asks it whether it is a host; the result is null for a tree that hangs
// under no host, so callers check it.
TControlHost* TControl::Host() {
  TControl* c = this;
  while (c->FParent)
    c = c->FParent;
  return c->AsHost();
}

const TControlHost* TControl::Host() const {
  return const_cast<TControl*>(this)->Host();
}

// Negative sizes become 0. The area is invalidated before and after the change, so that both the
// place left behind and the new one are repainted; Resized runs only when the size differs, not
// for a mere move.
void TControl::SetBounds(int left, int top, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == FLeft && top == FTop && width == FWidth && height == FHeight) return;
  const bool resized = width != FWidth || height != FHeight;
  Invalidate();
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  Invalidate();
  if (resized) Resized();
}

void TControl::WindowOrigin(int& x, int& y) const {
  x = 0;
  y = 0;
  // The root's own position is not added, since window coordinates start at its corner. A button
  // at (10, 5) in a panel at (100, 50) of the host gives (110, 55).
  for (const TControl* c = this; c->FParent; c = c->FParent) {
    x += c->FLeft;
    y += c->FTop;
  }
}

// Invalidate does nothing for a control that isn't showing, so hiding must invalidate before the
// flag changes and showing after it.
void TControl::SetVisible(bool visible) {
  if (visible == FVisible) return;
  if (!visible) Invalidate();
  FVisible = visible;
  if (visible) Invalidate();
  if (!visible)
    if (TControlHost* host = Host()) host->Forget(this);
}

// Disabling gives up focus and capture but leaves the hover state, because UpdateHover finds
// disabled controls too and their hints still work.
void TControl::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  if (!enabled)
    if (TControlHost* host = Host()) {
      if (host->FFocus == this) host->SetFocusTo(nullptr);
      if (host->FCapture == this) host->SetCapture(nullptr);
    }
  EnabledChanged();
}

// True only if this control and all its ancestors are visible and the root is a host.
// InvalidateRect relies on this when it uses Host() without a check.
bool TControl::Showing() const {
  for (const TControl* c = this; c; c = c->FParent) {
    if (!c->FVisible) return false;
    if (!c->FParent) return c->Host() != nullptr;
  }
  return false;
}

TColor TControl::Color() const {
  return FParentColor && FParent ? FParent->Color() : FColor;
}

void TControl::SetColor(TColor color) {
  FColor = color;
  FParentColor = false;
  ColorChanged();
  NotifyInheritors(&TControl::FParentColor, &TControl::ColorChanged);
}

// Tells the descendants whose inherited value has just changed. A child with its own value is
// skipped with its whole subtree, since whatever inherits below it takes the value from that
// child.
void TControl::NotifyInheritors(bool TControl::*inherits, void (TControl::*changed)()) {
  for (TControl* child : FControls)
    if (child->*inherits) {
      (child->*changed)();
      child->NotifyInheritors(inherits, changed);
    }
}

const TFont& TControl::Font() const {
  return FParentFont && FParent ? FParent->Font() : FFont;
}

TColor TControl::FontColor() const {
  return FParentFont && FParent ? FParent->FontColor() : FFontColor;
}

// Font and font colour share one inheritance flag, so setting them stops both from following the
// parent.
void TControl::SetFont(const TFont& font, TColor color) {
  FFont = font;
  FFontColor = color;
  FParentFont = false;
  FontChanged();
  NotifyInheritors(&TControl::FParentFont, &TControl::FontChanged);
}

void TControl::SetCaption(const std::string& caption) {
  if (caption == FCaption) return;
  FCaption = caption;
  CaptionChanged();
}

void TControl::Invalidate() {
  InvalidateRect(ClientRect());
}

void TControl::InvalidateRect(const TRect& r) {
  if (!Showing()) return;
  // Only the part inside every parent can show.
  TRect visible = Intersect(r, ClientRect());
  // Each step moves the rectangle into the parent's coordinates and clips it there. A 50 wide
  // child at x = 90 in a 100 wide parent spans 90 to 140 and is cut to 90 to 100.
  for (const TControl* c = this; c->FParent && !visible.Empty(); c = c->FParent)
    visible = Intersect(visible.Offset(c->FLeft, c->FTop), c->FParent->ClientRect());
  if (!visible.Empty()) Host()->InvalidateWindow(visible);
}

void TControl::Update() {
  if (TControlHost* host = Host()) host->PaintPending();
}

bool TControl::Focused() const {
  const TControlHost* host = Host();
  return host && host->FFocus == this;
}

// The host has no parent, so it can't take the focus itself. One hidden or disabled ancestor is
// enough to refuse it.
bool TControl::CanFocus() const {
  if (!FWindowed || !FParent) return false;
  for (const TControl* c = this; c; c = c->FParent)
    if (!c->FVisible || !c->FEnabled) return false;
  return Host() != nullptr;
}

void TControl::SetFocus() {
  if (CanFocus()) Host()->SetFocusTo(this);
}

// Releasing has an effect only for the control that holds the capture, so a control can't take it
// away from another.
void TControl::SetMouseCapture(bool capture) {
  TControlHost* host = Host();
  if (!host) return;
  if (capture)
    host->SetCapture(this);
  else if (host->FCapture == this)
    host->SetCapture(nullptr);
}

bool TControl::MouseCapture() const {
  const TControlHost* host = Host();
  return host && host->FCapture == this;
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int, int) {
  // The second press of a double click clears the flag, so its release makes no second Click.
  if (button == TMouseButton::Left) FClicked = !(shift & ssDouble);
}

// The release counts as a click only if the press began here and the pointer is still inside. The
// flag is cleared before Click runs, so a handler that causes further input finds no press
// pending.
void TControl::MouseUp(TMouseButton button, TShiftState, int x, int y) {
  if (button != TMouseButton::Left || !FClicked) return;
  FClicked = false;
  if (ClientRect().Contains(x, y)) Click();
}

// ---- TControlHost

TControlHost::TControlHost(int width, int height, TDialogServices& services)
    : TControl(nullptr, true), FServices(services), FPicture(width, height) {
  // Virtual calls made from here, such as Resized, reach this class's version and not that of a
  // derived class, which isn't constructed yet.
  SetBounds(0, 0, width, height);
  SetColor(clBtnFace);
  SetFont(TFont{"Tahoma", 0, 11}, clWindowText);
  // All of the picture starts out invalid, so the first PaintPending draws everything.
  FInvalid = ClientRect();
}

// The ticks of both timers hold a pointer to this host, so they must not outlive it.
TControlHost::~TControlHost() {
  StopTimer(FHintTimer);
  StopTimer(FHideTimer);
}

void TControlHost::Paint(TPaintCanvas& canvas) {
  canvas.BrushColor = Color();
  canvas.FillRect(ClientRect());
  if (OnPaint) OnPaint(canvas);
}

// There is one invalid rectangle, not a list: small changes in two opposite corners make the whole
// area between them repaint.
void TControlHost::InvalidateWindow(const TRect& r) {
  FInvalid = Union(FInvalid, Intersect(r, ClientRect()));
}

void TControlHost::PaintPending() {
  if (FInvalid.Empty()) return;
  const TRect r = FInvalid;
  // Cleared before painting, so whatever a Paint handler invalidates is kept for the next call.
  FInvalid = {};
  // A windowed control hides whatever lies under it: painting starts at the deepest one that
  // covers the whole rectangle, when no windowed sibling above it reaches into the rectangle.
  TControl* from = this;
  // The window position of from, kept in step with the descent. For a rectangle wholly inside a
  // panel at (100, 50), the panel becomes from and the origin (100, 50); the host's own background
  // is then not drawn.
  int ox = 0, oy = 0;
  for (;;) {
    TControl* cover = nullptr;
    for (auto it = from->FControls.rbegin(); it != from->FControls.rend(); ++it) {
      TControl* c = *it;
      if (!c->FWindowed || !c->FVisible) continue;
      const TRect part = Intersect(c->BoundsRect().Offset(ox, oy), r);
      if (part.Empty()) continue;
      // The topmost windowed child touching the rectangle decides. If it covers only a part, the
      // search ends with no cover and painting starts at from, as its other children show beside
      // it.
      if (part == r) cover = c;
      break;
    }
    if (!cover) break;
    ox += cover->FLeft;
    oy += cover->FTop;
    from = cover;
  }
  PaintControl(*from, r, ox, oy);
  FPainted = Union(FPainted, r);
}

TRect TControlHost::TakePainted() {
  const TRect r = FPainted;
  FPainted = {};
  return r;
}

// The clipped area is passed down as the children's clip, so no child is given a canvas area
// beyond its parents.
void TControlHost::PaintControl(TControl& control, const TRect& clip, int originX, int originY) {
  const TRect area = Intersect(Bounds(originX, originY, control.FWidth, control.FHeight), clip);
  if (area.Empty()) return;
  TPaintCanvas canvas(FPicture, originX, originY, area);
  control.Paint(canvas);
  // The windowless children first, then the windowed ones above them, each in z-order.
  for (bool windowed : {false, true})
    for (TControl* child : control.FControls)
      if (child->FVisible && child->FWindowed == windowed)
        PaintControl(*child, area, originX + child->FLeft, originY + child->FTop);
}

// Takes window coordinates and returns the deepest control there, the host itself if no child is
// hit, or null outside the window. With allowDisabled false a disabled control is passed over and
// the point falls to what lies beneath it.
TControl* TControlHost::ControlAt(int x, int y, bool allowDisabled) {
  if (!ClientRect().Contains(x, y)) return nullptr;
  TControl* found = this;
  for (;;) {
    TControl* hit = nullptr;
    // Topmost first: windowed children from the last, then windowless ones from the last.
    for (bool windowed : {true, false}) {
      for (auto it = found->FControls.rbegin(); it != found->FControls.rend() && !hit; ++it) {
        TControl* c = *it;
        if (c->FWindowed == windowed && c->FVisible && (c->FEnabled || allowDisabled) &&
            c->BoundsRect().Contains(x, y))
          hit = c;
      }
      if (hit) break;
    }
    if (!hit) return found;
    // From here the point is relative to the control just hit, as its children's bounds are. A
    // windowless control ends the descent.
    x -= hit->FLeft;
    y -= hit->FTop;
    found = hit;
    if (!hit->FWindowed) return found;
  }
}

// The capturing control gets the mouse even outside its bounds; null is possible only without a
// capture.
TControl* TControlHost::Target(int x, int y) {
  return FCapture ? FCapture : ControlAt(x, y, false);
}

void TControlHost::ReportError(const std::string& message) {
  const std::string& title = TApplication::Instance().Title;
  FServices.ErrorBox(title.empty() ? "Ondaris" : title, message);
}

// Walks up from each remembered control, so hiding a panel also drops the focus of a button inside
// it. Focus and hover are cleared without FocusChanged or MouseLeave, as the control may be in the
// middle of its destructor.
void TControlHost::Forget(TControl* control) {
  auto within = [control](TControl* c) {
    for (; c; c = c->FParent)
      if (c == control) return true;
    return false;
  };
  if (within(FFocus)) FFocus = nullptr;
  if (within(FCapture)) SetCapture(nullptr);
  if (within(FHover)) FHover = nullptr;
  if (within(FEntered)) FEntered = nullptr;
  if (within(FHintControl)) {
    CancelHint();
    FHintControl = nullptr;
  }
}

void TControlHost::SetFocusTo(TControl* control) {
  if (control == FFocus) return;
  TControl* old = FFocus;
  // Stored before the notifications, so Focused() already gives the new answer in both of them.
  FFocus = control;
  if (old) old->FocusChanged(false);
  if (control) control->FocusChanged(true);
}

void TControlHost::SetCapture(TControl* control) {
  FCapture = control;
}

void TControlHost::InputMouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  Guarded([&] {
    FMouseX = x;
    FMouseY = y;
    CancelHint();
    TControl* target = Target(x, y);
    FButtons |= ButtonBit(button);
    if (!target) return;
    // The first press captures the mouse for its target, so further buttons, moves and the release
    // go to the same control.
    if (!FCapture) SetCapture(target);
    int ox, oy;
    target->WindowOrigin(ox, oy);
    target->MouseDown(button, shift, x - ox, y - oy);
  });
}

void TControlHost::InputMouseMove(TShiftState shift, int x, int y) {
  Guarded([&] {
    FMouseX = x;
    FMouseY = y;
    FMouseInside = true;
    UpdateHover();
    if (TControl* target = Target(x, y)) {
      int ox, oy;
      target->WindowOrigin(ox, oy);
      target->MouseMove(shift, x - ox, y - oy);
    }
  });
}

void TControlHost::InputMouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  Guarded([&] {
    FMouseX = x;
    FMouseY = y;
    // Looked up before the capture can end, so the control that got the press also gets a release
    // outside it. With left and right held FButtons is 3; releasing left leaves 2 and keeps the
    // capture, releasing right makes it 0 and frees it.
    TControl* target = Target(x, y);
    FButtons &= ~ButtonBit(button);
    if (FButtons == 0) SetCapture(nullptr);
    if (target) {
      int ox, oy;
      target->WindowOrigin(ox, oy);
      target->MouseUp(button, shift, x - ox, y - oy);
    }
    UpdateHover();
  });
}

void TControlHost::InputMouseLeave() {
  Guarded([&] {
    FMouseInside = false;
    UpdateHover();
  });
}

// Tracks two things: FEntered, for MouseEnter and MouseLeave, which respects the capture, and
// FHover, for hints, which is simply the control under the pointer.
void TControlHost::UpdateHover() {
  TControl* hit = FMouseInside ? ControlAt(FMouseX, FMouseY, true) : nullptr;
  // While the mouse is captured only the capturing control hears of the pointer coming and going.
  TControl* entered = FCapture && hit != FCapture ? nullptr : hit;
  if (entered != FEntered) {
    TControl* old = FEntered;
    FEntered = entered;
    if (old) old->MouseLeave();
    // MouseLeave may have changed FEntered, for instance by hiding the new control, so it is
    // compared again before the call.
    if (entered && entered == FEntered) entered->MouseEnter();
  }
  if (hit != FHover) {
    FHover = hit;
    HoverChangedForHint();
  }
}

TCursor TControlHost::CurrentCursor() {
  TControl* c = FMouseInside || FCapture ? Target(FMouseX, FMouseY) : nullptr;
  if (!c) return TCursor::Default;
  int ox, oy;
  c->WindowOrigin(ox, oy);
  return c->CursorAt(FMouseX - ox, FMouseY - oy);
}

// Order matters: plain Tab moves the focus first, then arrows do unless the focused control wants
// them, then that control sees the key, and only a key it declines can become an accelerator.
void TControlHost::InputKeyDown(int32_t key, TShiftState shift) {
  Guarded([&] {
    CancelHint();
    const bool plain = !(shift & (ssCtrl | ssAlt));
    if (key == vkTab && plain) {
      FFocusCues = true;
      SelectNext(!(shift & ssShift));
      return;
    }
    const bool arrow = key == vkLeft || key == vkRight || key == vkUp || key == vkDown;
    if (arrow && plain && !(FFocus && FFocus->WantsArrows())) {
      FFocusCues = true;
      SelectNext(key == vkRight || key == vkDown);
      return;
    }
    if (FFocus && FFocus->KeyDown(key, shift)) return;
    // Alt with a letter or digit is an accelerator whatever has the focus.
    if ((shift & ssAlt) && key > 32 && key < 127)
      BroadcastDialogChar(*this, static_cast<char>(key), shift);
  });
}

void TControlHost::InputKeyUp(int32_t key, TShiftState shift) {
  Guarded([&] {
    if (FFocus) FFocus->KeyUp(key, shift);
  });
}

void TControlHost::InputChar(char ch, TShiftState shift) {
  // None of the dialog's controls takes typed characters, so each is an accelerator.
  Guarded([&] { BroadcastDialogChar(*this, ch, shift); });
}

// Asks depth first and stops at the first control that takes the character; only windowed children
// are searched further.
bool TControlHost::BroadcastDialogChar(TControl& control, char ch, TShiftState shift) {
  for (bool windowed : {false, true})
    for (TControl* child : control.FControls) {
      if (child->FWindowed != windowed) continue;
      if (child->DialogChar(ch, shift)) return true;
      if (child->FWindowed && BroadcastDialogChar(*child, ch, shift)) return true;
    }
  return false;
}

// Lists each windowed control before its own children. Controls with equal TabOrder stay in
// creation order, and those that are no tab stop are included because their children may be.
std::vector<TControl*> TControlHost::TabList() {
  std::vector<TControl*> list;
  std::function<void(TControl&)> add = [&](TControl& parent) {
    std::vector<TControl*> children;
    for (TControl* c : parent.FControls)
      if (c->FWindowed) children.push_back(c);
    std::stable_sort(children.begin(), children.end(),
                     [](TControl* a, TControl* b) { return a->TabOrder < b->TabOrder; });
    for (TControl* c : children) {
      list.push_back(c);
      add(*c);
    }
  };
  add(*this);
  return list;
}

void TControlHost::SelectNext(bool forward) {
  std::vector<TControl*> stops;
  for (TControl* c : TabList())
    if (c->TabStop && c->CanFocus()) stops.push_back(c);
  if (stops.empty()) return;
  auto it = std::find(stops.begin(), stops.end(), FFocus);
  std::size_t next;
  if (it == stops.end())
    next = forward ? 0 : stops.size() - 1;
  else {
    std::size_t at = static_cast<std::size_t>(it - stops.begin());
    // Wraps at both ends. Going back from index 0 of 3 gives (0 + 3 - 1) % 3 = 2; adding the size
    // first keeps the unsigned value from going below zero.
    next = forward ? (at + 1) % stops.size() : (at + stops.size() - 1) % stops.size();
  }
  SetFocusTo(stops[next]);
}

void TControlHost::FocusFirst() {
  for (TControl* c : TabList())
    if (c->TabStop && c->CanFocus()) {
      SetFocusTo(c);
      return;
    }
}

// The nearest control with ShowHint decides: if its text is empty there is no hint, and its
// parents are not asked.
TControl* TControlHost::HintControlFor(TControl* control) const {
  while (control && !control->ShowHint)
    control = control->FParent;
  return control && !control->Hint.empty() ? control : nullptr;
}

void TControlHost::HoverChangedForHint() {
  TControl* target = HintControlFor(FHover);
  if (target && target == FHintControl && (FHintShowing || FHintTimer)) return;
  // Read before CancelHint resets it: moving on from a control whose hint is up uses
  // HintShortPause instead of HintPause.
  const bool wasShowing = FHintShowing;
  CancelHint();
  FHintControl = target;
  if (target && !FCapture)
    FHintTimer = StartTimer(wasShowing ? HintShortPause : HintPause, [this] { ShowHintNow(); });
}

void TControlHost::ShowHintNow() {
  // Also zeroes the handle, so HoverChangedForHint doesn't take the elapsed timer for a pending
  // one.
  StopTimer(FHintTimer);
  if (!FHintControl || FHintControl != HintControlFor(FHover)) return;
  FHintShowing = true;
  if (OnShowHint) OnShowHint(FHintControl->Hint, FMouseX, FMouseY);
  FHideTimer = StartTimer(HintHidePause, [this] { CancelHint(); });
}

void TControlHost::CancelHint() {
  StopTimer(FHintTimer);
  StopTimer(FHideTimer);
  if (FHintShowing) {
    FHintShowing = false;
    if (OnHideHint) OnHideHint();
  }
}

// Each tick runs through Guarded and uses this host, so whoever keeps the handle must stop the
// timer before the host goes.
uintptr_t TControlHost::StartTimer(uint32_t intervalMs, std::function<void()> tick) {
  return FServices.Timers().Start(intervalMs, [this, tick = std::move(tick)] { Guarded(tick); });
}

// Zeroes the caller's handle, where 0 means no timer, so stopping twice does nothing.
void TControlHost::StopTimer(uintptr_t& handle) {
  if (handle) FServices.Timers().Stop(handle);
  handle = 0;
}

// ---- TTimer

void TTimer::SetEnabled(bool enabled) {
  if (enabled == Enabled()) return;
  if (enabled)
    FHandle = FHost.StartTimer(Interval, [this] {
      // OnTimer is looked up at each tick, so it may be set or replaced while the timer runs;
      // Interval is read only at the start.
      if (OnTimer) OnTimer();
    });
  else
    FHost.StopTimer(FHandle);
}

} // namespace od
