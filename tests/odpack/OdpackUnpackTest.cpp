// odpack unpack and the script it writes, and odpack info on a saver.
#include "ImageFiles.h"
#include "OdpackTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using odtest::Odpack;

namespace {

// A mask of the four sources side by side over the lower half, dry above.
od::TBitmap FourWaterMask(int w, int h) {
  od::TBitmap m(w, h);
  // With 96 x 64, rows 0 to 31 are dry and rows 32 to 63 take a colour by column: x * 4 / 96 gives
  // index 0 for columns 0 to 23, 1 for 24 to 47, and so on. Multiplying before the whole-number
  // division keeps the index within 0 to 3 for each x below w.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      m.SetPixel(x, y, y < h / 2 ? 0u : od::MaskColors[x * 4 / w]);
  return m;
}

// The tune of n notes of a beat each, its tempo (microseconds a beat) set to tempo.
std::string Tune(int notes, uint32_t tempo) {
  // The cast means n must not be negative: a negative count would turn into a huge vector size.
  std::string tune = odtest::MidiNotes(std::vector<int>(static_cast<std::size_t>(notes), 60), 480);
  // A 14-byte MIDI header, the 8-byte head of the track, a one-byte delta time and FF 51 03 take
  // 26 bytes, so the three tempo bytes stand at 26 to 28, high byte first. 400000 is 0x061A80 and
  // becomes 06 1A 80. This holds only while MidiNotes puts the tempo first in the track, and a
  // tempo above 24 bits would lose its top.
  tune.replace(26, 3,
               std::string{static_cast<char>(tempo >> 16), static_cast<char>(tempo >> 8),
                           static_cast<char>(tempo)});
  return tune;
}

// googletest builds a new object of this class for each test, so each test has its own Dir and has
// to make its files itself. The tests follow one path: make the parts, bundle them into a saver,
// run unpack or info on it, and compare the result with the parts.
class OdpackUnpackTest : public ::testing::Test {
protected:
  // A saver of every part odpack makes: four wave sources, rain, texts that the shell must
  // not touch, 20 pages in files whose names hold commas and quotes, and a pulsing end; its
  // own name holds quotes, spaces and a dollar.
  std::string MakeFullSaver() {
    od::SavePPM(Dir / "scene.ppm", odtest::PatternPicture(96, 64));
    // The checks in this function are EXPECT and not ASSERT because googletest's ASSERT macros
    // return without a value, which a function returning a string does not allow. A step that
    // fails therefore lets the later ones run.
    EXPECT_EQ(
        odtest::RunProcess({"/usr/bin/cjpeg", "-outfile", Dir / "scene.jpg", Dir / "scene.ppm"})
            .ExitCode,
        0);
    od::SavePNG(Dir / "mask.png", FourWaterMask(96, 64));
    // These settings lie over the stormy preset: waves 0 and 1 keep it, wave 2 gets values of its
    // own and wave 3 is stilled. The words that the info test expects for waves and weather follow
    // from these numbers, so change both together.
    odtest::WriteFile(Dir / "p.ini",
                      "[Wave2]\nAmplitude=4\nScatter=3\nPeriod=180\n[Wave3]\nAmplitude=0\n"
                      "[Weather]\nKind=2\nCount=400\nSpeedIndex=12\nAngle=70\nDropLength=15\n");
    // A shell would expand $HOME and run the backticks if rebuild.sh quoted the title carelessly.
    // The credit ends in two newlines because a shell's $(...) drops newlines at the end, which
    // would change the rebuilt bytes.
    std::vector<std::string> project{
        "project",  "-q",     "--scene",  Dir / "scene.jpg", "--mask",  Dir / "mask.png",
        "--waves",  "stormy", "--params", Dir / "p.ini",     "--title", "it's \"$HOME\" `id`",
        "--credit", "Us\n\n", "--extra",  "a\nb ' c",        "-o",      Dir / "p.odp"};
    EXPECT_EQ(Odpack(project).ExitCode, 0);
    std::vector<std::string> greetings{"greetings", "-q", "--pulse", "-o", Dir / "g.odg"};
    // Odd pages are #FF8000 and even ones #10A0FF, and page p stays p seconds, except page 20,
    // whose -1 means for ever. Page 2 thus becomes the line "page02.rtf #10A0FF 2" of pages.txt.
    // The tests below count on these values.
    for (int p = 1; p <= 20; ++p) {
      const std::string name = Dir / ("page " + std::to_string(p) + ", it's.rtf");
      odtest::WriteFile(name, "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard\\qc\\fs" +
                                  std::to_string(20 + p) + " Page " + std::to_string(p) +
                                  ", caf\\'e9\\par}");
      greetings.insert(greetings.end(),
                       {"--page-file", name, "--color", p % 2 ? "#FF8000" : "#10A0FF", "--seconds",
                        std::to_string(p == 20 ? -1 : p)});
    }
    EXPECT_EQ(Odpack(greetings).ExitCode, 0);
    // Nine beats of 0.4 seconds give the 3.6 s that the info test expects.
    odtest::WriteFile(Dir / "t.mid", Tune(9, 400000));
    odtest::WriteSmallEngine(Dir / "engine");
    // Inside a script an unquoted or double-quoted $1 would turn into the script's first argument,
    // and the single quotes would end a quoted name early. rebuild.sh has to write a file of
    // exactly this name.
    const std::string saver = Dir / "my 'odd' saver $1";
    const auto r = Odpack({"bundle", "-q", "--engine", Dir / "engine", "--project", Dir / "p.odp",
                           "--greetings", Dir / "g.odg", "--tune", Dir / "t.mid", "-o", saver});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    return saver;
  }
  odtest::TTempDir Dir;
};

} // namespace

