// What odpack writes: never over one of its inputs, and always whole or not at all.
#include "ImageFiles.h"
#include "OdpackTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using odtest::Odpack;

namespace {

// Every file of a folder (not below it) with its bytes.
std::map<std::string, std::string> Files(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file())
      files[e.path().filename().string()] = odtest::ReadFile(e.path().string());
  return files;
}

class OdpackOutputTest : public ::testing::Test {
protected:
  void SetUp() override {
    odtest::WriteGoodEntries(Dir);
    odtest::WriteSmallEngine(Dir / "engine");
    odtest::WriteFile(Dir / "a.rtf", "{\\rtf1 Hello\\par}");
    odtest::WriteFile(Dir / "b.rtf", "{\\rtf1 Again\\par}");
    odtest::WriteFile(Dir / "scene.jpg", od::EncodeJPEG(odtest::PatternPicture(64, 48), 90));
    od::SavePNG(Dir / "mask.png", odtest::HalfWaterMask(64, 48));
  }
  std::vector<std::string> Bundle(const std::string& out) const {
    return {"bundle",
            "--engine",
            Dir / "engine",
            "--project",
            Dir / "p.odp",
            "--greetings",
            Dir / "g.odg",
            "--tune",
            Dir / "t.mid",
            "-o",
            out};
  }
  odtest::TTempDir Dir;
};

} // namespace

TEST_F(OdpackOutputTest, AnOutputThatIsOneOfTheInputsIsRefusedAndTheInputStaysWhole) {
  ASSERT_EQ(::symlink((Dir / "p.odp").c_str(), (Dir / "link.odp").c_str()), 0);
  ASSERT_EQ(::symlink((Dir / "p.odp").c_str(), (Dir / "frame.png").c_str()), 0);
  ASSERT_EQ(::link((Dir / "scene.jpg").c_str(), (Dir / "hard.jpg").c_str()), 0);
  const auto before = Files(Dir.Path());
  const std::string again = "; give -o another name";
  odtest::ExpectRefusals({
      {"greetings over a page",
       {"greetings", "--page", Dir / "a.rtf", "--page", Dir / "b.rtf", "-o", Dir / "b.rtf"},
       1,
       Dir / "b.rtf" + ": the output is the same file as page 2 " + Dir / "b.rtf" + again},
      {"bundle over the tune", Bundle(Dir / "t.mid"), 1,
       Dir / "t.mid" + ": the output is the same file as the tune " + Dir / "t.mid" + again},
      {"bundle over the engine", Bundle(Dir / "engine"), 1,
       Dir / "engine" + ": the output is the same file as the engine " + Dir / "engine" + again},
      {"bundle over a link to the project", Bundle(Dir / "link.odp"), 1,
       Dir / "link.odp" + ": the output is the same file as the project " + Dir / "p.odp" + again},
      {"project over a second name of the scene",
       {"project", "--scene", Dir / "scene.jpg", "--mask", Dir / "mask.png", "-o",
        Dir / "hard.jpg"},
       1,
       Dir / "hard.jpg" + ": the output is the same file as the scene " + Dir / "scene.jpg" +
           again},
      {"render over a link to the project",
       {"render", Dir / "p.odp", "-o", Dir / "frame.png"},
       1,
       Dir / "frame.png" + ": the output is the same file as the project " + Dir / "p.odp" + again},
  });
  EXPECT_EQ(Files(Dir.Path()), before);
}

