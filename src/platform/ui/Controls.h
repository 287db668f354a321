// The controls of a dialog: a tree of controls with bounds in their parent's coordinates, each
// painting in its own coordinates through a canvas clipped to itself; windowed controls lie
// above the windowless controls of the same parent. TControlHost is the tree's root, the
// client area of one window: it keeps the window's picture, the invalid rectangle, focus,
// mouse capture, hover and hints, and turns the window's input into calls on the controls.
// Nothing here touches the window system; DialogWindow connects a host to a real window.
#pragma once

#include "Application.h"
#include "Bitmap.h"
#include "Errors.h"
#include "Fonts.h"
#include "Input.h"
#include "PaintCanvas.h"
#include "SystemColors.h"
#include "Timers.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace od {

enum class TCursor { Default, HandPoint };

// What a dialog asks of the system beyond its window.
class TDialogServices {
public:
  virtual ~TDialogServices() = default;
  virtual TTimerService& Timers() = 0;
  // The modal error box: title, the message, an error icon and one OK button.
  virtual void ErrorBox(const std::string& title, const std::string& message) = 0;
  // Opens a web address in the user's browser; a failure is not reported.
  virtual void OpenWebAddress(const std::string& address) = 0;
  // Asks the application's message loop to end.
  virtual void Terminate() = 0;
};

class TControlHost;

// A windowed control paints the whole of its rectangle (it hides what lies under it).
class TControl {
public:
  TControl(TControl* parent, bool windowed);
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  TControl* Parent() const { return FParent; }
  // The children, bottom first.
  const std::vector<TControl*>& Controls() const { return FControls; }
  TControlHost* Host();
  const TControlHost* Host() const;
  bool Windowed() const { return FWindowed; }

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetBounds(int left, int top, int width, int height);
  TRect BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
  TRect ClientRect() const { return {0, 0, FWidth, FHeight}; }
  // Where the control's (0, 0) lies in the window.
  void WindowOrigin(int& x, int& y) const;

  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  // Visible, with every parent visible, up to a host.
  bool Showing() const;

  // The colour; while ParentColor holds it is the parent's.
  TColor Color() const;
  void SetColor(TColor color);
  bool ParentColor() const { return FParentColor; }
  // The font and its colour; while ParentFont holds they are the parent's.
  const TFont& Font() const;
  TColor FontColor() const;
  void SetFont(const TFont& font, TColor color);
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption);

  TCursor Cursor = TCursor::Default;
  std::string Hint;
  bool ShowHint = false;
  bool TabStop = false;
  int TabOrder = 0;
  std::function<void()> OnClick;

  // Marks the whole control, or a rectangle of it, to be painted before the window is shown next.
  void Invalidate();
  void InvalidateRect(const TRect& r);
  // Paints whatever of the window is invalid, now.
  void Update();
  void Repaint() {
    Invalidate();
    Update();
  }

  bool Focused() const;
  bool CanFocus() const;
  void SetFocus();
  // Mouse input goes to this control, wherever the pointer is, until released.
  void SetMouseCapture(bool capture);
  bool MouseCapture() const;

  virtual void Paint(TPaintCanvas& /*canvas*/) {}
  // Mouse input in the control's own coordinates. The base class keeps the click rule: a left
  // press on the control and its release over the control make a click.
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState /*shift*/, int /*x*/, int /*y*/) {}
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseEnter() {}
  virtual void MouseLeave() {}
  // Keys for the focused control; returns whether the key was used.
  virtual bool KeyDown(int32_t /*key*/, TShiftState /*shift*/) { return false; }
  virtual void KeyUp(int32_t /*key*/, TShiftState /*shift*/) {}
  // A character typed that no focused control takes (an accelerator); returns whether it was used.
  virtual bool DialogChar(char /*ch*/, TShiftState /*shift*/) { return false; }
  // The arrow keys reach the control when it has the focus, instead of moving the focus.
  virtual bool WantsArrows() const { return false; }
  virtual TCursor CursorAt(int /*x*/, int /*y*/) const { return Cursor; }
  virtual void FocusChanged(bool /*focused*/) {}
  virtual void EnabledChanged() { Invalidate(); }
  virtual void ColorChanged() { Invalidate(); }
  virtual void FontChanged() { Invalidate(); }
  virtual void CaptionChanged() { Invalidate(); }
  virtual void Resized() {}
  virtual void Click() {
    if (OnClick) OnClick();
  }

protected:
  virtual TControlHost* AsHost() { return nullptr; }
  bool FClicked = false; // a left press is waiting for its release