// The folder's script, run from elsewhere with this build's odpack, makes the saver again
// byte for byte under its own name.
TEST_F(OdpackUnpackTest, UnpackThenRebuildMakesTheSameSaver) {
  ASSERT_EQ(::mkdir((Dir / "bin").c_str(), 0755), 0);
  // The link gives odpack a relative path, bin/odpack, that is good only from Dir. Once the script
  // has changed to its own folder the path would lead nowhere, so the script has to resolve it
  // against the folder it was started in.
  ASSERT_EQ(::symlink(ODPACK_BIN, (Dir / "bin/odpack").c_str()), 0);
  // Both savers are made before the first pass, as the list is built whole. The full saver must
  // come last: the checks after the loop read the folder that the last pass leaves behind.
  for (const std::string& saver : {std::string(ONDARIS_DEMO_BIN), MakeFullSaver()}) {
    SCOPED_TRACE(saver);
    const std::string folder = Dir / "parts of it";
    // Without this the second pass would find the demo's parts among its own. On the first pass
    // there is no folder yet, and remove_all simply removes nothing.
    std::filesystem::remove_all(folder);
    auto r = Odpack({"unpack", saver, "-d", folder});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // An empty standard error means no warning about parts that cannot be made again, which goes
    // with the promise looked for in the output.
    EXPECT_EQ(r.Err, "");
    EXPECT_NE(r.Out.find("; rebuild.sh makes the same saver again)\n"), std::string::npos) << r.Out;
    // ODPACK named from the folder where the script is started, not its own.
    r = odtest::RunProcess({"/bin/sh", "-c", "cd \"$1\" && ODPACK=bin/odpack sh \"$2\"", "sh",
                            Dir.Path(), folder + "/rebuild.sh"},
                           {}, 120);
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    const std::string rebuilt = folder + "/" + std::filesystem::path(saver).filename().string();
    ASSERT_TRUE(odtest::Exists(rebuilt)) << r.Out;
    // EXPECT_TRUE on the comparison keeps a failure from printing two whole binaries, as EXPECT_EQ
    // would.
    EXPECT_TRUE(odtest::ReadFile(rebuilt) == odtest::ReadFile(saver));
  }
  // The parts are the files the saver was made of.
  EXPECT_EQ(odtest::ReadFile(Dir / "parts of it/scene.jpg"), odtest::ReadFile(Dir / "scene.jpg"));
  // The mask is compared by its decoded pixels, so the way the PNG is compressed does not matter;
  // the scene, the page and the tune have to match byte for byte.
  EXPECT_TRUE(od::LoadPNG(Dir / "parts of it/mask.png") == FourWaterMask(96, 64));
  EXPECT_EQ(odtest::ReadFile(Dir / "parts of it/page07.rtf"),
            odtest::ReadFile(Dir / "page 7, it's.rtf"));
  EXPECT_EQ(odtest::ReadFile(Dir / "parts of it/credit.txt"), "Us\n\n");
  EXPECT_EQ(odtest::ReadFile(Dir / "parts of it/tune.mid"), odtest::ReadFile(Dir / "t.mid"));
  const std::string list = odtest::ReadFile(Dir / "parts of it/pages.txt");
  EXPECT_NE(list.find("\npage02.rtf #10A0FF 2\n"), std::string::npos) << list;
  EXPECT_TRUE(list.ends_with("\npage20.rtf #10A0FF -1\n# After the last page: loop (again from the "
                             "first), pulse (the last one pulses) or\n# hold (it stays).\nend "
                             "pulse\n"))
      << list;
  // README.txt says what each file of the folder is for.
  const std::string readme = odtest::ReadFile(Dir / "parts of it/README.txt");
  for (const auto& entry : std::filesystem::directory_iterator(Dir / "parts of it")) {
    // The pages share one entry in README.txt, so page07.rtf is looked up as pageNN.rtf. The test
    // for .rtf leaves pages.txt under its own name.
    std::string name = entry.path().filename();
    if (name.rfind("page", 0) == 0 && name.ends_with(".rtf")) name = "pageNN.rtf";
    if (name == "README.txt" || name == "project.odp" || name == "greetings.odg" ||
        name == "my 'odd' saver $1")
      continue; // itself, and what rebuild.sh made
    // The newline before and the space after make the name a whole word at the start of a line; a
    // mention within another file's text does not count.
    EXPECT_NE(readme.find("\n" + name + " "), std::string::npos) << name;
  }
}

