// Pages made by LibreOffice, and a page written as Word writes its runs, against LibreOffice's
// own PDF of the same file: each line's ink is as tall as LibreOffice draws it, and bold where
// it is bold. The tools are the real ones (soffice --headless, pdftoppm); without them the
// tests are skipped.
#include "Convert.h"
#include "Fonts.h"
#include "ImageFiles.h"
#include "PageScript.h"
#include "RichText.h"
#include "TestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

struct TLanguage {
  const char* Name;
  const char* Heading; // UTF-8
  const char* Body;
  bool RightToLeft;
};

const TLanguage Languages[] = {
    {"Hebrew", "ברכות חמות", "יום הולדת שמח לך ולכל המשפחה", true},
    {"Arabic", "عيد ميلاد سعيد", "يا صديقي العزيز، كل عام وأنت بخير", true},
    {"Hindi", "जन्मदिन मुबारक", "जन्मदिन की हार्दिक शुभकामनाएँ", false},
    {"Thai", "สุขสันต์วันเกิด", "ขอให้มีความสุขมากๆ นะครับ", false},
    {"Chinese", "生日快乐", "祝你生日快乐，万事如意。", false},
    {"Japanese", "お誕生日", "お誕生日おめでとうございます。", false},
    {"Korean", "생일 축하", "생일 축하합니다, 친구야!", false},
};

// Points to pixels of the comparison: a screen 900 rows high draws a point as 4 pixels (96
// per inch, 3 times the page's 300 rows), and so does a PDF drawn at 288 per inch.
constexpr int ScreenRows = 900;
constexpr int PdfResolution = 288;

class OdpackWordProcessorTest : public ::testing::Test {
protected:
  void SetUp() override {
    Soffice = odtest::FindProgram("soffice");
    Pdftoppm = odtest::FindProgram("pdftoppm");
    if (Soffice.empty() || Pdftoppm.empty())
      GTEST_SKIP() << "LibreOffice or pdftoppm is not installed (scripts/setup-deps installs "
                      "libreoffice-writer-nogui and poppler-utils)";
  }

  // Converts files with LibreOffice in a profile of its own (its first start is slow).
  void Convert(const std::vector<std::string>& files, const std::string& to,
               const std::string& filter = "") {
    std::vector<std::string> argv = {Soffice, "-env:UserInstallation=file://" + Dir / "profile",
                                     "--headless", "--norestore"};
    if (!filter.empty()) argv.push_back("--infilter=" + filter);
    argv.insert(argv.end(), {"--convert-to", to, "--outdir", Dir.Path()});
    argv.insert(argv.end(), files.begin(), files.end());
    const odtest::TProcessResult r = odtest::RunProcess(argv, {{"HOME", Dir.Path()}}, 600);
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  }

  // The heights of the bands of ink of a PDF's first page, drawn at PdfResolution: rows of
  // ink apart by less than a few points (marks above their letters) are one band.
  std::vector<int> PdfLineHeights(const std::string& pdf) {
    const odtest::TProcessResult r =
        odtest::RunProcess({Pdftoppm, "-r", std::to_string(PdfResolution), "-gray", "-f", "1", "-l",
                            "1", "-singlefile", pdf, Dir / "pdf"},
                           {}, 300);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    const od::TBitmap page = od::LoadPNM(Dir / "pdf.pgm");
    std::vector<int> heights;
    int top = -1, last = -1;
    for (int y = 0; y < page.Height(); ++y) {
      bool ink = false;
      for (int x = 0; x < page.Width() && !ink; ++x)
        ink = (page.Pixel(x, y) & 0xFF) < 128;
      if (!ink) continue;
      if (top >= 0 && y - last > 16) {
        heights.push_back(last - top + 1);
        top = -1;
      }
      if (top < 0) top = y;
      last = y;
    }
    if (top >= 0) heights.push_back(last - top + 1);
    return heights;
  }

