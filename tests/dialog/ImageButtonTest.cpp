// The image button: its faces, shadow, painting table, caption and mouse states.
#include "ImageButton.h"
#include "BitmapTint.h"
#include "DialogArt.h"
#include "FakeDialogServices.h"

#include <gtest/gtest.h>

using namespace od;

namespace {

constexpr uint32_t Key = 0x00FF00FF;

class MyButton2Test : public ::testing::Test {
protected:
  MyButton2Test() {
    Button.SetBounds(10, 10, 75, 24);
    Button.SetIntensity(50);
    Button.SetHoverColor(clBtnHighlight);
    Button.SetHoverIntensity(60);
    Button.SetCaption("OK");
    Button.OnClick = [this] { ++Clicks; };
  }
  odtest::TFakeDialogServices Services;
  TControlHost Host{200, 100, Services};
  TImageButton Button{&Host};
  int Clicks = 0;
};

// channel - limit(lowered), for the three channels of a pixel word.
uint32_t Lowered(uint32_t p, int r, int g, int b) {
  auto ch = [](uint32_t v, int by) {
    return static_cast<uint32_t>(std::max<int>(0, static_cast<int>(v) - by));
  };
  return ch(p >> 16 & 0xFF, r) << 16 | ch(p >> 8 & 0xFF, g) << 8 | ch(p & 0xFF, b);
}

} // namespace

TEST_F(MyButton2Test, FacesOfTheDialogsButton) {
  const TBitmap picture = ArtPicture(ButtonFaceArt);
  ASSERT_EQ(picture.Width(), 73);
  ASSERT_EQ(picture.Height(), 22);
  Button.SetImage(picture);
  EXPECT_EQ(Button.Width(), 75);
  EXPECT_EQ(Button.Height(), 24);
  const TBitmap& normal = Button.NormalFace();
  const TBitmap& hover = Button.HoverFace();
  const TBitmap& pressed = Button.PressedFace();
  for (const TBitmap* face : {&normal, &hover, &pressed}) {
    ASSERT_EQ(face->Width(), 75);
    ASSERT_EQ(face->Height(), 24);
  }
  auto onPicture = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < 73 && y < 22 && picture.Pixel(x, y) != Key;
  };
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 75; ++x) {
      if (onPicture(x, y)) {
        // On a button-face dialog at 50 %: lowered by 9, 11 and 19; the white hover tint changes
        // nothing.
        ASSERT_EQ(normal.Pixel(x, y), Lowered(picture.Pixel(x, y), 9, 11, 19)) << x << "," << y;
        ASSERT_EQ(hover.Pixel(x, y), picture.Pixel(x, y)) << x << "," << y;
      } else {
        // Around the shape: the shadow one and two pixels right and down, key colour elsewhere.
        const bool shadow = onPicture(x - 1, y - 1) || onPicture(x - 2, y - 2);
        ASSERT_EQ(normal.Pixel(x, y) != Key, shadow) << x << "," << y;
        ASSERT_EQ(hover.Pixel(x, y), normal.Pixel(x, y)) << x << "," << y;
      }
      // Pressed: the picture unchanged, one pixel right and down, with nothing around it.
      ASSERT_EQ(pressed.Pixel(x, y), onPicture(x - 1, y - 1) ? picture.Pixel(x - 1, y - 1) : Key)
          << x << "," << y;
    }
}

TEST(AddShadow, TwoLayersDarkerNextToTheButton) {
  // A 6 x 4 grey shape whose bottom-left pixel is the key, on a face of 8 x 6.
  TBitmap face(8, 6);
  face.Fill(Key);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      if (!(x == 0 && y == 3)) face.SetPixel(x, y, 0x00808080);
  AddShadow(clBtnFace, RGB(0, 0, 0), face, 2);
  const uint32_t near = ColorToPixel(RGB(142, 140, 130)), far = ColorToPixel(RGB(189, 187, 173));
  struct Case {
    int X, Y;
    uint32_t Expected;
  };
  for (Case c : {Case{3, 2, 0x00808080}, Case{6, 1, near}, Case{6, 4, near}, Case{7, 4, far},
                 Case{6, 5, far}, Case{7, 1, Key}, Case{0, 5, Key}, Case{1, 4, Key},
                 Case{2, 5, Key}, Case{0, 3, Key}})
    EXPECT_EQ(face.Pixel(c.X, c.Y), c.Expected) << c.X << "," << c.Y;
  // A shape whose centre pixel is the key colour: the mask is not filled and the shadow is black.
  TBitmap ring(8, 6);
  ring.Fill(Key);
  for (int x = 0; x < 6; ++x)
    ring.SetPixel(x, 0, 0x00808080);
  AddShadow(clBtnFace, RGB(0, 0, 0), ring, 2);
  EXPECT_EQ(ring.Pixel(6, 1), 0u);
  EXPECT_EQ(ring.Pixel(7, 2), 0u);
}

