#include "Errors.h"
#include "ImageFiles.h"
#include "JPEGImage.h"
#include "ProjectFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace od;

namespace {

// Makes a JPEG with cjpeg from a picture of ours and decodes it with both decoders.
struct TDecoded {
  TBitmap Ours, Oracle;
  bool Grayscale = false;
};

TDecoded DecodeBoth(const odtest::TTempDir& dir, int w, int h,
                    const std::vector<std::string>& cjpegOptions,
                    const std::vector<std::string>& djpegOptions) {
  SavePPM(dir / "in.ppm", odtest::PatternPicture(w, h));
  std::vector<std::string> cjpeg{"/usr/bin/cjpeg"};
  cjpeg.insert(cjpeg.end(), cjpegOptions.begin(), cjpegOptions.end());
  cjpeg.insert(cjpeg.end(), {"-outfile", dir / "t.jpg", dir / "in.ppm"});
  EXPECT_EQ(odtest::RunProcess(cjpeg).ExitCode, 0);
  std::vector<std::string> djpeg{"/usr/bin/djpeg"};
  djpeg.insert(djpeg.end(), djpegOptions.begin(), djpegOptions.end());
  djpeg.insert(djpeg.end(), {"-outfile", dir / "oracle.pnm", dir / "t.jpg"});
  EXPECT_EQ(odtest::RunProcess(djpeg).ExitCode, 0);

  TDecoded d;
  std::string bytes = odtest::ReadFile(dir / "t.jpg");
  TJPEGImage jpeg;
  jpeg.LoadFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  d.Grayscale = jpeg.Grayscale();
  d.Ours.SetSize(jpeg.Width(), jpeg.Height());
  jpeg.Draw(d.Ours, 0, 0);
  d.Oracle = LoadPNM(dir / "oracle.pnm");
  return d;
}

} // namespace

TEST(TJPEGImage, DecodesLikeTheLibrarysOwnDecoder) {
  struct Case {
    const char* Name;
    int W, H;
    std::vector<std::string> Cjpeg, Djpeg;
    bool Gray;
  };
  const Case cases[] = {
      {"colour 4:2:0", 64, 48, {"-quality", "85"}, {}, false},
      {"progressive", 64, 48, {"-progressive"}, {}, false},
      {"odd size", 37, 23, {"-sample", "2x2"}, {}, false},
      {"greyscale", 41, 29, {"-grayscale"}, {"-colors", "236", "-onepass", "-dither", "fs"}, true},
  };
  for (const Case& c : cases) {
    odtest::TTempDir dir;
    TDecoded d = DecodeBoth(dir, c.W, c.H, c.Cjpeg, c.Djpeg);
    EXPECT_EQ(d.Grayscale, c.Gray) << c.Name;
    ASSERT_EQ(d.Ours.Width(), c.W) << c.Name;
    ASSERT_EQ(d.Ours.Height(), c.H) << c.Name;
    EXPECT_TRUE(d.Ours == d.Oracle) << c.Name;
  }
}

TEST(TJPEGImage, HeaderIsCheckedWhenTheDataArrives) {
  TJPEGImage jpeg;
  const uint8_t garbage[] = {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3};
  try {
    jpeg.LoadFromBytes(garbage, sizeof garbage);
    FAIL() << "no error";
  } catch (const EJPEGError& e) {
    EXPECT_EQ(std::string(e.what()), "JPEG error #" + std::to_string(e.MessageCode));
    EXPECT_GT(e.MessageCode, 0);
  }
  jpeg.LoadFromBytes(nullptr, 0);
  EXPECT_TRUE(jpeg.Empty());
  TBitmap untouched(2, 2);
  jpeg.Draw(untouched, 0, 0);
  EXPECT_EQ(untouched.Pixel(1, 1), WhitePixel);
}

TEST(TJPEGImage, CutDataStillDecodesWhatIsThere) {
  std::string bytes = EncodeJPEG(odtest::PatternPicture(64, 64), 90);
  bytes.resize(bytes.size() / 2);
  TJPEGImage jpeg;
  jpeg.LoadFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  TBitmap b(64, 64);
  EXPECT_NO_THROW(jpeg.Draw(b, 0, 0));
  // A complete decode, as a check wants it, fails on the same data: the saver's message,
  // with libjpeg's own words beside it.
  try {
    jpeg.DrawComplete(b);
    FAIL() << "no error";
  } catch (const EJPEGError& e) {
    EXPECT_EQ(std::string(e.what()), "JPEG error #" + std::to_string(e.MessageCode));
    EXPECT_EQ(e.LibraryText, "Premature end of JPEG file");
    // The library's own code is all there is: named, it is said as it is.
    EXPECT_STREQ(e.Named("The scene picture").what(), e.what());
  }
}