// rebuild.sh reads pages.txt: a colour, a time, the order and the ending changed there are in
// the saver it makes; a line it cannot read stops it with the line.
TEST_F(OdpackUnpackTest, RebuildTakesThePagesAsPagesTxtGivesThem) {
  ASSERT_EQ(Odpack({"unpack", ONDARIS_DEMO_BIN, "-d", Dir / "parts", "-q"}).ExitCode, 0);
  // The list tries what a person may type: a comment, an empty line, several spaces between
  // fields, and no newline at the end. The last matters because the shell's read reports failure
  // on an unfinished line although it has read it, so a plain read loop would lose "end hold".
  odtest::WriteFile(Dir / "parts/pages.txt", "# mine\n"
                                             "page03.rtf #102030 5\n"
                                             "\n"
                                             "page01.rtf   #FFD75E  -1\n"
                                             "end hold");
  auto r = odtest::RunProcess({"/bin/sh", Dir / "parts/rebuild.sh"}, {{"ODPACK", ODPACK_BIN}}, 120);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  r = Odpack({"info", Dir / "parts/ondaris-demo"});
  EXPECT_NE(r.Out.find("pages: 2, then the last one stays\n"
                       "page1: #102030, 5 seconds: "),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("\npage2: #FFD75E, for ever: "), std::string::npos) << r.Out;
  // Takes the start of the text of the demo's third page. In a line such as "page3: #102030, 5
  // seconds: Hello", adding 7 steps past "page3: ", the next ": " ends the seconds, and 2 more
  // reach the text, of which 20 characters are compared.
  const std::string page3 = Odpack({"info", ONDARIS_DEMO_BIN}).Out;
  const std::size_t at = page3.find("page3: ") + 7;
  EXPECT_NE(r.Out.find(page3.substr(page3.find(": ", at) + 2, 20)), std::string::npos)
      << "the first page is the demo's third: " << r.Out;

  // The first list lacks the seconds, and the message quotes the line with two spaces after the
  // colour. The second has a good page line but an ending that is none of the three words.
  for (const auto& [list, says] : std::vector<std::pair<std::string, std::string>>{
           {"page01.rtf #FFD75E\nend loop\n",
            "rebuild.sh: pages.txt: 'page01.rtf #FFD75E  ' is not FILE #RRGGBB SECONDS\n"},
           {"page01.rtf #FFD75E 8\nend round\n",
            "rebuild.sh: pages.txt: say how the pages end with end loop, end pulse or end hold\n"},
       }) {
    SCOPED_TRACE(list);
    odtest::WriteFile(Dir / "parts/pages.txt", list);
    r = odtest::RunProcess({"/bin/sh", Dir / "parts/rebuild.sh"}, {{"ODPACK", ODPACK_BIN}}, 120);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_TRUE(r.Err.ends_with(says)) << r.Err;
  }
}

