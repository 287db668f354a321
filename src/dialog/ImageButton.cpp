#include "ImageButton.h"

#include "BitmapTint.h"

#include <cctype>

namespace od {

void AddShadow(TColor shadowColor, TColor shadowBackColor, TBitmap& face, int depth) {
  if (face.Empty()) return;
  TBitmap work = face;
  // The mask: the face's key colour white, everything else black.
  const uint32_t key = face.Pixel(0, face.Height() - 1);
  TBitmap mask(face.Width(), face.Height());
  for (int y = 0; y < face.Height(); ++y)
    for (int x = 0; x < face.Width(); ++x)
      mask.SetPixel(x, y, face.Pixel(x, y) == key ? WhitePixel : 0);
  TPaintCanvas maskCanvas(mask), workCanvas(work);
  for (int b = depth; b >= 1; --b) {
    const int32_t percent = ((b - 1) * 40) / depth + 60;
    maskCanvas.BrushColor = BlendColors(shadowColor, shadowBackColor, percent);
    maskCanvas.FloodFill(mask.Width() / 2, mask.Height() / 2,
                         PixelToColor(mask.Pixel(0, mask.Height() - 1)));
    workCanvas.DrawTransparent(b, b, mask);
  }
  workCanvas.DrawTransparent(0, 0, face);
  TPaintCanvas(face).DrawTransparent(0, 0, work);
}

TImageButton::TImageButton(TControl* parent) : TControl(parent, false) {}

void TImageButton::SetImage(const TBitmap& picture) {
  SetBounds(Left(), Top(), picture.Width() + 2, picture.Height() + 2);
  FImage = picture;
  RebuildFaces();
  Invalidate();
}

void TImageButton::MakeFace(TBitmap& face, const TRect& stretch, TColor tint, int32_t intensity,
                            bool shadow) {
  const uint32_t key = FSource.Pixel(0, FSource.Height() - 1);
  face.SetSize(FSource.Width() + 2, FSource.Height() + 2);
  face.Fill(key);
  TPaintCanvas(face).StretchDraw(stretch, FSource);
  TintBitmap(face, tint, intensity);
  if (shadow) AddShadow(FShadowColor, FShadowBackColor, face, 2);
}

void TImageButton::RebuildFaces() {
  if (FImage.Empty()) return;
  const int w = Width(), h = Height();
  FSource = FImage;
  MakeFace(FNormalFace, {0, 0, w - 2, h - 2}, Color(), FIntensity, FShadow);
  MakeFace(FHoverFace, {0, 0, w - 2, h - 2}, FHoverColor, FHoverIntensity, true);
  MakeFace(FPressedFace, {1, 1, w - 1, h - 1}, FHoverColor, FHoverIntensity, false);
  SetBounds(Left(), Top(), FNormalFace.Width(), FNormalFace.Height());
}

void TImageButton::SetDown(bool down) {
  FDown = down;
  Invalidate();
}

void TImageButton::SetShowCaption(bool show) {
  FShowCaption = show;
  Invalidate();
}

void TImageButton::SetShadow(bool shadow) {
  Restyle(FShadow, shadow);
}

void TImageButton::SetShadowColor(TColor color) {
  Restyle(FShadowColor, color);
}

void TImageButton::SetShadowBackColor(TColor color) {
  Restyle(FShadowBackColor, color);
}

void TImageButton::SetIntensity(int32_t intensity) {
  Restyle(FIntensity, intensity);
}

void TImageButton::SetHoverColor(TColor color) {
  FHoverColor = color;
  RebuildFaces();
  Repaint();
}

void TImageButton::SetHoverIntensity(int32_t intensity) {
  Restyle(FHoverIntensity, intensity);
}

void TImageButton::ColorChanged() {
  RebuildFaces();
  Invalidate();
}

TImageButton::TLook TImageButton::Look() const {
  TLook look;
  if (FImage.Empty()) return look;
  if (!Enabled()) {
    look.Face = &FNormalFace;
    look.GreyCaption = true;
  } else if ((FHover && FPressed) || FDown) {
    look.Face = &FPressedFace;
    look.CaptionX = look.CaptionY = 1;
  } else if (FHover) {
    look.Face = &FHoverFace;
  } else {
    look.Face = &FNormalFace;
    if (!FShadow) look.X = look.Y = 2;
  }
  return look;
}

void TImageButton::Paint(TPaintCanvas& canvas) {
  const TLook look = Look();
  if (!look.Face) return;
  canvas.DrawTransparent(look.X, look.Y, *look.Face);
  if (FShowCaption) DrawCaption(canvas, look.CaptionX, look.CaptionY);
}

void TImageButton::DrawCaption(TPaintCanvas& canvas, int dx, int dy) {
  std::string shown = Caption();
  for (std::size_t at; (at = shown.find('&')) != std::string::npos;)
    shown.erase(at, 1);
  TBitmap text(TextWidth(Font(), shown), TextHeight(Font())); // white
  TPaintCanvas textCanvas(text);
  textCanvas.Font = Font();
  textCanvas.FontColor = Enabled() ? FontColor() : RGB(128, 128, 128);
  textCanvas.DrawText({0, 0, text.Width(), text.Height()}, Caption(), dtLeft);
  canvas.AndDraw(dx + (Width() - text.Width()) / 2, dy + (Height() - text.Height()) / 2, text);
}

void TImageButton::MouseEnter() {
  if (FHover) return;
  FHover = true;
  if (!Enabled()) return;
  if (FPressed)
    Invalidate();
  else
    Repaint(); // the hover face covers the normal face exactly
}

void TImageButton::MouseLeave() {
  if (!FHover) return;
  FHover = false;
  if (!Enabled()) return;
  if (FPressed || !FShadow)
    Invalidate(); // without a shadow the normal face lies elsewhere
  else
    Repaint();
}

void TImageButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  FHover = true;
  if (button == TMouseButton::Left && !FPressed) {
    FPressed = true;
    Invalidate();
  }
  TControl::MouseDown(button, shift, x, y);
}

void TImageButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::Left && FPressed) {
    FPressed = false;
    Invalidate();
  }
  TControl::MouseUp(button, shift, x, y);
}

bool TImageButton::DialogChar(char ch, TShiftState) {
  const char accelerator = AcceleratorOf(Caption());
  if (!accelerator || std::toupper(static_cast<unsigned char>(accelerator)) !=
                          std::toupper(static_cast<unsigned char>(ch)))
    return false;
  if (!Enabled() || !Showing()) return false;
  Click();
  return true;
}

} // namespace od