TEST(TJPEGImage, ACompleteDecodeGivesThePictureAndKnowsItsColourSpace) {
  odtest::TTempDir dir;
  const std::string bytes = EncodeJPEG(odtest::PatternPicture(40, 30), 90);
  TJPEGImage jpeg;
  jpeg.LoadFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(jpeg.ColorSpace(), TJPEGColorSpace::YCbCr);
  TBitmap drawn(40, 30), complete(40, 30);
  jpeg.Draw(drawn, 0, 0);
  EXPECT_TRUE(jpeg.DrawComplete(complete).empty());
  EXPECT_TRUE(complete == drawn);
  // Without its end marker the picture is complete all the same: a warning, no failure.
  const std::string noEnd = bytes.substr(0, bytes.size() - 2);
  jpeg.LoadFromBytes(reinterpret_cast<const uint8_t*>(noEnd.data()), noEnd.size());
  EXPECT_EQ(jpeg.DrawComplete(complete), std::vector<std::string>{"Premature end of JPEG file"});
  EXPECT_TRUE(complete == drawn);
  for (const auto& [option, space] :
       {std::pair{"-rgb", TJPEGColorSpace::RGB}, {"-grayscale", TJPEGColorSpace::Grayscale}}) {
    SavePPM(dir / "in.ppm", odtest::PatternPicture(16, 16));
    ASSERT_EQ(
        odtest::RunProcess({"/usr/bin/cjpeg", option, "-outfile", dir / "t.jpg", dir / "in.ppm"})
            .ExitCode,
        0);
    const std::string made = odtest::ReadFile(dir / "t.jpg");
    jpeg.LoadFromBytes(reinterpret_cast<const uint8_t*>(made.data()), made.size());
    EXPECT_EQ(jpeg.ColorSpace(), space) << option;
  }
  // A progressive picture cut between its scans lacks detail everywhere: not complete.
  SavePPM(dir / "in.ppm", odtest::PatternPicture(64, 64));
  ASSERT_EQ(odtest::RunProcess(
                {"/usr/bin/cjpeg", "-progressive", "-outfile", dir / "p.jpg", dir / "in.ppm"})
                .ExitCode,
            0);
  const std::string progressive = odtest::ReadFile(dir / "p.jpg");
  const std::string cut = progressive.substr(0, progressive.size() * 7 / 10);
  jpeg.LoadFromBytes(reinterpret_cast<const uint8_t*>(cut.data()), cut.size());
  TBitmap partial(64, 64);
  try {
    jpeg.DrawComplete(partial);
    ADD_FAILURE() << "no error";
  } catch (const EJPEGError& e) {
    EXPECT_EQ(e.LibraryText, "Premature end of JPEG file");
  }
  // The text of a failure found in the header.
  const uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  try {
    jpeg.LoadFromBytes(png, sizeof png);
    FAIL() << "no error";
  } catch (const EJPEGError& e) {
    EXPECT_EQ(e.LibraryText, "Not a JPEG file: starts with 0x89 0x50");
  }
}

namespace {

// A progressive picture made by cjpeg with its second scan (the first of the AC
// coefficients of one component) repeated: each copy is one more small scan that the decoder
// walks the whole picture for (libjpeg warns of the odd progression and goes on).
std::string WithRepeatedScan(const odtest::TTempDir& dir, int w, int h, int copies) {
  SavePPM(dir / "in.ppm", odtest::PatternPicture(w, h));
  auto r = odtest::RunProcess(
      {"/usr/bin/cjpeg", "-progressive", "-outfile", dir / "t.jpg", dir / "in.ppm"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  const std::string bytes = odtest::ReadFile(dir / "t.jpg");
  const std::size_t first = bytes.find("\xFF\xDA");
  const std::size_t start = bytes.find("\xFF\xDA", first + 2);
  EXPECT_NE(start, std::string::npos);
  // The scan ends at the next marker: 0xFF followed by neither a stuffed 0 nor a restart.
  std::size_t end =
      start + 2 +
      (static_cast<uint8_t>(bytes[start + 2]) << 8 | static_cast<uint8_t>(bytes[start + 3]));
  while (end + 1 < bytes.size()) {
    const auto next = static_cast<uint8_t>(bytes[end + 1]);
    if (static_cast<uint8_t>(bytes[end]) == 0xFF && next != 0 && (next < 0xD0 || next > 0xD7))
      break;
    ++end;
  }
  std::string out = bytes.substr(0, end);
  for (int i = 0; i < copies; ++i)
    out += bytes.substr(start, end - start);
  return out + bytes.substr(end);
}

} // namespace

// Every scan walks the whole picture: a progressive picture of hundreds of scans is refused as
// it is read, with the reason; one of a few dozen more still decodes.
TEST(TJPEGImage, APictureOfTooManyScansIsRefused) {
  odtest::TTempDir dir;
  const struct {
    int Copies;
    bool Refused;
  } cases[] = {{0, false}, {40, false}, {600, true}};
  for (const auto& c : cases) {
    const std::string bytes = WithRepeatedScan(dir, 32, 24, c.Copies);
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    TBitmap picture(jpeg.Width(), jpeg.Height());
    try {
      jpeg.DrawComplete(picture);
      EXPECT_FALSE(c.Refused) << c.Copies;
    } catch (const EJPEGError& e) {
      EXPECT_TRUE(c.Refused) << c.Copies << ": " << e.what() << " " << e.LibraryText;
      EXPECT_EQ(e.MessageCode, TooManyScansCode);
      EXPECT_EQ(e.LibraryText, "Too many scans: more than 500 in a picture of 32 x 24 pixels");
      // Said in words once the picture is named, as the saver and odpack say it.
      EXPECT_STREQ(e.Named("The scene picture").what(),
                   "The scene picture has more than 500 scans and is refused");
    }
  }
}
