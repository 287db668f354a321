// The standard controls of the dialogs: panel, shape, label, check box, flat speed button and
// image, drawn as the dialog's platform draws them.
#pragma once

#include "Controls.h"
#include "RichText.h" // TAlignment

#include <string>

namespace od {

enum class TBevelKind { None, Raised, Lowered };

// A windowed container filled with its colour, with an optional one-pixel bevel.
class TPanel : public TControl {
public:
  explicit TPanel(TControl* parent) : TControl(parent, true) {}
  TBevelKind Bevel = TBevelKind::None;
  void Paint(TPaintCanvas& canvas) override;
};

// A framed box: a one-pixel frame in the pen colour around a fill in the brush colour (a box one
// pixel high is a line).
class TShape : public TControl {
public:
  explicit TShape(TControl* parent) : TControl(parent, false) {}
  TColor PenColor() const { return FPen; }
  TColor BrushColor() const { return FBrush; }
  void SetPenColor(TColor color);
  void SetBrushColor(TColor color);
  void Paint(TPaintCanvas& canvas) override;

private:
  TColor FPen = clBlack, FBrush = clWhite;
};

// Text in a rectangle; disabled text is drawn raised, in the highlight colour one pixel right
// and down under the shadow colour.
class TLabel : public TControl {
public:
  explicit TLabel(TControl* parent) : TControl(parent, false) {}
  void SetTransparent(bool transparent);
  void SetWordWrap(bool wordWrap);
  void SetAlignment(TAlignment alignment);
  // Sizes the label to its text (the width stays when the text wraps).
  void SetAutoSize(bool autoSize);
  bool Transparent() const { return FTransparent; }
  void Paint(TPaintCanvas& canvas) override;
  void CaptionChanged() override;
  void FontChanged() override;

private:
  void AdjustSize();
  uint32_t TextFlags() const;
  bool FTransparent = false, FWordWrap = false, FAutoSize = false;
  TAlignment FAlignment = TAlignment::Left;
};

// A check box: a 13 x 13 box with its check mark and a caption. A click anywhere on it, or
// Space while it has the focus, toggles it; setting Checked runs OnClick when the state changes.
class TCheckBox : public TControl {
public:
  explicit TCheckBox(TControl* parent);
  bool Checked() const { return FChecked; }
  void SetChecked(bool checked);

  struct TLayout {
    TRect Box, Caption;
  };
  // Where the box and the caption lie; painting and the focus rectangle use it.
  TLayout Layout() const;

  void Paint(TPaintCanvas& canvas) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  bool KeyDown(int32_t key, TShiftState shift) override;
  void KeyUp(int32_t key, TShiftState shift) override;
  void FocusChanged(bool) override { Invalidate(); }
  void Click() override { SetChecked(!FChecked); }

private:
  void SetPushed(bool pushed);
  bool FChecked = false;
  bool FPushed = false; // shown pressed: the mouse holds it inside, or Space is down
  bool FSpaceDown = false;
};

// A flat button with a caption: no frame until the pointer is over it, then a raised frame, and
// a lowered one with the caption one pixel right and down while it is pressed.
class TSpeedButton : public TControl {
public:
  explicit TSpeedButton(TControl* parent) : TControl(parent, false) {}
  bool Transparent = true;
  void Paint(TPaintCanvas& canvas) override;
  void MouseEnter() override;
  void MouseLeave() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  bool Down() const { return FDown; }
  bool Hovered() const { return FHover; }

private:
  void SetDown(bool down);
  bool FHover = false, FDown = false;
};

// A picture shown at the control's top-left corner.
class TImage : public TControl {
public:
  explicit TImage(TControl* parent) : TControl(parent, false) {}
  TBitmap& Picture() { return FPicture; }
  // After drawing on the picture: it shows before the window is shown next.
  void PictureChanged() { Invalidate(); }
  void Paint(TPaintCanvas& canvas) override { canvas.Draw(0, 0, FPicture); }

private:
  TBitmap FPicture;
};

// Text in the platform's style for disabled controls (raised, in highlight under shadow),
// or in the given colour when enabled.
void DrawControlText(TPaintCanvas& canvas, const TRect& r, const std::string& text, uint32_t flags,
                     bool enabled, TColor color);

} // namespace od