TEST_F(MyButton2Test, PaintingTable) {
  TImageButton empty(&Host);
  EXPECT_EQ(empty.Look().Face, nullptr); // no picture: nothing is drawn
  Button.SetImage(ArtPicture(ButtonFaceArt));
  struct Case {
    bool Enabled, Hover, Pressed, Down, Shadow;
    char Face; // Normal, Hover or Pressed
    int At, Caption;
    bool Grey;
  };
  const Case cases[] = {
      {false, true, false, true, true, 'N', 0, 0, true},  // disabled, whatever Down says
      {true, true, true, false, true, 'P', 0, 1, false},  // held on the button
      {true, false, false, true, true, 'P', 0, 1, false}, // Down without the mouse
      {true, true, false, false, true, 'H', 0, 0, false},
      {true, false, true, false, true, 'N', 0, 0, false}, // held, but the pointer is off
      {true, false, false, false, true, 'N', 0, 0, false},
      {true, false, false, false, false, 'N', 2, 0, false},
  };
  for (const Case& c : cases) {
    const int row = static_cast<int>(&c - cases);
    Host.InputMouseMove(0, 150, 80);
    Button.SetEnabled(c.Enabled);
    Button.SetDown(c.Down);
    Button.SetShadow(c.Shadow);
    if (c.Pressed || c.Hover) Host.InputMouseMove(0, 20, 20);
    if (c.Pressed) Host.InputMouseDown(TMouseButton::Left, ssLeft, 20, 20);
    if (c.Pressed && !c.Hover) Host.InputMouseMove(ssLeft, 150, 80);
    const TImageButton::TLook look = Button.Look();
    const TBitmap* face = c.Face == 'N'   ? &Button.NormalFace()
                          : c.Face == 'H' ? &Button.HoverFace()
                                          : &Button.PressedFace();
    EXPECT_EQ(look.Face, face) << row;
    EXPECT_EQ(look.X, c.At) << row;
    EXPECT_EQ(look.Y, c.At) << row;
    EXPECT_EQ(look.CaptionX, c.Caption) << row;
    EXPECT_EQ(look.CaptionY, c.Caption) << row;
    EXPECT_EQ(look.GreyCaption, c.Grey) << row;
    Host.InputMouseUp(TMouseButton::Left, 0, 150, 80);
  }
  EXPECT_EQ(Clicks, 0);
}

TEST_F(MyButton2Test, CaptionWithAnAcceleratorIsCentredByItsTextAndUnderlined) {
  Button.SetImage(ArtPicture(ButtonFaceArt));
  auto captionPixels = [&](const std::string& caption) {
    Button.SetCaption(caption);
    Host.PaintPending();
    TBitmap out(75, 24);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 75; ++x)
        out.SetPixel(x, y, Host.Picture().Pixel(10 + x, 10 + y));
    return out;
  };
  const TBitmap plain = captionPixels("OK"), accel = captionPixels("&OK");
  const TFont font = Button.Font();
  const int left = (75 - TextWidth(font, "OK")) / 2, top = (24 - TextHeight(font)) / 2;
  int under = 0, moved = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 75; ++x) {
      if (plain.Pixel(x, y) == accel.Pixel(x, y)) continue;
      // Only the underline of the O differs: below the letters, under the O.
      if (y > top + TextHeight(font) / 2 && x >= left && x < left + TextWidth(font, "O"))
        ++under;
      else
        ++moved;
    }
  EXPECT_GT(under, 3);
  EXPECT_EQ(moved, 0);
  // The caption text is dark on the face: ANDed, it leaves the face's pixels darker only.
  int darker = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 75; ++x)
      darker += plain.Pixel(x, y) != Button.NormalFace().Pixel(x, y) &&
                Button.NormalFace().Pixel(x, y) != Key;
  EXPECT_GT(darker, 20);
  // The dialog character O clicks the button, in either case; others pass on.
  Host.InputChar('x', 0);
  EXPECT_EQ(Clicks, 0);
  Host.InputChar('o', 0);
  EXPECT_EQ(Clicks, 1);
  Button.SetEnabled(false);
  Host.InputChar('O', 0);
  EXPECT_EQ(Clicks, 1);
}

TEST_F(MyButton2Test, MouseStatesAndTheClickRule) {
  Button.SetImage(ArtPicture(ButtonFaceArt));
  Host.InputMouseMove(0, 20, 20);
  EXPECT_TRUE(Button.Hovered());
  EXPECT_EQ(Button.Look().Face, &Button.HoverFace());
  Host.InputMouseDown(TMouseButton::Left, ssLeft, 20, 20);
  EXPECT_EQ(Button.Look().Face, &Button.PressedFace());
  Host.InputMouseMove(ssLeft, 150, 80); // off the button, still held
  EXPECT_FALSE(Button.Hovered());
  EXPECT_EQ(Button.Look().Face, &Button.NormalFace());
  Host.InputMouseMove(ssLeft, 21, 21); // back: pressed again
  EXPECT_EQ(Button.Look().Face, &Button.PressedFace());
  Host.InputMouseMove(ssLeft, 150, 80);
  Host.InputMouseUp(TMouseButton::Left, 0, 150, 80);
  EXPECT_EQ(Clicks, 0);
  EXPECT_FALSE(Button.Pressed());
  EXPECT_EQ(Button.Look().Face, &Button.NormalFace());
  Host.InputMouseMove(0, 20, 20);
  Host.InputMouseDown(TMouseButton::Left, ssLeft, 20, 20);
  Host.InputMouseUp(TMouseButton::Left, 0, 20, 20);
  EXPECT_EQ(Clicks, 1);
  EXPECT_EQ(Button.Look().Face, &Button.HoverFace());
  // The face is drawn with its key colour left out: the stripes of the parent show around it.
  Host.PaintPending();
  EXPECT_EQ(Host.Picture().Pixel(10, 10 + 23), ColorPixel(clBtnFace));
}
