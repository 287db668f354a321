/*
 * Builds files in which a marker, an entry count and size-prefixed entries follow arbitrary bytes,
 * then checks how they are found and unpacked. FindPackageMarker reports where the marker ends and
 * the count after it, and ExtractPackage pairs the entries with target paths by position. A
 * missing, damaged or truncated package ends without an exception, and the tests pin which targets
 * are then written, emptied or left alone. Only a write that fails part way is expected to throw,
 * and it must remove the targets.
 */
#include "AppendedPackage.h"
#include "TestSupport.h"

#include "Errors.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace od;
using odtest::Int32Bytes;

namespace {

// Neighbouring bytes differ by 7 modulo 256, so the filler can never contain the marker, whose
// first two characters differ otherwise. The pattern repeats only after 256 bytes, which lets a
// comparison notice shifted or lost data.
std::string Bytes(std::size_t n, char seed) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i)
    s.push_back(static_cast<char>(seed + i * 7));
  return s;
}

// Layout: 13 marker bytes, a 32-bit count, then a 32-bit size before each entry's bytes.
// Package({"abc"}) is 13 + 4 + 4 + 3 = 24 bytes long.
std::string Package(const std::vector<std::string>& entries) {
  std::string p = ShiftedPackageMarker() + Int32Bytes(static_cast<int32_t>(entries.size()));
  for (const auto& e : entries)
    p += Int32Bytes(static_cast<int32_t>(e.size())) + e;
  return p;
}

class ExtractTest : public ::testing::Test {
protected:
  // Dir must stay declared before Targets, whose initializers build paths from it.
  odtest::TTempDir Dir;
  std::vector<std::string> Targets{Dir / "t0", Dir / "t1", Dir / "t2"};
};

} // namespace

TEST(PackageMarker, IsTheConstantWithEveryByteShiftedByOne) {
  // Each character is one above that of {ODRESROURCE}: { gives |, O gives P, } gives ~.
  EXPECT_EQ(ShiftedPackageMarker(), "|PESFTSPVSDF~");
}

TEST_F(ExtractTest, WritesEveryEntryToItsTarget) {
  std::string e0 = Bytes(5, 'a'), e2 = Bytes(3000, 'x');
  std::string junk = Bytes(4321, 0);
  odtest::WriteFile(Dir / "pkg", junk + Package({e0, "", e2}));

  TPackageMarker m = FindPackageMarker(Dir / "pkg");
  ASSERT_TRUE(m.Found);
  // The offset points just past the marker, at the count: 4321 + 13 = 4334.
  EXPECT_EQ(m.Offset, static_cast<int32_t>(junk.size() + 13));
  EXPECT_EQ(m.Count, 3);

  ExtractPackage(Dir / "pkg", Targets);
  EXPECT_EQ(odtest::ReadFile(Targets[0]), e0);
  EXPECT_TRUE(odtest::Exists(Targets[1]));
  EXPECT_EQ(odtest::FileSize(Targets[1]), 0);
  EXPECT_EQ(odtest::ReadFile(Targets[2]), e2);
}

TEST_F(ExtractTest, FindsAMarkerAcrossTheChunkBoundary) {
  // The marker straddles or touches a multiple of 1000: from 995 it covers bytes 995 to 1007, and
  // from 1988 only its last byte lies at 2000.
  for (std::size_t before : {995u, 1000u, 1001u, 1988u}) {
    odtest::WriteFile(Dir / "pkg", std::string(before, 'z') + Package({"abc"}));
    TPackageMarker m = FindPackageMarker(Dir / "pkg");
    ASSERT_TRUE(m.Found) << before;
    EXPECT_EQ(m.Offset, static_cast<int32_t>(before + 13));
    ExtractPackage(Dir / "pkg", Targets);
    EXPECT_EQ(odtest::ReadFile(Targets[0]), "abc");
  }
}

TEST_F(ExtractTest, PassesOverAMarkerRightAfterABrokenPartialMatch) {
  // "||PESF..." : the second '|' breaks the match and is not taken as a new start.
  odtest::WriteFile(Dir / "pkg", "xx|" + Package({"first"}) + "yy" + Package({"second"}));
  // The "yy" matters: the second marker follows a byte that starts no match, so it is recognised.
  ExtractPackage(Dir / "pkg", Targets);
  EXPECT_EQ(odtest::ReadFile(Targets[0]), "second");

  odtest::WriteFile(Dir / "only", "xx|" + Package({"first"}));
  EXPECT_FALSE(FindPackageMarker(Dir / "only").Found);
}

TEST_F(ExtractTest, NeverTakesThePlainConstantForTheMarker) {
  odtest::WriteFile(Targets[0], "untouched");
  odtest::WriteFile(Dir / "pkg",
                    std::string("abc{ODRESROURCE}") + Int32Bytes(1) + Int32Bytes(2) + "zz");
  // Were the plain constant accepted, the count 1 and size 2 behind it would put "zz" into the
  // first target.
  EXPECT_FALSE(FindPackageMarker(Dir / "pkg").Found);
  ExtractPackage(Dir / "pkg", Targets);
  EXPECT_EQ(odtest::ReadFile(Targets[0]), "untouched");
  EXPECT_FALSE(odtest::Exists(Targets[1]));
}