  // Each line of text of an RTF page read as the saver reads it, with the height of its ink
  // on a screen of ScreenRows, compared with the bands of LibreOffice's PDF of the same file.
  void ExpectLinesAsLibreOfficeDrawsThem(const std::string& rtf, const std::string& pdf,
                                         const std::vector<std::string>& names) {
    std::vector<od::TRichTextLine> lines;
    for (od::TRichTextLine& line : od::ReadRichText(odtest::ReadFile(rtf), 1 << 20))
      if (line.Text.find_first_not_of(U" ") != std::u32string::npos)
        lines.push_back(std::move(line));
    const std::vector<int> bands = PdfLineHeights(pdf);
    ASSERT_EQ(lines.size(), names.size());
    ASSERT_EQ(bands.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(names[i] + ": " + od::Utf8FromUnicode(lines[i].Text));
      const od::TFont font{lines[i].FontName, lines[i].Style, lines[i].Height * ScreenRows / 300,
                           lines[i].Language};
      const od::TLineInk ink = od::LineInk(font, lines[i].Text, {lines[i].RightToLeft, true});
      ASSERT_FALSE(ink.Empty);
      const int ours = static_cast<int>(ink.Bottom - ink.Top);
      EXPECT_LE(std::abs(ours - bands[i]), bands[i] / 10)
          << "ours " << ours << " rows, LibreOffice's " << bands[i] << " (" << font.Name << ", "
          << lines[i].Height << " px)";
      const bool heading = i % 2 == 0;
      EXPECT_EQ((lines[i].Style & od::fsBold) != 0, heading);
    }
  }

  std::string Soffice, Pdftoppm;
  odtest::TTempDir Dir;
};

} // namespace

// A heading (the largest size of HTML, bold) and a line of body text in each language, as
// LibreOffice writes them to RTF from its own document.
TEST_F(OdpackWordProcessorTest, LibreOfficePagesShowTheirSizesAndWeights) {
  std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>\n";
  std::vector<std::string> names;
  for (const TLanguage& l : Languages) {
    const std::string p = l.RightToLeft ? "<p dir=\"rtl\">" : "<p>";
    html += p + "<font size=7><b>" + l.Heading + "</b></font></p>\n" + p + l.Body + "</p>\n";
    names.push_back(std::string(l.Name) + " heading");
    names.push_back(std::string(l.Name) + " body");
  }
  odtest::WriteFile(Dir / "page.html", html + "</body></html>\n");
  Convert({Dir / "page.html"}, "odt", "HTML (StarWriter)");
  Convert({Dir / "page.odt"}, "rtf");
  // LibreOffice's PDF of the RTF file, read back by LibreOffice.
  Convert({Dir / "page.rtf"}, "pdf");
  ExpectLinesAsLibreOfficeDrawsThem(Dir / "page.rtf", Dir / "page.pdf", names);
}

// The same as Word writes its runs: each with its complex-script properties after \rtlch, its
// Latin ones after \ltrch, and \hich, \dbch and \loch naming the fonts of each kind of
// character.
TEST_F(OdpackWordProcessorTest, WordStyleRunsShowTheirSizesAndWeights) {
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0\\adeff1\\stshfdbch2\\deflang1033"
                    "{\\fonttbl{\\f0\\froman\\fcharset0 Liberation Serif;}{\\f1\\fswiss\\fcharset0 "
                    "Noto Sans;}{\\f2\\fnil\\fcharset0 WenQuanYi Micro Hei;}}\n";
  std::vector<std::string> names;
  auto escaped = [](const char* utf8) {
    std::string out;
    for (const char32_t c : od::UnicodeFromUtf8(utf8))
      out += c < 0x80 ? std::string(1, static_cast<char>(c))
                      : "\\u" +
                            std::to_string(c >= 0x8000 ? static_cast<int>(c) - 65536
                                                       : static_cast<int>(c)) +
                            "?";
    return out;
  };
  for (const TLanguage& l : Languages) {
    const std::string direction = l.RightToLeft ? "\\rtlpar\\qr" : "\\ltrpar\\ql";
    rtf += "\\pard\\plain " + direction +
           "\\sa200 {\\rtlch\\fcs1 \\ab\\af1\\afs72 \\ltrch\\fcs0 \\b\\f0\\fs72 "
           "\\hich\\af0\\dbch\\af2\\loch\\f0 " +
           escaped(l.Heading) + "}\\par\n\\pard\\plain " + direction +
           "\\sa200 {\\rtlch\\fcs1 \\af1\\afs24 \\ltrch\\fcs0 \\f0\\fs24 "
           "\\hich\\af0\\dbch\\af2\\loch\\f0 " +
           escaped(l.Body) + "}\\par\n";
    names.push_back(std::string(l.Name) + " heading");
    names.push_back(std::string(l.Name) + " body");
  }
  odtest::WriteFile(Dir / "word.rtf", rtf + "}\n");
  Convert({Dir / "word.rtf"}, "pdf");
  ExpectLinesAsLibreOfficeDrawsThem(Dir / "word.rtf", Dir / "word.pdf", names);
}
