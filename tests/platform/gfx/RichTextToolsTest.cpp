// Pages made by the word processors and converters people write greetings with, in many
// languages: the lines read back are the text that was written, and right-to-left paragraphs
// are right-to-left and on the right.
#include "Convert.h"
#include "RichText.h"
#include "TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace od;

namespace {

struct TSample {
  const char* Language;
  std::string Text; // UTF-8
  bool RightToLeft;
};

const std::vector<TSample>& Samples() {
  static const std::vector<TSample> samples = {
      {"Greek", "Καλημέρα κόσμε, χρόνια πολλά!", false},
      {"Russian", "С днём рождения, дорогой друг!", false},
      {"Polish", "Zażółć gęślą jaźń — wszystkiego najlepszego!", false},
      {"Turkish", "İyi ki doğdun, canım arkadaşım! Işık ğüşıöç", false},
      {"Hebrew", "יום הולדת שמח, חבר יקר!", true},
      {"Arabic", "عيد ميلاد سعيد يا صديقي العزيز!", true},
      {"Hindi", "जन्मदिन की हार्दिक शुभकामनाएँ!", false},
      {"Thai", "สุขสันต์วันเกิดนะครับ", false},
      {"Chinese", "祝你生日快乐，万事如意！", false},
      {"Japanese", "お誕生日おめでとうございます。", false},
      {"Korean", "생일 축하합니다, 친구야!", false},
      {"emoji", "🎉🎂 Happy birthday 😀👍🏽❤️", false},
  };
  return samples;
}

// Reads a document without wrapping it and checks it against the samples, one paragraph each.
void ExpectSamples(const std::string& rtf, const std::string& tool) {
  std::vector<TRichTextLine> lines;
  for (TRichTextLine& l : ReadRichText(rtf, 1 << 30))
    if (!l.Text.empty()) lines.push_back(std::move(l));
  ASSERT_EQ(lines.size(), Samples().size()) << tool;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TSample& s = Samples()[i];
    EXPECT_EQ(Utf8FromUnicode(lines[i].Text), s.Text) << tool << ", " << s.Language;
    EXPECT_EQ(lines[i].Text.find_first_of(U"?\uFFFD"), std::u32string::npos)
        << tool << ", " << s.Language;
    EXPECT_EQ(lines[i].RightToLeft, s.RightToLeft) << tool << ", " << s.Language;
    EXPECT_EQ(lines[i].Alignment, s.RightToLeft ? TAlignment::Right : TAlignment::Left)
        << tool << ", " << s.Language;
  }
}

} // namespace

TEST(RichTextTools, PagesWrittenByPandocReadBackAsWritten) {
  const std::string pandoc = odtest::FindProgram("pandoc");
  if (pandoc.empty()) GTEST_SKIP() << "pandoc is not installed (scripts/setup-deps installs it)";
  odtest::TTempDir dir;
  std::string markdown;
  for (const TSample& s : Samples())
    markdown += s.Text + "\n\n";
  odtest::WriteFile(dir / "page.md", markdown);
  const odtest::TProcessResult result = odtest::RunProcess(
      {pandoc, "-s", "-f", "markdown", "-o", dir / "page.rtf", dir / "page.md"}, {}, 120);
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  ExpectSamples(odtest::ReadFile(dir / "page.rtf"), "pandoc");
}

TEST(RichTextTools, PagesWrittenByLibreOfficeReadBackAsWritten) {
  const std::string soffice = odtest::FindProgram("soffice");
  if (soffice.empty())
    GTEST_SKIP()
        << "LibreOffice is not installed (scripts/setup-deps installs libreoffice-writer-nogui)";
  odtest::TTempDir dir;
  // Right-to-left paragraphs are marked as such in the document, as a writer of those
  // languages has them.
  std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>\n";
  for (const TSample& s : Samples())
    html += std::string(s.RightToLeft ? "<p dir=\"rtl\">" : "<p>") + s.Text + "</p>\n";
  html += "</body></html>\n";
  odtest::WriteFile(dir / "page.html", html);
  // A profile of its own, so that no other run of it (or a user's) is in the way.
  const odtest::TProcessResult result = odtest::RunProcess(
      {soffice, "-env:UserInstallation=file://" + dir / "profile", "--headless", "--norestore",
       "--convert-to", "rtf:Rich Text Format", "--outdir", dir.Path(), dir / "page.html"},
      {{"HOME", dir.Path()}}, 300);
  ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  ASSERT_TRUE(odtest::Exists(dir / "page.rtf")) << result.Out << result.Err;
  ExpectSamples(odtest::ReadFile(dir / "page.rtf"), "LibreOffice");
}

// Russian written as bytes of its code page, as older writers do: through the document's code
// page, and through the font's character set.
TEST(RichTextTools, RussianInItsCodePageReadsBack) {
  const std::string greeting =
      "С днём рождения"; // in 1251: D1 20 E4 ED B8 EC 20 F0 EE E6 E4 E5 ED E8 FF
  const std::string raw = "\xd1 \xe4\xed\xb8\xec \xf0\xee\xe6\xe4\xe5\xed\xe8\xff";
  const std::string hex = "\\'d1 \\'e4\\'ed\\'b8\\'ec \\'f0\\'ee\\'e6\\'e4\\'e5\\'ed\\'e8\\'ff";
  const std::string documents[] = {
      "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\pard\\f0 " + raw +
          "\\par}",
      "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\pard\\f0 " + hex +
          "\\par}",
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 "
      "Arial;}{\\f1\\fswiss\\fcharset204 Arial;}}"
      "\\pard\\f1 " +
          hex + "\\par}",
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}}\\pard " + raw + "\\par}",
  };
  for (const std::string& doc : documents) {
    const auto lines = ReadRichText(doc, 1 << 30);
    ASSERT_EQ(lines.size(), 1u) << doc;
    EXPECT_EQ(Utf8FromUnicode(lines[0].Text), greeting) << doc;
  }
}
