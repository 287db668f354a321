/*
 * Checks how a project file is read into a TProjectFileReader and which message each kind of
 * damage gives. A test alters the fixture's Content, or the bytes BuildProjectFile makes of it,
 * writes the result to a temporary directory and loads it. A wrong signature or a negative length
 * gives "Incorrect Project File!", while a length or count larger than the file gives the same
 * short-read message as a truncated file.
 */
#include "ProjectFile.h"
#include "Errors.h"
#include "ProjectFixture.h"
#include "TestSupport.h"

#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>

using namespace od;

namespace {

// Loads with a fresh reader and returns the exception's text, or an empty string when the load
// succeeds, so comparing with "" demands success.
std::string LoadError(const std::string& file) {
  try {
    TProjectFileReader loader;
    loader.LoadFromFile(file);
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

// Counts the entries in Linux's list of this process's open descriptors. The total includes "."
// and ".." and the descriptor opendir itself holds, so only the difference between two calls means
// something.
int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d))
    ++n;
  closedir(d);
  return n;
}

// GoogleTest builds a new fixture for each test, so a test may change Content freely. Write
// returns the full path, ready to be passed to a load.
class ProjectFileTest : public ::testing::Test {
protected:
  odtest::TTempDir Dir;
  TProjectFileContent Content =
      odtest::ProjectContent(odtest::PatternPicture(16, 12), odtest::HalfWaterMask(16, 12));
  std::string Write(const std::string& name, const std::string& bytes) {
    odtest::WriteFile(Dir / name, bytes);
    return Dir / name;
  }
};

} // namespace

TEST_F(ProjectFileTest, ReadsEveryField) {
  Content.ExtraText = "extra";
  TProjectFileReader loader;
  loader.LoadFromFile(Write("p", BuildProjectFile(Content)));
  EXPECT_EQ(loader.Title, "A title");
  EXPECT_EQ(loader.Credit, "Made here");
  EXPECT_EQ(loader.ExtraText, "extra");
  EXPECT_EQ(loader.ScenePicture.Width(), 16);
  EXPECT_EQ(loader.ScenePicture.Height(), 12);
  EXPECT_EQ(loader.Thumbnail.Width(), 8);
  EXPECT_EQ(loader.MaskCode, Content.MaskCode);
  EXPECT_EQ(std::memcmp(&loader.WaveParams[1], &Content.Waves[1], 32), 0);
  EXPECT_EQ(loader.WaveParams[1].Perspective, 1);
  EXPECT_EQ(loader.Weather.Count, 300);
  EXPECT_EQ(loader.Weather.DropLength, 15);
}

TEST_F(ProjectFileTest, FlagBytesAreSeparateBytes) {
  // Bytes 16..19 of a record: (0, 1, 1, 0) is 65792 read as one integer.
  Content.Waves[3] = TWaveParam{};
  Content.Waves[3].ShiftVertical = 1;
  Content.Waves[3].Perspective = 1;
  TProjectFileReader loader;
  loader.LoadFromFile(Write("p", BuildProjectFile(Content)));
  EXPECT_EQ(loader.WaveParams[3].ShiftHorizontal, 0);
  EXPECT_EQ(loader.WaveParams[3].ShiftVertical, 1);
  EXPECT_EQ(loader.WaveParams[3].Perspective, 1);
  int32_t asOne;
  std::memcpy(&asOne, reinterpret_cast<const char*>(&loader.WaveParams[3]) + 16, 4);
  // Bytes 17 and 18 are 1, which makes 256 + 65536 = 65792 on a little-endian processor.
  EXPECT_EQ(asOne, 65792);
}

TEST_F(ProjectFileTest, WaveCountsFillOnlyThatManyRecords) {
  for (int k : {0, 2, 5}) {
    TProjectFileContent c = Content;
    // With 2 records the last two of the four checked keep amplitude 0. With 5 the extra record
    // must still be read past, or the fields after it would start 32 bytes early.
    c.Waves.resize(k);
    for (int i = 0; i < k; ++i)
      c.Waves[i] = TWaveParam{i + 1, 2, 3, 4, 1, 1, 0, 0, 360, 7, 0};
    TProjectFileReader loader;
    loader.LoadFromFile(Write("p", BuildProjectFile(c)));
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(loader.WaveParams[i].Amplitude, i < k ? i + 1 : 0)
          << "count " << k << " record " << i;
    EXPECT_EQ(loader.Weather.Count, 300) << "count " << k; // the fields after stay in step
  }
}

