// Helpers of the odpack command tests: running odpack, tables of inputs it must refuse, and
// small fixtures.
#pragma once

#include "EngineMark.h"
#include "GreetingPages.h"
#include "ProjectFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace odtest {

inline TProcessResult Odpack(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ODPACK_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv);
}

// One input odpack must refuse: with exit code 1 the whole of standard error is
// "odpack: " + Message; with exit code 2 it is "odpack COMMAND: " + Message and then the
// command's usage line.
struct TRefusal {
  std::string Name;
  std::vector<std::string> Args;
  int ExitCode;
  std::string Message;
};

inline void ExpectRefusals(const std::vector<TRefusal>& table) {
  for (const TRefusal& c : table) {
    SCOPED_TRACE(c.Name);
    const TProcessResult r = Odpack(c.Args);
    EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Err;
    EXPECT_EQ(r.Out, "");
    if (c.ExitCode == 1) {
      EXPECT_EQ(r.Err, "odpack: " + c.Message + "\n");
    } else {
      const std::string first = "odpack " + c.Args.at(0) + ": " + c.Message + "\n";
      EXPECT_EQ(r.Err.substr(0, first.size()), first);
      EXPECT_EQ(r.Err.find("usage: odpack " + c.Args.at(0) + " "), first.size()) << r.Err;
      EXPECT_EQ(r.Err.back(), '\n');
    }
  }
}

// A baseline JPEG of 8 x 8 pixels with 1 to 4 colour components, every
// coefficient 0; with four components an Adobe marker says CMYK (transform 0) or YCCK (2).
inline std::string ComponentsJPEG(int components, int adobeTransform = -1) {
  auto segment = [](int marker, const std::string& body) {
    const std::size_t n = body.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8),
                       static_cast<char>(n & 0xFF)} +
           body;
  };
  std::string jpeg = "\xFF\xD8";
  if (adobeTransform >= 0)
    jpeg += segment(0xEE, std::string("Adobe\x00\x64\x00\x00\x00\x00", 11) +
                              static_cast<char>(adobeTransform));
  jpeg += segment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
  std::string frame("\x08\x00\x08\x00\x08", 5);
  frame += static_cast<char>(components);
  for (int c = 1; c <= components; ++c)
    frame += std::string{static_cast<char>(c), '\x11', '\0'};
  jpeg += segment(0xC0, frame);
  // One code of one bit in each table: DC category 0 and AC end of block.
  const std::string bits = std::string(1, '\x01') + std::string(15, '\0');
  jpeg += segment(0xC4, std::string(1, '\x00') + bits + std::string(1, '\0'));
  jpeg += segment(0xC4, std::string(1, '\x10') + bits + std::string(1, '\0'));
  std::string scan(1, static_cast<char>(components));
  for (int c = 1; c <= components; ++c)
    scan += std::string{static_cast<char>(c), '\0'};
  scan += std::string("\x00\x3F\x00", 3);
  jpeg += segment(0xDA, scan);
  // Two zero bits per block, padded with ones to the byte.
  const int bitsUsed = 2 * components;
  jpeg += static_cast<char>(bitsUsed % 8 == 0 ? 0 : (0xFF >> (bitsUsed % 8)));
  return jpeg + "\xFF\xD9";
}

// A stand-in for the engine where odpack only has to accept one: an ELF head and the
// engine's mark in a few hundred bytes. odpack reads and searches the whole engine on every
// bundle, and the real one is megabytes.
inline void WriteSmallEngine(const std::string& name) {
  const auto mark = od::ShiftedEngineMark();
  WriteFile(name, std::string("\x7F"
                              "ELF\x02\x01\x01",
                              7) +
                      std::string(121, '\0') + std::string(mark.begin(), mark.end()) +
                      std::string(128, '\0'));
}

// The three files of a saver that odpack accepts, in a folder: p.odp, g.odg, t.mid.
inline void WriteGoodEntries(const TTempDir& dir) {
  WriteFile(dir / "p.odp",
            od::BuildProjectFile(ProjectContent(PatternPicture(64, 48), HalfWaterMask(64, 48))));
  WriteFile(
      dir / "g.odg",
      od::BuildGreetingsFile({od::TGreetingPage{0x0000FFFF, 10, "{\\rtf1 Hi\\par}"}}, true, false));
  WriteFile(dir / "t.mid", MidiNotes({60, 64}, 240));
}

// A suite over the demo saver's parts: unpacked and made again into its project and greetings
// file by its rebuild.sh, once for the suite.
class TDemoPartsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    FParts = new TTempDir;
    ASSERT_EQ(Odpack({"unpack", ONDARIS_DEMO_BIN, "-d", *FParts / "demo", "-q"}).ExitCode, 0);
    const TProcessResult r =
        RunProcess({"/bin/sh", *FParts / "demo/rebuild.sh"}, {{"ODPACK", ODPACK_BIN}});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
  }
  static void TearDownTestSuite() {
    delete FParts;
    FParts = nullptr;
  }
  // The file name of one of the parts ("project.odp", "greetings.odg", "tune.mid", …).
  static std::string DemoPart(const std::string& name) { return *FParts / ("demo/" + name); }

private:
  static inline TTempDir* FParts = nullptr;
};

} // namespace odtest