TEST_F(ExtractTest, ReplacesAnExistingTarget) {
  // The old content is longer than the new, so a target overwritten without being truncated would
  // show leftover bytes.
  odtest::WriteFile(Targets[0], std::string(5000, 'o'));
  odtest::WriteFile(Targets[1], "old");
  odtest::WriteFile(Dir / "pkg", Package({"new", ""}));
  ExtractPackage(Dir / "pkg", Targets);
  EXPECT_EQ(odtest::ReadFile(Targets[0]), "new");
  EXPECT_EQ(odtest::FileSize(Targets[1]), 0);
}

TEST_F(ExtractTest, MissingFileOrNoMarkerTouchesNothing) {
  odtest::WriteFile(Targets[0], "keep");
  ExtractPackage(Dir / "nothing-here", Targets);
  odtest::WriteFile(Dir / "pkg", Bytes(5000, 3));
  ExtractPackage(Dir / "pkg", Targets);
  EXPECT_EQ(odtest::ReadFile(Targets[0]), "keep");
  EXPECT_FALSE(odtest::Exists(Targets[1]));
  EXPECT_FALSE(odtest::Exists(Targets[2]));
}

TEST_F(ExtractTest, PackageCutShortGivesWhatIsThereThenEmptyFiles) {
  std::string full = Package({Bytes(2500, 'q'), "abc", "def"});
  // Keeps the marker, the count, the first size and 1700 of that entry's 2500 bytes. The later
  // targets are still created, empty, because the count promised them.
  std::string cut = full.substr(0, 13 + 4 + 4 + 1700);
  odtest::WriteFile(Dir / "pkg", cut);
  ExtractPackage(Dir / "pkg", Targets);
  EXPECT_EQ(odtest::ReadFile(Targets[0]), Bytes(2500, 'q').substr(0, 1700));
  EXPECT_EQ(odtest::FileSize(Targets[1]), 0);
  EXPECT_EQ(odtest::FileSize(Targets[2]), 0);
}

TEST_F(ExtractTest, SurplusEntriesAreNotExtracted) {
  odtest::WriteFile(Dir / "pkg", Package({"a", "b", "c", "d"}));
  std::vector<std::string> two{Targets[0], Targets[1]};
  ExtractPackage(Dir / "pkg", two);
  EXPECT_EQ(odtest::ReadFile(Targets[0]), "a");
  EXPECT_EQ(odtest::ReadFile(Targets[1]), "b");
  EXPECT_FALSE(odtest::Exists(Targets[2]));
}

TEST_F(ExtractTest, NegativeSizeStopsTheExtraction) {
  odtest::WriteFile(Targets[1], "old1");
  odtest::WriteFile(Targets[2], "old2");
  // The size -7 belongs to the second entry. Its target keeps "old1", so the size has to be
  // checked before the file is opened for writing.
  std::string p = ShiftedPackageMarker() + Int32Bytes(3) + Int32Bytes(2) + "ab" + Int32Bytes(-7) +
                  Int32Bytes(1) + "c";
  odtest::WriteFile(Dir / "pkg", p);
  ExtractPackage(Dir / "pkg", Targets);
  EXPECT_EQ(odtest::ReadFile(Targets[0]), "ab");
  EXPECT_EQ(odtest::ReadFile(Targets[1]), "old1");
  EXPECT_EQ(odtest::ReadFile(Targets[2]), "old2");
}

TEST_F(ExtractTest, UncreatableTargetIsSkippedAndTheRestStaysInStep) {
  odtest::WriteFile(Dir / "pkg", Package({"one", Bytes(2100, 'm'), "three", "four"}));
  std::vector<std::string> targets{Targets[0], Dir / "no-such-folder/t1", "", Targets[2]};
  // The 2100 bytes meant for the missing folder must still be read past, or the next size would be
  // taken from the middle of them.
  ExtractPackage(Dir / "pkg", targets);
  EXPECT_EQ(odtest::ReadFile(Targets[0]), "one");
  EXPECT_EQ(odtest::ReadFile(Targets[2]), "four");
}

TEST_F(ExtractTest, NonPositiveCountExtractsNothing) {
  for (int32_t count : {0, -3}) {
    // A well-formed entry follows the count, so only the count itself can prevent extraction.
    odtest::WriteFile(Dir / "pkg",
                      ShiftedPackageMarker() + Int32Bytes(count) + Int32Bytes(1) + "a");
    ExtractPackage(Dir / "pkg", Targets);
    EXPECT_FALSE(odtest::Exists(Targets[0]));
  }
}

// A write that fails part way (the disk full, here a file-size limit that makes the kernel
// refuse the write) leaves none of the targets behind, and the error is reported.
TEST_F(ExtractTest, AFailedWriteLeavesNothingBehind) {
  // Written before the limit is lowered, since the package itself exceeds 20000 bytes. The first
  // entry fits under the limit and the second does not, so a finished target must be removed as
  // well.
  odtest::WriteFile(Dir / "pkg", Package({Bytes(3000, 'a'), Bytes(50000, 'b'), Bytes(10, 'c')}));
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process; ignored, it lets the write return an error instead.
  void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit drops, so the process may raise it again afterwards.
  small.rlim_cur = 20000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool failed = false;
  try {
    ExtractPackage(Dir / "pkg", Targets);
  } catch (const EInOutError&) {
    // The result is kept in a flag so that the process-wide limit and handler are restored before
    // anything is checked.
    failed = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(failed);
  for (const std::string& t : Targets)
    EXPECT_FALSE(odtest::Exists(t)) << t;
}