TEST_F(ProjectFileTest, TailIsNeverRead) {
  TProjectFileReader plain, tailed;
  plain.LoadFromFile(Write("a", BuildProjectFile(Content)));
  // The tail ends in a length and a text, so a reader that went on could find something plausible
  // there.
  Content.Tail = std::string(2048, '\0') + odtest::Int32Bytes(5) + "hello";
  tailed.LoadFromFile(Write("b", BuildProjectFile(Content)));
  EXPECT_EQ(plain.MaskCode, tailed.MaskCode);
  EXPECT_EQ(std::memcmp(&plain.Weather, &tailed.Weather, 24), 0);
  EXPECT_EQ(plain.Title, tailed.Title);
}

TEST_F(ProjectFileTest, SignatureAndShortFiles) {
  std::string file = BuildProjectFile(Content);
  std::string lower = file;
  lower.replace(0, 8, "od060697");
  EXPECT_EQ(LoadError(Write("lower", lower)), "Incorrect Project File!");
  // Six bytes cannot hold the eight-byte signature, so the read fails before there is anything to
  // compare.
  EXPECT_EQ(LoadError(Write("short", "OD0606")), "Read beyond end of file");
  EXPECT_EQ(LoadError(Dir / "missing"), "File not found");
}

TEST_F(ProjectFileTest, TruncationAnywhereIsAShortReadAndClosesTheFile) {
  std::string file = BuildProjectFile(Content);
  // Counted once around the whole loop: a single failed load that kept its file open would raise
  // the number.
  int before = OpenDescriptors();
  // Tries every length from the bare signature to one byte short of the full file, so no field,
  // not even the last, may lack its end.
  for (std::size_t cut = 8; cut < file.size(); ++cut)
    ASSERT_EQ(LoadError(Write("cut", file.substr(0, cut))), "Read beyond end of file") << cut;
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(LoadError(Write("full", file)), "");
}

TEST_F(ProjectFileTest, DamagedLengthsAreRefusedBeforeAnythingIsAllocated) {
  std::string file = BuildProjectFile(Content);
  // Offsets follow the layout: eight signature bytes, then each text or block after its four-byte
  // length. With the title "A title" the credit's length is at 8 + 4 + 7 = 19.
  std::size_t titleLength = 8, creditLength = 8 + 4 + Content.Title.size();
  auto patched = [&](std::size_t at, int32_t value) {
    std::string f = file;
    f.replace(at, 4, odtest::Int32Bytes(value));
    return f;
  };
  EXPECT_EQ(LoadError(Write("neg", patched(titleLength, -1))), "Incorrect Project File!");
  EXPECT_EQ(LoadError(Write("huge", patched(creditLength, 0x7FFFFFFF))), "Read beyond end of file");
  std::size_t waveCount =
      creditLength + 4 + Content.Credit.size() + 4 + Content.ThumbnailJPEG.size();
  // 100000000 records of 32 bytes are 3.2 billion bytes, more than a signed 32-bit size can hold.
  EXPECT_EQ(LoadError(Write("waves", patched(waveCount, 100000000))), "Read beyond end of file");
  EXPECT_EQ(LoadError(Write("negwaves", patched(waveCount, -2))), "Incorrect Project File!");
  std::size_t maskLength = waveCount + 4 + 4 * 32;
  EXPECT_EQ(LoadError(Write("mask", patched(maskLength, 0x40000000))), "Read beyond end of file");
}

TEST_F(ProjectFileTest, PictureBlocks) {
  // Only the scene is required: an empty thumbnail block loads, an empty scene block makes the
  // file incorrect, and bytes that are no JPEG give a JPEG error, checked by its prefix.
  TProjectFileContent noThumb = Content;
  noThumb.ThumbnailJPEG.clear();
  EXPECT_EQ(LoadError(Write("nothumb", BuildProjectFile(noThumb))), "");

  TProjectFileContent noScene = Content;
  noScene.SceneJPEG.clear();
  EXPECT_EQ(LoadError(Write("noscene", BuildProjectFile(noScene))), "Incorrect Project File!");

  TProjectFileContent damaged = Content;
  damaged.SceneJPEG = "not a jpeg at all";
  std::string message = LoadError(Write("damaged", BuildProjectFile(damaged)));
  EXPECT_EQ(message.rfind("JPEG error #", 0), 0u) << message;
}

TEST_F(ProjectFileTest, EmptyTextsAndMaskCode) {
  Content.Title.clear();
  Content.Credit.clear();
  Content.MaskCode.clear();
  TProjectFileReader loader;
  loader.LoadFromFile(Write("p", BuildProjectFile(Content)));
  EXPECT_EQ(loader.Title, "");
  EXPECT_TRUE(loader.MaskCode.empty());
  // The scene lies after the emptied fields, so its arrival shows that zero lengths keep the
  // reader in step.
  EXPECT_EQ(loader.ScenePicture.Width(), 16);
}
