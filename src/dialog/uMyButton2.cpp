/*
 * Prepares three tinted copies of a button picture ahead of time, so that a paint only picks one
 * and prints the caption over it. Changes to the picture or to the colours go through
 * RebuildFaces, which runs MakeFace for each copy. Mouse events flip the hover and pressed flags
 * and ask for a new paint, and Look turns those flags into a face and its offsets.
 */
#include "uMyButton2.h"

#include "uGraphicUtil.h"

#include <cctype>

namespace od {

void AddShadow(TColor shadowColor, TColor shadowBackColor, TBitmap& face, int depth) {
  if (face.Empty()) return;
  TBitmap work = face;
  // The mask: the face's key colour white, everything else black.
  const uint32_t key = face.Pixel(0, face.Height() - 1);
  TBitmap mask(face.Width(), face.Height());
  for (int y = 0; y < face.Height(); ++y)
    for (int x = 0; x < face.Width(); ++x) mask.SetPixel(x, y, face.Pixel(x, y) == key ? WhitePixel : 0);
  TPaintCanvas maskCanvas(mask), workCanvas(work);
  for (int b = depth; b >= 1; --b) {
    // With depth 2 the outer layer takes 80 percent of the shadow colour (40 / 2 + 60) and the
    // inner one 60; the outer goes first so that the inner covers it.
    const int32_t percent = ((b - 1) * 40) / depth + 60;
    maskCanvas.BrushColor = BlendColors(shadowColor, shadowBackColor, percent);
    maskCanvas.FloodFill(mask.Width() / 2, mask.Height() / 2, PixelToColor(mask.Pixel(0, mask.Height() - 1)));
    workCanvas.DrawTransparent(b, b, mask);
  }
  // The layers were painted over the copy of the face, so the face goes on top again.
  workCanvas.DrawTransparent(0, 0, face);
  TPaintCanvas(face).DrawTransparent(0, 0, work);
}

TMyButton2::TMyButton2(TControl* parent) : TControl(parent, false) {}

void TMyButton2::SetImage(const TBitmap& picture) {
  // The bounds come first because RebuildFaces derives the stretch area from Width and Height: a
  // 71 x 20 picture gives a 73 x 22 control, and the area is 71 x 20 again.
  SetBounds(Left(), Top(), picture.Width() + 2, picture.Height() + 2);
  FImage = picture;
  RebuildFaces();
  Invalidate();
}

void TMyButton2::MakeFace(TBitmap& face, const TRect& stretch, TColor tint, int32_t intensity, bool shadow) {
  const uint32_t key = FSource.Pixel(0, FSource.Height() - 1);
  face.SetSize(FSource.Width() + 2, FSource.Height() + 2);
  // The two spare pixels each way take the key colour, so the bottom-left pixel is still the key
  // when TintBitmap and AddShadow read it.
  face.Fill(key);
  TPaintCanvas(face).StretchDraw(stretch, FSource);
  // The tint comes before the shadow, which would otherwise be tinted too.
  TintBitmap(face, tint, intensity);
  if (shadow) AddShadow(FShadowColor, FShadowBackColor, face, 2);
}

void TMyButton2::RebuildFaces() {
  if (FImage.Empty()) return;
  const int w = Width(), h = Height();
  FSource = FImage;
  MakeFace(FNormalFace, {0, 0, w - 2, h - 2}, Color(), FIntensity, FShadow);
  MakeFace(FHoverFace, {0, 0, w - 2, h - 2}, FHoverColor, FHoverIntensity, true);
  MakeFace(FPressedFace, {1, 1, w - 1, h - 1}, FHoverColor, FHoverIntensity, false);
  SetBounds(Left(), Top(), FNormalFace.Width(), FNormalFace.Height());
}

void TMyButton2::SetDown(bool down) {
  FDown = down;
  Invalidate();
}

void TMyButton2::SetShowCaption(bool show) {
  FShowCaption = show;
  Invalidate();
}

void TMyButton2::SetShadow(bool shadow) { Restyle(FShadow, shadow); }

void TMyButton2::SetShadowColor(TColor color) { Restyle(FShadowColor, color); }

void TMyButton2::SetShadowBackColor(TColor color) { Restyle(FShadowBackColor, color); }

void TMyButton2::SetIntensity(int32_t intensity) { Restyle(FIntensity, intensity); }

void TMyButton2::SetHoverColor(TColor color) {
  FHoverColor = color;
  RebuildFaces();
  Repaint();
}

void TMyButton2::SetHoverIntensity(int32_t intensity) { Restyle(FHoverIntensity, intensity); }

void TMyButton2::ColorChanged() {
  RebuildFaces();
  Invalidate();
}

TMyButton2::TLook TMyButton2::Look() const {
  TLook look;
  if (FImage.Empty()) return look;
  if (!Enabled()) {
    look.Face = &FNormalFace;
    look.GreyCaption = true;
  } else if ((FHover && FPressed) || FDown) {
    // A press dragged off the button leaves this case until the pointer returns, since FPressed
    // counts only together with FHover; FDown is enough by itself.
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

void TMyButton2::Paint(TPaintCanvas& canvas) {
  const TLook look = Look();
  if (!look.Face) return;
  canvas.DrawTransparent(look.X, look.Y, *look.Face);
  if (FShowCaption) DrawCaption(canvas, look.CaptionX, look.CaptionY);
}

void TMyButton2::DrawCaption(TPaintCanvas& canvas, int dx, int dy) {
  // The size is measured without the ampersands, while DrawText gets the caption with them.
  std::string shown = Caption();
  for (std::size_t at; (at = shown.find('&')) != std::string::npos;) shown.erase(at, 1);
  TBitmap text(TextWidth(Font(), shown), TextHeight(Font())); // white
  TPaintCanvas textCanvas(text);
  textCanvas.Font = Font();
  textCanvas.FontColor = Enabled() ? FontColor() : RGB(128, 128, 128);
  textCanvas.DrawText({0, 0, text.Width(), text.Height()}, Caption(), dtLeft);
  // White leaves the face unchanged under AND, so only the letters show.
  canvas.AndDraw(dx + (Width() - text.Width()) / 2, dy + (Height() - text.Height()) / 2, text);
}

void TMyButton2::MouseEnter() {
  if (FHover) return;
  FHover = true;
  if (!Enabled()) return;
  if (FPressed) Invalidate();
  else Repaint(); // the hover face covers the normal face exactly
}

void TMyButton2::MouseLeave() {
  if (!FHover) return;
  FHover = false;
  if (!Enabled()) return;
  if (FPressed || !FShadow) Invalidate(); // without a shadow the normal face lies elsewhere
  else Repaint();
}

void TMyButton2::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  // A press means the pointer is here, even if no MouseEnter came before.
  FHover = true;
  if (button == TMouseButton::Left && !FPressed) {
    FPressed = true;
    Invalidate();
  }
  TControl::MouseDown(button, shift, x, y);
}

void TMyButton2::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::Left && FPressed) {
    FPressed = false;
    Invalidate();
  }
  TControl::MouseUp(button, shift, x, y);
}

bool TMyButton2::DialogChar(char ch, TShiftState) {
  const char accelerator = AcceleratorOf(Caption());
  // The casts keep toupper defined for characters above 127, which a signed char holds as negative
  // values.
  if (!accelerator || std::toupper(static_cast<unsigned char>(accelerator)) != std::toupper(static_cast<unsigned char>(ch)))
    return false;
  if (!Enabled() || !Showing()) return false;
  Click();
  return true;
}

} // namespace od
