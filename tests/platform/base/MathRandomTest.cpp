/*
 * Checks rounding, cosine, random numbers and text conversions against fixed tables, worked values
 * or a definition computed on the spot. The random tests share the global RandSeed, which Random
 * advances, so the order of their calls matters. Both set the seed before reading it and so do not
 * depend on earlier tests.
 */
#include "Convert.h"
#include "Errors.h"
#include "Maths.h"
#include "Random.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace od;

TEST(Round, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double In;
    int64_t Out;
  };
  // The value just below 0.5 catches rounding done as floor(x + 0.5), where the sum itself rounds
  // up to 1.
  for (Case c : {Case{0.5, 0},
                 {1.5, 2},
                 {2.5, 2},
                 {-0.5, 0},
                 {-1.5, -2},
                 {-2.5, -2},
                 {7.5, 8},
                 {4.6875, 5},
                 {58.67, 59},
                 {4.243, 4},
                 {-3.94, -4},
                 {0.49999, 0},
                 {1e12 + 0.5, 1000000000000},
                 {-0.0, 0},
                 {std::nextafter(0.5, 0.0), 0},
                 {std::nextafter(0.5, 1.0), 1},
                 {4503599627370495.5, 4503599627370496},
                 {4503599627370497.0, 4503599627370497},
                 {-9007199254740993.0, -9007199254740992},
                 {1e18, 1000000000000000000},
                 {-2147483648.5, -2147483648}})
    EXPECT_EQ(Round(c.In), c.Out) << c.In;
  // Against the definition, over fractions of every kind and both signs.
  uint64_t seed = 7;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The top 44 seed bits, centred on zero, give steps of 1/1024 within 2^33 of zero. All are
    // exact in a double, and about one in 1024 is a true half, so ties do occur.
    const double v =
        static_cast<double>(static_cast<int64_t>(seed >> 20) - (int64_t{1} << 43)) / 1024.0;
    const double lower = std::floor(v);
    const int64_t l = static_cast<int64_t>(lower);
    // For -2.5, l is -3 and the difference 0.5; -3 % 2 is -1, so the tie goes to l + 1 = -2. A
    // test for == 1 would miss negative odd numbers.
    const int64_t expected = v - lower > 0.5   ? l + 1
                             : v - lower < 0.5 ? l
                                               : (l % 2 == 0 ? l : l + 1);
    ASSERT_EQ(Round(v), expected) << v;
  }
}

TEST(CosDeg, IsCosineOfDegrees) {
  EXPECT_DOUBLE_EQ(CosDeg(0), 1.0);
  EXPECT_NEAR(CosDeg(315) * 6, 4.2426, 1e-4);
  EXPECT_DOUBLE_EQ(CosDeg(180), -1.0);
  // Pi/2 has no exact double, so the cosine may miss 0 by about 6e-17.
  EXPECT_NEAR(CosDeg(90), 0.0, 1e-15);
}

TEST(Random, FollowsTheLinearCongruentialSequence) {
  RandSeed = 0;
  EXPECT_EQ(Random(100), 0); // seed 1: 100 * 1 >> 32
  EXPECT_EQ(RandSeed, 1u);
  EXPECT_EQ(Random(100), 3); // seed 134775814: 13477581400 >> 32
  EXPECT_EQ(RandSeed, 134775814u);
  // Unsigned arithmetic wraps modulo 2^32, as the sequence needs. The call with 0 must still
  // advance the seed by one step.
  uint32_t next = 134775814u * 134775813u + 1u;
  EXPECT_EQ(Random(0), 0);
  EXPECT_EQ(RandSeed, next);
  // Every result lies in 0..n-1.
  for (int i = 0; i < 1000; ++i) {
    int32_t r = Random(7);
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 7);
  }
}

TEST(Random, FixedSeedMakesRandomizeRepeatable) {
  SetFixedRandomSeed(42);
  Randomize();
  EXPECT_EQ(RandSeed, 42u);
  int32_t a = Random(1000);
  // Random has moved RandSeed on from 42; the equal draw below shows that Randomize puts it back.
  Randomize();
  EXPECT_EQ(Random(1000), a);
  // Without this the fixed seed would outlast the test.
  SetFixedRandomSeed(std::nullopt);
  Randomize();
  EXPECT_LT(RandSeed, 86400000u); // milliseconds of the day
}

TEST(StrToInt, AcceptsTheNumberFormsAndNothingElse) {
  struct Case {
    const char* Text;
    std::optional<int32_t> Value;
  };
  // Blanks may lead but not trail, and 2147483648, one past the int32_t maximum, gives no value
  // instead of wrapping.
  for (Case c : {Case{"1234", 1234},
                 {"  77", 77},
                 {"-5", -5},
                 {"+5", 5},
                 {"0x1E", 30},
                 {"0X1e", 30},
                 {"$10", 16},
                 {"2147483647", 2147483647},
                 {"-2147483648", INT32_MIN},
                 {"2147483648", std::nullopt},
                 {"", std::nullopt},
                 {"0x", std::nullopt},
                 {"12 ", std::nullopt},
                 {"yes", std::nullopt},
                 {"1234X", std::nullopt},
                 {"$", std::nullopt},
                 {"99999999999", std::nullopt}})
    EXPECT_EQ(TryStrToInt(c.Text), c.Value) << c.Text;
}

TEST(StrToInt, ReportsTheTextThatIsNoNumber) {
  try {
    StrToInt("12AB");
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12AB' is not a valid integer value");
  }
}

TEST(Utf8, CodePointsAndBackWithNoCharacterAsReplacement) {
  struct Case {
    std::string Utf8;
    std::u32string Unicode;
  };
  const Case cases[] = {
      {"abc", U"abc"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", U"caf\u00e9 \u20ac \U0001F600"},
      {"\xc0\xaf", U"\uFFFD\uFFFD"},                     // an overlong form
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},           // a surrogate
      {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
      {"a\xe2\x82", U"a\uFFFD\uFFFD"},                   // cut short
  };
  for (const Case& c : cases)
    EXPECT_EQ(od::UnicodeFromUtf8(c.Utf8), c.Unicode) << c.Utf8;
  EXPECT_EQ(od::Utf8FromUnicode(U"caf\u00e9 \U0001F600"), "caf\xc3\xa9 \xf0\x9f\x98\x80");
  // A lone surrogate and a value above U+10FFFF each become one U+FFFD, EF BF BD in UTF-8.
  EXPECT_EQ(od::Utf8FromUnicode(std::u32string{0xD800, 0x110000}), "\xef\xbf\xbd\xef\xbf\xbd");
}
