#include "IniFormat.h"

#include <gtest/gtest.h>

using namespace od;

TEST(IniValue, FindsKeysOfTheirSectionOnly) {
  const std::string text = "; Speed=1\r\nSpeed=2\n[Other]\nSpeed=3\n[ config ]\n  speed = \"4\" \n"
                           "Empty=\nSpeed=5\n[Next\nSound=6\n";
  EXPECT_EQ(IniValue(text, "Config", "SPEED"), "4"); // the first, without blanks and quotes
  EXPECT_EQ(IniValue(text, "Config", "Empty"), "");
  EXPECT_EQ(IniValue(text, "Config", "Sound"), std::nullopt); // in the unclosed [Next
  EXPECT_EQ(IniValue(text, "Next", "Sound"), "6");
  EXPECT_EQ(IniValue(text, "Missing", "Speed"), std::nullopt);
  EXPECT_EQ(IniValue("", "Config", "Speed"), std::nullopt);
}

// The writer and the reader agree on where every section ends: after a key is written, it
// reads back as written and every other key reads as before.
TEST(IniTextWithValue, WritesWhatIsReadBackAndLeavesTheRest) {
  const char* texts[] = {
      "",
      "[Config]\r\nSpeed=60\r\nSound=1\r\n",
      "[Config]\n[\nSpeed=60\n",
      "[Config]\n[Other\nSpeed=60\nSound=1\n",
      "[Config\nSpeed=60\n",
      "Speed=5\n[config]\n",
      "[Config]\nSpeed\nSound\n=3\n",
      "[ Config ]\r\n; Speed=1\r\n\r\n[B]\r\ny=2\r\n",
      "[config]\nSound=1\n\n\n[Other]\nSpeed=7\n[CONFIG]\nSpeed=8\n",
  };
  const std::pair<const char*, const char*> others[] = {
      {"Other", "Speed"}, {"Other", "Sound"}, {"B", "y"}, {"Config", "Sound"}, {"", "Speed"}};
  for (const char* text : texts) {
    const std::string written = IniTextWithValue(text, "Config", "Speed", "20");
    EXPECT_EQ(IniValue(written, "CONFIG", "speed"), "20") << text;
    for (const auto& [section, key] : others)
      EXPECT_EQ(IniValue(written, section, key), IniValue(text, section, key))
          << text << " " << section << "/" << key;
    for (std::size_t at = written.find('\n'); at != std::string::npos;
         at = written.find('\n', at + 1))
      EXPECT_TRUE(at > 0 && written[at - 1] == '\r') << text; // every line ends in CR LF
  }
  EXPECT_EQ(IniTextWithValue("", "Config", "Speed", "20"), "[Config]\r\nSpeed=20\r\n");
  EXPECT_EQ(IniTextWithValue("[config]\nSound=1\n\n[B]\n", "Config", "Speed", "20"),
            "[config]\r\nSound=1\r\nSpeed=20\r\n\r\n[B]\r\n");
}