// Parts that odpack's commands do not make so are named, and the folder is written all the same.
TEST_F(OdpackUnpackTest, WhatTheCommandsCannotMakeAgainIsNamed) {
  odtest::WriteGoodEntries(Dir);
  odtest::WriteSmallEngine(Dir / "engine");
  const std::string doc = "{\\rtf1 Hi\\par}";
  od::TProjectFileContent made =
      odtest::ProjectContent(odtest::PatternPicture(64, 48), odtest::HalfWaterMask(64, 48));
  // Each file made from here on differs from a plain project or greetings file in one point, so
  // that each case draws its own warning.
  made.Title = "fine";
  made.Tail = "more";
  odtest::WriteFile(Dir / "tail.odp", od::BuildProjectFile(made));
  // The tail has to go again, or nomask.odp would carry the four extra bytes as well.
  made.Tail = "";
  made.MaskCode = {};
  odtest::WriteFile(Dir / "nomask.odp", od::BuildProjectFile(made));
  odtest::WriteFile(Dir / "both.odg",
                    od::BuildGreetingsFile({od::TGreetingPage{0x00FFFFFF, 5, doc}}, true, true));
  odtest::WriteFile(Dir / "none.odg", od::BuildGreetingsFile({}, false, false));
  odtest::WriteFile(Dir / "cut.mid", "MThd");
  const struct {
    std::string Name, Project, Greetings, After, Warning;
    // Only the damaged tune names another file; the other cases leave this member out and get the
    // good one.
    std::string Tune = "t.mid";
  } cases[] = {
      {"a thumbnail of another maker", "p.odp", "g.odg", "",
       "its project: its thumbnail is not the one odpack makes of its scene (another program or "
       "JPEG library made it)"},
      {"bytes after the weather", "tail.odp", "g.odg", "",
       "its project: 4 bytes follow its weather record"},
      // Written as a black mask of the scene's size, whose code is no empty one.
      {"no mask", "nomask.odp", "g.odg", "",
       "its project: its mask code is not the one odpack makes of its mask (runs cut otherwise, or "
       "pixels no run "
       "reaches)"},
      {"pages that loop and pulse", "p.odp", "both.odg", "",
       "its pages both loop and pulse, which odpack greetings refuses"},
      {"no pages", "p.odp", "none.odg", "", "it has no pages, and odpack greetings makes 1 to 20"},
      {"bytes after the package", "p.odp", "g.odg", "xyz",
       "3 bytes follow its package, which a rebuilt saver leaves out"},
      {"a damaged tune", "p.odp", "g.odg", "",
       "odpack bundle refuses its tune: " + Dir / "out/tune.mid" + ": its MThd header is cut short",
       "cut.mid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string saver = Dir / "saver";
    // bundle refuses parts such as the cut tune by itself; --unchecked lets it pack them so that
    // unpack has something to warn about.
    ASSERT_EQ(Odpack({"bundle", "-q", "--unchecked", "--engine", Dir / "engine", "--project",
                      Dir / c.Project, "--greetings", Dir / c.Greetings, "--tune", Dir / c.Tune,
                      "-o", saver})
                  .ExitCode,
              0);
    // Adds the bytes after the finished package. Where After is empty the saver is written back as
    // it was.
    odtest::WriteFile(saver, odtest::ReadFile(saver) + c.After);
    const auto r = Odpack({"unpack", saver, "-q", "-d", Dir / "out"});
    // Parts that cannot be made again bring warnings, not a failure: the exit code stays 0.
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // One saver can draw several warnings, as the general one checked next shows, so each is
    // searched for and the whole of standard error is not compared.
    EXPECT_NE(r.Err.find("odpack: warning: " + saver + ": " + c.Warning + "\n"), std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("odpack: warning: " + (Dir / "out") +
                         "/rebuild.sh makes a saver like it, not the same bytes\n"),
              std::string::npos)
        << r.Err;
    EXPECT_TRUE(odtest::Exists(Dir / "out/rebuild.sh"));
  }
}

// Texts that no command line carries (a title of 1 MB, past the system's limit for one
// argument; NUL bytes) reach the rebuilt saver through their files, byte for byte.
TEST_F(OdpackUnpackTest, LongTextsAndNulBytesAreRebuiltThroughTheirFiles) {
  odtest::WriteGoodEntries(Dir);
  odtest::WriteSmallEngine(Dir / "engine");
  od::SavePPM(Dir / "scene.ppm", odtest::PatternPicture(64, 48));
  ASSERT_EQ(odtest::RunProcess({"/usr/bin/cjpeg", "-outfile", Dir / "scene.jpg", Dir / "scene.ppm"})
                .ExitCode,
            0);
  od::SavePNG(Dir / "mask.png", odtest::HalfWaterMask(64, 48));
  // The strings with NUL bytes are built with their length, since a std::string made from a bare
  // literal ends at the first NUL: "nul\0here" would keep 3 of its 8 bytes. 1 << 20 is 1048576
  // characters.
  const struct {
    std::string Name, Title, Credit, Extra;
  } cases[] = {
      {"a title of 1 MB", std::string(1 << 20, 'T'), "c", ""},
      {"NUL bytes", std::string("nul\0here", 8), std::string("\0", 1), std::string("x\0\n", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The project as odpack project makes it from such texts, then the saver.
    odtest::WriteFile(Dir / "title", c.Title);
    odtest::WriteFile(Dir / "credit", c.Credit);
    odtest::WriteFile(Dir / "extra", c.Extra);
    auto r = Odpack({"project", "-q", "--scene", Dir / "scene.jpg", "--mask", Dir / "mask.png",
                     "--title-file", Dir / "title", "--credit-file", Dir / "credit", "--extra-file",
                     Dir / "extra", "-o", Dir / "long.odp"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::string saver = Dir / "saver";
    ASSERT_EQ(Odpack({"bundle", "-q", "--engine", Dir / "engine", "--project", Dir / "long.odp",
                      "--greetings", Dir / "g.odg", "--tune", Dir / "t.mid", "-o", saver})
                  .ExitCode,
              0);
    // Clears the parts of the pass before, so that the texts compared below can only come from
    // this saver.
    std::filesystem::remove_all(Dir / "out");
    r = Odpack({"unpack", saver, "-d", Dir / "out"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_NE(r.Out.find("; rebuild.sh makes the same saver again)\n"), std::string::npos) << r.Out;
    EXPECT_EQ(odtest::ReadFile(Dir / "out/title.txt"), c.Title);
    r = odtest::RunProcess({"/bin/sh", Dir / "out/rebuild.sh"}, {{"ODPACK", ODPACK_BIN}}, 120);
    // Cuts what a failure prints, as an error message of the shell might repeat the title of 1 MB.
    ASSERT_EQ(r.ExitCode, 0) << r.Err.substr(0, 2000);
    EXPECT_TRUE(odtest::ReadFile(Dir / "out/saver") == odtest::ReadFile(saver));
  }
  // A text from both its option and a file is refused.
  odtest::ExpectRefusals({{"both",
                           {"project", "--scene", Dir / "scene.jpg", "--mask", Dir / "mask.png",
                            "--title", "a", "--title-file", Dir / "title", "-o", Dir / "x.odp"},
                           2,
                           "give --title or --title-file, not both"}});
  EXPECT_FALSE(odtest::Exists(Dir / "x.odp"));
}

// unpack -d writes only into a folder of ours (or root's): not another user's, not one named
// by another user's link, not one that others may write in; nothing in it changes.
TEST_F(OdpackUnpackTest, RefusesAFolderNotOurs) {
  // Only root may give files to another user, so the chown calls below would fail for anyone else.
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
  odtest::WriteGoodEntries(Dir);
  odtest::WriteSmallEngine(Dir / "engine");
  const std::string saver = Dir / "saver";
  ASSERT_EQ(Odpack({"bundle", "-q", "--engine", Dir / "engine", "--project", Dir / "p.odp",
                    "--greetings", Dir / "g.odg", "--tune", Dir / "t.mid", "-o", saver})
                .ExitCode,
            0);
  // The link theirs/rebuild.sh points at this file. If unpack wrote through the link, the text
  // would change, which the check after the refusals would show.
  odtest::WriteFile(Dir / "victim", "theirs");
  for (const char* folder : {"theirs", "shared", "mine"})
    ASSERT_EQ(::mkdir((Dir / folder).c_str(), 0700), 0);
  ASSERT_EQ(::chown((Dir / "theirs").c_str(), 4243, 4243), 0);
  // The mode is set by chmod because the umask would take bits from the one given to mkdir. This
  // folder is open to all as well as another user's, and the expected message names the owner, so
  // ownership is judged before the mode.
  ASSERT_EQ(::chmod((Dir / "theirs").c_str(), 0777), 0);
  ASSERT_EQ(::symlink((Dir / "victim").c_str(), (Dir / "theirs/rebuild.sh").c_str()), 0);
  // lchown changes the owner of the link itself; chown would follow it and give away the victim
  // instead.
  ASSERT_EQ(::lchown((Dir / "theirs/rebuild.sh").c_str(), 4243, 4243), 0);
  ASSERT_EQ(::chmod((Dir / "shared").c_str(), 0777), 0);
  // The link leads to a folder that is fine by itself, as the last check shows, so the owner of
  // the link is the only ground for refusing it.
  ASSERT_EQ(::symlink((Dir / "mine").c_str(), (Dir / "link").c_str()), 0);
  ASSERT_EQ(::lchown((Dir / "link").c_str(), 4243, 4243), 0);
  odtest::ExpectRefusals({
      {"another user's folder",
       {"unpack", saver, "-d", Dir / "theirs"},
       1,
       Dir / "theirs" + ": it is a folder of another user; give -d a folder of yours"},
      {"a link of another user",
       {"unpack", saver, "-d", Dir / "link"},
       1,
       Dir / "link" + ": it is a link of another user; give -d a folder of yours"},
      {"a folder others may write in",
       {"unpack", saver, "-d", Dir / "shared"},
       1,
       Dir / "shared" +
           ": it is a folder that other users may write in; give -d a folder of yours"},
  });
  EXPECT_EQ(odtest::ReadFile(Dir / "victim"), "theirs");
  // The folder theirs still holds just the link put there, and the other two stay empty: a refused
  // unpack leaves no file behind.
  for (const char* folder : {"theirs", "shared", "mine"})
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir / folder),
                            std::filesystem::directory_iterator()),
              std::string(folder) == "theirs" ? 1 : 0)
        << folder;
  // Root's folder (as this test's own) is as good as ours.
  EXPECT_EQ(Odpack({"unpack", saver, "-q", "-d", Dir / "mine"}).ExitCode, 0);
}

TEST_F(OdpackUnpackTest, RefusesWhatIsNoSaverAndNeverWritesOverIt) {
  odtest::WriteGoodEntries(Dir);
  odtest::WriteSmallEngine(Dir / "engine");
  odtest::WriteFile(Dir / "plain", "nothing packed here");
  // No project can be read from this, so only the --unchecked in the lambda below gets it into a
  // saver.
  odtest::WriteFile(Dir / "bad.odp", "od060697 not a project");
  auto bundle = [&](const std::string& project, const std::string& out) {
    return Odpack({"bundle", "-q", "--unchecked", "--engine", Dir / "engine", "--project", project,
                   "--greetings", Dir / "g.odg", "--tune", Dir / "t.mid", "-o", out})
        .ExitCode;
  };
  ASSERT_EQ(bundle(Dir / "bad.odp", Dir / "bad-saver"), 0);
  ASSERT_EQ(bundle(Dir / "p.odp", Dir / "tune.mid"), 0); // a saver named as one of the parts
  // bundle always takes a project, greetings and a tune, so a package of two entries is put
  // together by hand: the marker, the count 2, then for each entry its length, 1, and its single
  // byte.
  const std::string two = odtest::ReadFile(Dir / "engine") + "|PESFTSPVSDF~" +
                          odtest::Int32Bytes(2) + odtest::Int32Bytes(1) + "a" +
                          odtest::Int32Bytes(1) + "b";
  odtest::WriteFile(Dir / "two", two);
  // A run that names its files but cannot use them ends with 1, a command line with something
  // missing ends with 2 and the usage line. In the case of its own folder, the part tune.mid would
  // land on the saver being read.
  odtest::ExpectRefusals({
      {"no package",
       {"unpack", Dir / "plain", "-d", Dir / "out"},
       1,
       Dir / "plain" + ": no package found"},
      {"a damaged project",
       {"unpack", Dir / "bad-saver", "-d", Dir / "out"},
       1,
       Dir / "bad-saver" + ": its project: Incorrect Project File!"},
      {"two entries",
       {"unpack", Dir / "two", "-d", Dir / "out"},
       1,
       Dir / "two" + ": its package holds 2 entries, where a saver's holds 3 (the project, the "
                     "greetings and the tune)"},
      {"into its own folder",
       {"unpack", Dir / "tune.mid", "-d", Dir.Path()},
       1,
       Dir / "tune.mid" + ": the output is the same file as the saver " + Dir / "tune.mid" +
           "; give -d another folder"},
      {"no folder", {"unpack", Dir / "plain"}, 2, "missing -d DIR"},
      {"no saver", {"unpack", "-d", Dir / "out"}, 2, "missing SAVER"},
  });
  // None of the refused runs may even create the folder, so the saver has to be judged before
  // anything is written.
  EXPECT_FALSE(odtest::Exists(Dir / "out"));
  EXPECT_EQ(odtest::ReadFile(Dir / "plain"), "nothing packed here");
}

TEST_F(OdpackUnpackTest, InfoOnASaverTellsItInWords) {
  const std::string saver = MakeFullSaver();
  auto r = Odpack({"info", saver});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // Builds the expected lines from the rules of MakeFullSaver: page 7 gives "page7: #FF8000, 7
  // seconds: Page 7, " and the word with its \'e9 turned into the UTF-8 bytes C3 A9. Page 1 has
  // the singular "second", and the -1 of page 20 reads "for ever".
  std::string pages;
  for (int p = 1; p <= 20; ++p)
    pages += "page" + std::to_string(p) + ": " + (p % 2 ? "#FF8000, " : "#10A0FF, ") +
             (p == 20 ? "for ever" : std::to_string(p) + (p == 1 ? " second" : " seconds")) +
             ": Page " + std::to_string(p) + ", caf\xC3\xA9\n";
  EXPECT_EQ(
      r.Out,
      "title: it's \"$HOME\" `id`\ncredit: Us??\nextra: a?b ' c\nscene: 96x64\nwater: moving\n"
      "wave0: the blue water stormy (--waves stormy)\n"
      "wave1: the magenta water stormy (--waves stormy)\n"
      "wave2: the red water sways 4 pixels of the scene sideways and up and down, 110 crests over "
      "the "
      "picture (a cycle of 180 degrees), moving down 15 degrees a frame, growing towards the "
      "bottom, "
      "scattered over 3 rows\n"
      "wave3: the yellow water still (Amplitude 0)\n"
      "weather: rain: 400 drops at 140 % speed, slanting left (70 degrees), streaks 15 tenths "
      "long\n"
      "pages: 20, then the last one pulses (pulse)\n" +
          pages + "tune: 3.6 s, played over and over (" +
          std::to_string(odtest::FileSize(Dir / "t.mid")) + " bytes)\n");
  // A project or greetings file given as it is shows as with --project or --greetings.
  for (const char* kind : {"--project", "--greetings"}) {
    const std::string file = Dir / (std::string(kind) == "--project" ? "p.odp" : "g.odg");
    EXPECT_EQ(Odpack({"info", file}).Out, Odpack({"info", kind, file}).Out) << kind;
  }
}

// The tune's length follows its tempo.
TEST_F(OdpackUnpackTest, InfoGivesTheTunesLengthByItsTempo) {
  odtest::WriteGoodEntries(Dir);
  odtest::WriteSmallEngine(Dir / "engine");
  // The length is notes times tempo: 8 beats of 500000 microseconds are 4.0 s, and 130 of them are
  // 65 seconds, shown as 1 min 5 s. The first two show tenths, while 30 s is written without them.
  const struct {
    int Notes;
    uint32_t Tempo;
    std::string Length;
  } cases[] = {{8, 500000, "4.0 s"},
               {8, 250000, "2.0 s"},
               {30, 1000000, "30 s"},
               {130, 500000, "1 min 5 s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Length);
    // Replaces the tune that WriteGoodEntries wrote; the other two parts stay the same on each
    // pass, so only the tune can change the length.
    odtest::WriteFile(Dir / "t.mid", Tune(c.Notes, c.Tempo));
    ASSERT_EQ(Odpack({"bundle", "-q", "--engine", Dir / "engine", "--project", Dir / "p.odp",
                      "--greetings", Dir / "g.odg", "--tune", Dir / "t.mid", "-o", Dir / "saver"})
                  .ExitCode,
              0);
    const std::string info = Odpack({"info", Dir / "saver"}).Out;
    // Starting the search at the line's beginning keeps "4.0 s" from matching the end of a longer
    // number such as 14.0 s.
    EXPECT_NE(info.find("\ntune: " + c.Length + ", played over and over ("), std::string::npos)
        << info;
  }
}