TEST_F(OdpackOutputTest, ALinkAsTheOutputReplacesTheFileItPointsTo) {
  odtest::WriteFile(Dir / "old.odp", "old");
  ASSERT_EQ(::symlink((Dir / "old.odp").c_str(), (Dir / "out.odp").c_str()), 0);
  const auto r = Odpack({"project", "--scene", Dir / "scene.jpg", "--mask", Dir / "mask.png", "-q",
                         "-o", Dir / "out.odp"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_TRUE(std::filesystem::is_symlink(Dir / "out.odp"));
  EXPECT_EQ(odtest::ReadFile(Dir / "old.odp").substr(0, 8), "OD060697");
}

// An output is followed through a link only by the saver's rule, and is always an ordinary
// file: another user's link, a link in a sticky folder others may write in, and a named pipe
// (directly or through a link) are refused, and what they lead to stays as it was.
TEST_F(OdpackOutputTest, OutputsFollowOnlyOurLinksAndAreNeverSpecialFiles) {
  odtest::WriteFile(Dir / "theirs.png", "their file");
  ASSERT_EQ(::mkfifo((Dir / "pipe.png").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((Dir / "pipe.png").c_str(), (Dir / "to-pipe.png").c_str()), 0);
  std::filesystem::create_directory(Dir / "open");
  ASSERT_EQ(::chmod((Dir / "open").c_str(), 01777), 0);
  ASSERT_EQ(::symlink((Dir / "theirs.png").c_str(), (Dir / "open/out.png").c_str()), 0);
  std::vector<odtest::TRefusal> refusals = {
      {"a named pipe",
       {"render", Dir / "p.odp", "-q", "-o", Dir / "pipe.png"},
       1,
       "cannot create " + Dir / "pipe.png" +
           ": it is a named pipe; an output is written as an ordinary file"},
      {"a link to a named pipe",
       {"render", Dir / "p.odp", "-q", "-o", Dir / "to-pipe.png"},
       1,
       "cannot create " + Dir / "to-pipe.png" +
           ": it is a named pipe; an output is written as an ordinary file"},
      {"a link in a sticky folder others may write in",
       {"render", Dir / "p.odp", "-q", "-o", Dir / "open/out.png"},
       1,
       "cannot create " + Dir / "open/out.png" + ": " + Dir / "open/out.png" +
           " is a link in a folder that others may write in; it is not followed"},
  };
  if (::geteuid() == 0) {
    // Root can hand a link to another user; the folder is ours and not sticky.
    ASSERT_EQ(::symlink((Dir / "theirs.png").c_str(), (Dir / "foreign.png").c_str()), 0);
    ASSERT_EQ(::lchown((Dir / "foreign.png").c_str(), 65534, 65534), 0);
    refusals.push_back({"another user's link",
                        {"render", Dir / "p.odp", "-q", "-o", Dir / "foreign.png"},
                        1,
                        "cannot create " + Dir / "foreign.png" + ": " + Dir / "foreign.png" +
                            " is a link of another user; it is not followed"});
  }
  odtest::ExpectRefusals(refusals);
  EXPECT_EQ(odtest::ReadFile(Dir / "theirs.png"), "their file");
  struct stat st {};
  ASSERT_EQ(::lstat((Dir / "pipe.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Nothing left beside the link: no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir / "open"),
                          std::filesystem::directory_iterator()),
            1);
}

// A disk too small for the saver: the write fails part way, and the older saver of that name
// is still there, whole, with no temporary file beside it.
TEST_F(OdpackOutputTest, AFailedWriteLeavesTheOlderOutputWhole) {
  const std::string small = Dir / "small";
  const odtest::TSmallDisk disk(small);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  odtest::WriteFile(small + "/saver", "the older saver");
  // An engine of more than the disk holds.
  odtest::WriteFile(Dir / "large-engine",
                    odtest::ReadFile(Dir / "engine") + std::string(256 * 1024, '\0'));
  std::vector<std::string> args = Bundle(small + "/saver");
  args[2] = Dir / "large-engine";
  const auto r = Odpack(args);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "odpack: cannot write " + small + "/saver: No space left on device\n");
  EXPECT_EQ(Files(small), (std::map<std::string, std::string>{{"saver", "the older saver"}}));
}

// A folder where the file may be written but nothing made: the temporary file cannot be,
// so the older file stays as it was.
TEST_F(OdpackOutputTest, AFolderWithoutRoomForTheTemporaryFileLeavesTheOlderOutputWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "writing as another user needs root";
  const std::string locked = Dir / "locked", out = locked + "/x.odp";
  // The inputs are the other user's to read.
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((Dir / "mask.png").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  odtest::WriteFile(out, "the older project");
  ASSERT_EQ(::chown(out.c_str(), 4242, 4242), 0);
  const std::string expected = "odpack: cannot create " + out + ": Permission denied\n";
  const int result = odtest::AsAnotherUser([&] {
    const auto r =
        Odpack({"project", "--scene", Dir / "scene.jpg", "--mask", Dir / "mask.png", "-o", out});
    return r.ExitCode == 1 && r.Err == expected ? 0 : 10 + r.ExitCode;
  });
  EXPECT_EQ(result, 0) << "odpack did not refuse with: " << expected;
  EXPECT_EQ(Files(locked), (std::map<std::string, std::string>{{"x.odp", "the older project"}}));
}
