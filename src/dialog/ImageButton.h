// The image button: a push button drawn from a picture, tinted into a normal, a hover and a
// pressed face, the first two with a soft drop shadow, and the caption printed on the face. It
// has no window of its own and never takes the focus; it answers the mouse and its caption's
// accelerator.
#pragma once

#include "Controls.h"

#include <cstdint>
#include <string>

namespace od {

// Gives Face a shadow of Depth layers: the shape of Face's non-key pixels, filled with blends
// of the two colours, laid under Face at (b, b) for b = Depth down to 1.
void AddShadow(TColor shadowColor, TColor shadowBackColor, TBitmap& face, int depth);

class TImageButton : public TControl {
public:
  explicit TImageButton(TControl* parent);

  const TBitmap& Image() const { return FImage; }
  // Sizes the control to the picture + 2 each way, then takes the picture and rebuilds the faces.
  void SetImage(const TBitmap& picture);
  bool Down() const { return FDown; }
  void SetDown(bool down);
  bool ShowCaption() const { return FShowCaption; }
  void SetShowCaption(bool show);
  bool Shadow() const { return FShadow; }
  void SetShadow(bool shadow);
  void SetShadowColor(TColor color);
  void SetShadowBackColor(TColor color);
  void SetIntensity(int32_t intensity);
  void SetHoverColor(TColor color);
  void SetHoverIntensity(int32_t intensity);

  const TBitmap& NormalFace() const { return FNormalFace; }
  const TBitmap& HoverFace() const { return FHoverFace; }
  const TBitmap& PressedFace() const { return FPressedFace; }
  bool Hovered() const { return FHover; }
  bool Pressed() const { return FPressed; }

  // What a paint shows: the face, where, and the caption's offset; no face without a picture.
  struct TLook {
    const TBitmap* Face = nullptr;
    int X = 0, Y = 0;
    int CaptionX = 0, CaptionY = 0;
    bool GreyCaption = false;
  };
  TLook Look() const;

  void Paint(TPaintCanvas& canvas) override;
  void MouseEnter() override;
  void MouseLeave() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  bool DialogChar(char ch, TShiftState shift) override;
  void ColorChanged() override;

private:
  void RebuildFaces();
  // Stores a property that the faces depend on, rebuilds them and invalidates the control.
  template <class T> void Restyle(T& field, T value) {
    field = value;
    RebuildFaces();
    Invalidate();
  }
  void MakeFace(TBitmap& face, const TRect& stretch, TColor tint, int32_t intensity, bool shadow);
  void DrawCaption(TPaintCanvas& canvas, int dx, int dy);
  TBitmap FImage, FSource, FNormalFace, FHoverFace, FPressedFace;
  bool FDown = false, FShowCaption = true, FShadow = true;
  TColor FShadowColor = clBtnFace, FShadowBackColor = clBlack, FHoverColor = clBtnHighlight;
  int32_t FIntensity = 60, FHoverIntensity = 60;
  bool FHover = false, FPressed = false;
};

} // namespace od