private:
  friend class TControlHost;
  // Tells the children that take a property from their parent (and theirs) that it changed.
  void NotifyInheritors(bool TControl::*inherits, void (TControl::*changed)());
  TControl* FParent = nullptr;
  std::vector<TControl*> FControls;
  bool FWindowed;
  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  bool FVisible = true, FEnabled = true;
  TColor FColor = clBtnFace;
  bool FParentColor = true;
  TFont FFont{"Tahoma", 0, 11};
  TColor FFontColor = clWindowText;
  bool FParentFont = true;
  std::string FCaption;
};

// The client area of a window and the root of its controls.
class TControlHost : public TControl {
public:
  TControlHost(int width, int height, TDialogServices& services);
  ~TControlHost() override;

  TDialogServices& Services() { return FServices; }
  // What the window shows.
  const TBitmap& Picture() const { return FPicture; }

  // The form's own painting, after the background has been filled with its colour.
  std::function<void(TPaintCanvas&)> OnPaint;
  void Paint(TPaintCanvas& canvas) override;

  void InvalidateWindow(const TRect& r);
  // Paints the invalid part of the window into the picture.
  void PaintPending();
  // The part of the picture painted since the last call (to be shown), and forgets it.
  TRect TakePainted();

  // Input in window coordinates. Errors that reach the top of a handler go to the error box.
  void InputMouseDown(TMouseButton button, TShiftState shift, int x, int y);
  void InputMouseMove(TShiftState shift, int x, int y);
  void InputMouseUp(TMouseButton button, TShiftState shift, int x, int y);
  void InputMouseLeave();
  void InputKeyDown(int32_t key, TShiftState shift);
  void InputKeyUp(int32_t key, TShiftState shift);
  void InputChar(char ch, TShiftState shift);

  // The first control of the tab order takes the focus.
  void FocusFirst();
  TControl* FocusedControl() const { return FFocus; }
  TControl* CaptureControl() const { return FCapture; }
  // The control under the pointer (disabled ones too), for hints.
  TControl* HoverControl() const { return FHover; }
  // The topmost showing control at a window point (disabled ones only when allowed).
  TControl* ControlAt(int x, int y, bool allowDisabled);
  // The pointer's shape at its last position.
  TCursor CurrentCursor();
  // Focus rectangles show once the keyboard has moved the focus.
  bool ShowFocusCues() const { return FFocusCues; }

  // Hints: shown after the pointer rests HintPause ms on a control with one (HintShortPause
  // when another hint was just showing), hidden after HintHidePause ms, on a press or a key.
  static constexpr uint32_t HintPause = 500, HintShortPause = 50, HintHidePause = 2500;
  std::function<void(const std::string& text, int x, int y)> OnShowHint; // pointer position
  std::function<void()> OnHideHint;
  bool HintShowing() const { return FHintShowing; }

  // A timer whose ticks run as guarded handlers.
  uintptr_t StartTimer(uint32_t intervalMs, std::function<void()> tick);
  void StopTimer(uintptr_t& handle);

  template <class F> void Guarded(F&& handler) {
    try {
      handler();
    } catch (const ECancelled&) {
      // Work stopped on purpose (the program is ending): nothing to report.
    } catch (const std::exception& e) {
      ReportError(e.what());
    }
  }

protected:
  TControlHost* AsHost() override { return this; }

private:
  friend class TControl;
  void ReportError(const std::string& message);
  void Forget(TControl* control);
  void SetFocusTo(TControl* control);
  void SetCapture(TControl* control);
  TControl* Target(int x, int y);
  void UpdateHover();
  void PaintControl(TControl& control, const TRect& clip, int originX, int originY);
  std::vector<TControl*> TabList();
  void SelectNext(bool forward);
  bool BroadcastDialogChar(TControl& control, char ch, TShiftState shift);
  TControl* HintControlFor(TControl* control) const;
  void HoverChangedForHint();
  void ShowHintNow();
  void CancelHint();

  TDialogServices& FServices;
  TBitmap FPicture;
  TRect FInvalid, FPainted;
  TControl* FFocus = nullptr;
  TControl* FCapture = nullptr;
  TControl* FHover = nullptr;
  TControl* FEntered = nullptr; // told that the pointer is over it
  uint32_t FButtons = 0;        // mouse buttons held, one bit each
  int FMouseX = 0, FMouseY = 0;
  bool FMouseInside = false;
  bool FFocusCues = false;
  TControl* FHintControl = nullptr;
  uintptr_t FHintTimer = 0, FHideTimer = 0;
  bool FHintShowing = false;
};

// A window timer as a component: OnTimer every Interval ms while enabled; enabling again
// restarts the interval.
class TTimer {
public:
  explicit TTimer(TControlHost& host) : FHost(host) {}
  ~TTimer() { SetEnabled(false); }
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  uint32_t Interval = 1000;
  std::function<void()> OnTimer;
  bool Enabled() const { return FHandle != 0; }
  void SetEnabled(bool enabled);

private:
  TControlHost& FHost;
  uintptr_t FHandle = 0;
};

} // namespace od
