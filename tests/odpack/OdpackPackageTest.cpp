/*
 * Runs the odpack program on files made in a temporary folder and compares exit code, output and
 * error text with exact expected strings. The fixture writes one set of good inputs, and a test
 * swaps or damages one of them so that the result can be traced to that input. Small builders make
 * the odd inputs byte by byte: MIDI chunks, cut project and greetings files, and ELF files with
 * chosen sections. A saver is the engine followed by a package, so the tests add up file sizes,
 * read the package back with info, and strip it off again. Wording and rounding in the expected
 * strings have to follow odpack's own.
 */
#include "OdpackTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using odtest::Odpack;

namespace {

// Each test gets a fresh fixture and so a folder of its own; files that one test overwrites, such
// as t.mid, are good again in the next.
class OdpackBundleTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Gives the p.odp, g.odg and t.mid that the tests below use without making them.
    odtest::WriteGoodEntries(Dir);
    odtest::WriteSmallEngine(Engine);
  }
  // odpack bundle with the good entries, each replaceable.
  std::vector<std::string> Bundle(const std::string& engine, const std::string& project,
                                  const std::string& greetings, const std::string& tune,
                                  const std::string& out) const {
    return {"bundle",  "--engine", engine, "--project", project, "--greetings",
            greetings, "--tune",   tune,   "-o",        out};
  }
  // Project, greetings and engine are good here, so a refusal or warning can only be about the
  // tune. The output is Dir / "saver", which a test may already have made.
  std::vector<std::string> WithTune(const std::string& tune) const {
    return Bundle(Engine, Dir / "p.odp", Dir / "g.odg", tune, Dir / "saver");
  }
  // Has to stay above Engine: members are initialized in the order of declaration, and Engine's
  // initial value is built from Dir.
  odtest::TTempDir Dir;
  // Where only the other inputs are refused: the small stand-in for the engine.
  std::string Engine = Dir / "engine";
};

// Sizes as people read them: bytes, KB or MB of 1024.
std::string SizeWords(long n) {
  // Room enough for any 64-bit long: the longest text, a large negative number with " bytes",
  // takes 26 characters and the closing zero.
  char text[32];
  // Adding 512 before the division rounds KB to the nearest: 1500 gives 2012 / 1024 = 1 KB, while
  // 1536 gives 2 KB. Just below 1 MB this reads "1024 KB", since the unit is chosen before
  // rounding.
  if (n < 1024)
    std::snprintf(text, sizeof text, "%ld bytes", n);
  else if (n < 1024 * 1024)
    std::snprintf(text, sizeof text, "%ld KB", (n + 512) / 1024);
  else
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(n) / (1024.0 * 1024.0));
  return std::string(text);
}

// Big-endian bytes of a MIDI file's numbers.
std::string BigEndian(uint32_t v, int bytes) {
  std::string b;
  // Goes from the highest byte down, so BigEndian(480, 2) gives 01 E0. bytes may be 4 at most: a
  // shift of a 32-bit value by 32 or more is undefined. Higher bytes that do not fit are dropped.
  for (int i = bytes - 1; i >= 0; --i)
    b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return b;
}

} // namespace

TEST_F(OdpackBundleTest, MakesARunnableSaverWhosePackageInfoNames) {
  // odpack inherits this mask, and the 0755 expected below is 0777 without the bits of 022; under
  // another mask of the caller the check would fail. The old mask is put back before the first
  // ASSERT, which may leave the test early.
  const mode_t old = ::umask(022);
  auto r = Odpack(Bundle(ONDARIS_BIN, Dir / "p.odp", Dir / "g.odg", Dir / "t.mid", Dir / "saver"));
  ::umask(old);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const long p = odtest::FileSize(Dir / "p.odp"), g = odtest::FileSize(Dir / "g.odg"),
             t = odtest::FileSize(Dir / "t.mid");
  const long total = odtest::FileSize(Dir / "saver");
  // Between engine and entries lie the 13 characters of the package mark, a four-byte count of
  // entries and a four-byte size for each of the three entries.
  EXPECT_EQ(total, odtest::FileSize(ONDARIS_BIN) + 13 + 4 + 12 + p + g + t);
  const auto size = SizeWords;
  EXPECT_EQ(r.Out, "wrote " + (Dir / "saver") + " (" + size(total) + ", project " + size(p) +
                       ", greetings " + size(g) + ", tune " + size(t) + ")\n");
  struct stat st {};
  ASSERT_EQ(::stat((Dir / "saver").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions alone to compare.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  r = Odpack({"info", "--package", Dir / "saver"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  // info gives exact byte counts, unlike the rounded sizes in the line that bundle prints, so
  // these numbers show that each entry kept its size and its place.
  EXPECT_EQ(r.Out, "entries: 3\nentry0: project size=" + std::to_string(p) +
                       "\nentry1: greetings size=" + std::to_string(g) +
                       "\nentry2: tune size=" + std::to_string(t) + "\n");
}

TEST_F(OdpackBundleTest, RefusesWhatIsNoEngineProjectGreetingsOrTune) {
  // This saver is needed below as the engine that already carries a package.
  ASSERT_EQ(
      Odpack(Bundle(Engine, Dir / "p.odp", Dir / "g.odg", Dir / "t.mid", Dir / "saver")).ExitCode,
      0);
  const std::string midi = odtest::MidiNotes({60, 64}, 240);
  // The track's length field sits at bytes 18 to 21.
  std::string longTrack = midi;
  // The whole file's size is put where the size of the track's data belongs. The 14-byte header
  // and the 8 bytes of the track's own head are counted too much, so the track claims 22 bytes
  // more than there are.
  longTrack.replace(18, 4, BigEndian(static_cast<uint32_t>(midi.size()), 4));
  std::string twoTracks = midi;
  // Bytes 10 and 11 of the header hold the number of tracks; one track chunk still follows.
  twoTracks.replace(10, 2, BigEndian(2, 2));
  const std::string header =
      "MThd" + BigEndian(6, 4) + BigEndian(0, 2) + BigEndian(1, 2) + BigEndian(480, 2);
  odtest::WriteFile(Dir / "long.mid", longTrack);
  odtest::WriteFile(Dir / "two.mid", twoTracks);
  // A delta time of 0 and then the end of the track, so the tune is well formed but has no length.
  // The string needs its explicit length 4, because it starts with a zero byte and would otherwise
  // be empty.
  odtest::WriteFile(Dir / "silent.mid",
                    header + "MTrk" + BigEndian(4, 4) + std::string("\x00\xFF\x2F\x00", 4));
  // After the delta time at offset 22 comes 3C, below 80 and so a data byte, with no earlier
  // status to carry on from. It is the 24th byte of the file, the one the message names.
  odtest::WriteFile(Dir / "nostatus.mid",
                    header + "MTrk" + BigEndian(4, 4) + std::string("\x00\x3C\x40\x00", 4));
  // The top bit of E7 in the division field marks SMPTE time instead of ticks per beat. The track
  // is taken over unchanged from offset 14, so the header alone is at fault.
  odtest::WriteFile(Dir / "smpte.mid", "MThd" + BigEndian(6, 4) + BigEndian(0, 2) +
                                           BigEndian(1, 2) + "\xE7\x28" + midi.substr(14));
  odtest::WriteFile(Dir / "rmid.mid", "RIFF" + BigEndian(100, 4) + "RMIDdata" + midi);
  odtest::WriteFile(Dir / "text.mid", "a tune, I promise");
  odtest::WriteFile(Dir / "empty.mid", "");
  odtest::WriteFile(Dir / "scene.jpg", od::EncodeJPEG(odtest::PatternPicture(16, 16), 80));
  odtest::WriteFile(Dir / "cut.odp", odtest::ReadFile(Dir / "p.odp").substr(0, 600));
  // A real project file starts with OD060697 in capitals; this one differs from its first letter
  // on.
  odtest::WriteFile(Dir / "bad.odp", "od060697 not a project");
  od::TProjectFileContent badMask =
      odtest::ProjectContent(odtest::PatternPicture(64, 48), odtest::HalfWaterMask(32, 48));
  odtest::WriteFile(Dir / "mask.odp", od::BuildProjectFile(badMask));
  std::string cutScene =
      odtest::ProjectContent(odtest::PatternPicture(64, 48), odtest::HalfWaterMask(64, 48))
          .SceneJPEG;
  od::TProjectFileContent cutSceneContent =
      odtest::ProjectContent(odtest::PatternPicture(64, 48), odtest::HalfWaterMask(64, 48));
  // The picture loses its last tenth before the project is built around it, so the project file is
  // complete and just the JPEG inside ends early. cut.odp above is the other case, where the
  // project file itself ends.
  cutSceneContent.SceneJPEG = cutScene.substr(0, cutScene.size() * 9 / 10);
  odtest::WriteFile(Dir / "cutscene.odp", od::BuildProjectFile(cutSceneContent));
  std::string manyPages = odtest::ReadFile(Dir / "g.odg");
  // The first four bytes are the page count, and 21 is one more than the most allowed. The rest of
  // the good file stays as it was.
  manyPages.replace(0, 4, odtest::Int32Bytes(21));
  odtest::WriteFile(Dir / "many.odg", manyPages);
  // Long enough to get past the head, so the refusal is about the pages that should follow.
  // short.odg below has 44 bytes and ends inside the head, which gives a read error instead.
  odtest::WriteFile(Dir / "headonly.odg",
                    odtest::Int32Bytes(1) + std::string(324, '\0') + "more than a head, no pages");
  odtest::WriteFile(Dir / "short.odg", odtest::Int32Bytes(1) + std::string(40, '\0'));

  const std::string p = Dir / "p.odp", g = Dir / "g.odg", t = Dir / "t.mid", out = Dir / "out";
  // Exit code 1 stands for a file that is refused and 2 for a command line that is, such as an
  // empty engine name or a missing option. Every case made with Bundle or WithTune departs from
  // the good arguments in one place, so the message has one possible cause.
  odtest::ExpectRefusals({
      {"another program", Bundle("/bin/ls", p, g, t, out), 1,
       "/bin/ls is a program, not an Ondaris engine"},
      {"odpack itself", Bundle(ODPACK_BIN, p, g, t, out), 1,
       std::string(ODPACK_BIN) + " is a program, not an Ondaris engine"},
      {"a picture as engine", Bundle(Dir / "scene.jpg", p, g, t, out), 1,
       Dir / "scene.jpg" + " is a JPEG picture, not an Ondaris engine"},
      {"text as engine", Bundle(Dir / "text.mid", p, g, t, out), 1,
       Dir / "text.mid" + " is not an Ondaris engine; give the ondaris program (built in "
                          "src/shell, or installed)"},
      {"a saver as engine", Bundle(Dir / "saver", p, g, t, out), 1,
       Dir / "saver" + " already carries a package (it is a saver); give the bare engine"},
      {"missing engine", Bundle(Dir / "none", p, g, t, out), 1,
       Dir / "none" + ": File not found; the engine is build/src/shell/ondaris in a build folder, "
                      "and ondaris on the PATH once installed"},
      // $(command -v ondaris) before the install.
      {"no engine", Bundle("", p, g, t, out), 2,
       "--engine names no file; the engine is build/src/shell/ondaris in a build folder, and "
       "ondaris on the PATH once installed"},
      {"greetings as project", Bundle(Engine, g, g, t, out), 1,
       g + " is a greetings file, not a project file"},
      {"no project", Bundle(Engine, Dir / "bad.odp", g, t, out), 1,
       Dir / "bad.odp" + ": Incorrect Project File!"},
      {"project cut short", Bundle(Engine, Dir / "cut.odp", g, t, out), 1,
       Dir / "cut.odp" + ": Read beyond end of file"},
      {"scene cut short", Bundle(Engine, Dir / "cutscene.odp", g, t, out), 1,
       Dir / "cutscene.odp" + ": its scene is cut short: the file ends before the picture does "
                              "(JPEG error #120: Premature end of JPEG file)"},
      {"mask of another size", Bundle(Engine, Dir / "mask.odp", g, t, out), 1,
       Dir / "mask.odp" + ": its mask is 32x48 but its scene is 64x48"},
      {"project as greetings", Bundle(Engine, p, p, t, out), 1,
       p + " is a project file, not a greetings file"},
      {"21 pages", Bundle(Engine, p, Dir / "many.odg", t, out), 1,
       Dir / "many.odg" +
           " is not a greetings file: it gives 21 pages, where a greetings file has 0 to 20"},
      {"greetings without pages", Bundle(Engine, p, Dir / "headonly.odg", t, out), 1,
       Dir / "headonly.odg" +
           " is not a greetings file: its page documents do not follow its head"},
      {"greetings cut short", Bundle(Engine, p, Dir / "short.odg", t, out), 1,
       Dir / "short.odg" + ": Read beyond end of file"},
      {"empty tune", WithTune(Dir / "empty.mid"), 1,
       Dir / "empty.mid" + ": the file is empty; the tune must be a Standard MIDI File"},
      {"text tune", WithTune(Dir / "text.mid"), 1,
       Dir / "text.mid" + " is not a Standard MIDI File (it does not start with MThd)"},
      {"JPEG tune", WithTune(Dir / "scene.jpg"), 1,
       Dir / "scene.jpg" + " is a JPEG picture, not a Standard MIDI File"},
      {"RIFF tune", WithTune(Dir / "rmid.mid"), 1,
       Dir / "rmid.mid" + " is a RIFF MIDI file; save it as a Standard MIDI File"},
      {"track past the end", WithTune(Dir / "long.mid"), 1,
       Dir / "long.mid" + ": track 1 runs past the end of the file"},
      {"fewer tracks", WithTune(Dir / "two.mid"), 1,
       Dir / "two.mid" + ": its header gives 2 tracks but the file holds 1"},
      {"silent tune", WithTune(Dir / "silent.mid"), 1,
       Dir / "silent.mid" + ": the tune lasts no time at all; the saver would play nothing"},
      {"data without status", WithTune(Dir / "nostatus.mid"), 1,
       Dir / "nostatus.mid" + ": track 1 is damaged: data without a status byte at byte 24"},
      {"SMPTE time", WithTune(Dir / "smpte.mid"), 1,
       Dir / "smpte.mid" + ": it counts time in SMPTE frames, which the saver cannot play; save it "
                           "with ticks per beat"},
      {"output folder missing", Bundle(Engine, p, g, t, Dir / "no/such/saver"), 1,
       "cannot create " + Dir / "no/such/saver" + ": No such file or directory"},
      {"no tune",
       {"bundle", "--engine", ONDARIS_BIN, "--project", p, "--greetings", g, "-o", out},
       2,
       "missing --tune T.mid"},
      {"engine without a value",
       {"bundle", "--engine"},
       2,
       "--engine needs a value: --engine ENGINE"},
  });
  // Covers the refusals that name out. The tune cases aim at the saver made at the top of this
  // test, which exists in any case.
  EXPECT_FALSE(odtest::Exists(out));
}

// A tune with more events at once than the saver plays in time is bundled, with a warning of
// what the saver drops of it; an ordinary tune, a dense chord included, has none.
TEST_F(OdpackBundleTest, WarnsOfBurstsThatTheSaverDrops) {
  // The closing delta time 83 60 is 3 * 128 + 96 = 480 ticks, one beat. The events themselves all
  // come at tick 0, so without it the tune would last no time and be refused like silent.mid. The
  // track size counts these five bytes too.
  auto tune = [](const std::string& events) {
    const std::string track = events + std::string("\x83\x60\xFF\x2F\x00", 5);
    return "MThd" + BigEndian(6, 4) + BigEndian(0, 2) + BigEndian(1, 2) + BigEndian(480, 2) +
           "MTrk" + BigEndian(static_cast<uint32_t>(track.size()), 4) + track;
  };
  std::string burst, chord;
  // 5000 note-ons, each with a delta time of 0. The braces build the string from a list of
  // characters, which keeps the leading zero byte.
  for (int i = 0; i < 5000; ++i)
    burst += std::string{'\0', '\x90', static_cast<char>(i % 128), '\x40'};
  // Each of the 128 keys once, spread over the 16 channels: i = 17 gives status 91 and key 17. As
  // many notes at once as there are keys still have to pass without a warning.
  for (int i = 0; i < 128; ++i)
    chord += std::string{'\0', static_cast<char>(0x90 | i % 16), static_cast<char>(i), '\x40'};
  odtest::WriteFile(Dir / "burst.mid", tune(burst));
  odtest::WriteFile(Dir / "chord.mid", tune(chord));
  auto r = Odpack(WithTune(Dir / "burst.mid"));
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The count is part of the text: of 5000 events 3880 are dropped, which leaves 1120. A change to
  // the burst above or to what the saver can play in time changes this number.
  EXPECT_EQ(r.Err, "odpack: warning: " + Dir / "burst.mid" +
                       ": more events at once than the saver can play in time (from 0.05 s on); "
                       "it plays what it can and drops the other 3880 events of each pass\n");
  r = Odpack(WithTune(Dir / "chord.mid"));
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
}

TEST_F(OdpackBundleTest, UncheckedPacksDamagedFilesAsTheyAre) {
  odtest::WriteFile(Dir / "bad.odp", "od060697 not a project");
  // Replaces the good tune of the fixture with the first four bytes of a MIDI header, which the
  // ordinary checks would refuse.
  odtest::WriteFile(Dir / "t.mid", "MThd");
  auto r =
      Odpack({"bundle", "--unchecked", "-q", "--engine", ONDARIS_BIN, "--project", Dir / "bad.odp",
              "--greetings", Dir / "g.odg", "--tune", Dir / "t.mid", "-o", Dir / "saver"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  // The same sum as for a good saver, with 22 bytes for the text in bad.odp and 4 for the tune, so
  // both went in unchanged.
  EXPECT_EQ(odtest::FileSize(Dir / "saver"),
            odtest::FileSize(ONDARIS_BIN) + 13 + 4 + 12 + 22 + odtest::FileSize(Dir / "g.odg") + 4);
  // The engine is checked all the same.
  r = Odpack({"bundle", "--unchecked", "--engine", "/bin/ls", "--project", Dir / "bad.odp",
              "--greetings", Dir / "g.odg", "--tune", Dir / "t.mid", "-o", Dir / "saver2"});
  EXPECT_EQ(r.ExitCode, 1);
}

TEST(OdpackInfo, ReportsFileErrorsAndTruncatedPackages) {
  odtest::TTempDir dir;
  // The package announces two entries and a first one of 10 bytes, but 3 bytes follow. The mark is
  // found, so the answer is a read error and not "no package found".
  odtest::WriteFile(dir / "cut",
                    "|PESFTSPVSDF~" + odtest::Int32Bytes(2) + odtest::Int32Bytes(10) + "abc");
  odtest::WriteFile(dir / "plain", "nothing packed here");
  // The cases with code 2 name files a and b that are not made here: the arguments are judged
  // before a file is opened, or the answer would be about a missing file.
  odtest::ExpectRefusals({
      {"missing", {"info", "--package", dir / "missing"}, 1, dir / "missing" + ": File not found"},
      {"cut short",
       {"info", "--package", dir / "cut"},
       1,
       dir / "cut" + ": Read beyond end of file"},
      {"no package", {"info", "--package", dir / "plain"}, 1, dir / "plain" + ": no package found"},
      {"the bare engine",
       {"info", "--package", ONDARIS_BIN},
       1,
       std::string(ONDARIS_BIN) +
           ": no package found: this is the bare engine; make a saver with odpack bundle"},
      {"nothing to show",
       {"info"},
       2,
       "give a SAVER, or one of --project, --greetings and --package"},
      {"two things",
       {"info", "--package", "a", "--project", "b"},
       2,
       "give a SAVER, or one of --project, --greetings and --package"},
      {"a saver and a project",
       {"info", "a", "--project", "b"},
       2,
       "give a SAVER, or one of --project, --greetings and --package"},
      {"two savers", {"info", "a", "b"}, 2, "unexpected argument b"},
      {"unknown option", {"info", "--bogus", "x"}, 2, "unknown option --bogus"},
  });
}

namespace {

// An engine stand-in that is an ELF file of 64 or 32 bits in either byte order: the sections
// named, typed (1 data, 2 symbols) and sized as given and filled with zeros, the engine's mark
// at the start of the first, then the section names and the section table.
struct TSection {
  std::string Name;
  // Type 3, a table of strings, is used as well, for .strtab and for the section names.
  uint32_t Type;
  std::size_t Size;
};

// Lays the file out as ELF head, section data, section names, section table. Offsets are worked
// out while the parts grow, so the parts have to be joined in just that order at the end.
std::string ElfEngine(bool wide, bool big, const std::vector<TSection>& sections) {
  // Writes v in the chosen byte order: number(62, 2) is 3E 00 in a little-endian file and 00 3E in
  // a big-endian one.
  auto number = [&](uint64_t v, int bytes) {
    std::string b(static_cast<std::size_t>(bytes), '\0');
    for (int i = 0; i < bytes; ++i)
      b[static_cast<std::size_t>(big ? bytes - 1 - i : i)] = static_cast<char>(v >> (8 * i));
    return b;
  };
  // Addresses, offsets and sizes take a word, 8 or 4 bytes by class; this is what makes the head
  // 64 or 52 bytes and a section table entry 64 or 40.
  const int word = wide ? 8 : 4;
  const std::size_t headSize = wide ? 64 : 52;
  // The names start with a zero byte, so that name offset 0, used by the empty first entry of the
  // table, is an empty name.
  std::string data, names(1, '\0');
  std::vector<uint64_t> offsets, nameAt;
  for (const TSection& s : sections) {
    // Both positions are taken before the section is added. For 64 bits with .text of 200 bytes
    // and then .debug_info, the offsets are 64 and 264 and the names sit at 1 and 7.
    offsets.push_back(headSize + data.size());
    nameAt.push_back(names.size());
    data += std::string(s.Size, '\0');
    names += s.Name + '\0';
  }
  const auto mark = od::ShiftedEngineMark();
  // Overwrites zeros without moving anything, as long as the data is no shorter than the mark; a
  // shorter one would grow and no longer match the sizes in the table. The first sections used
  // here have 100 bytes or more.
  data.replace(0, mark.size(), mark.data(), mark.size());
  // namesName has to be read before .shstrtab is added to the names, as it is where that name will
  // start; table has to come after, when the names have their full length.
  const uint64_t namesAt = headSize + data.size(), namesName = names.size();
  names += std::string(".shstrtab") + '\0';
  const uint64_t table = namesAt + names.size();
  // Fields in the order of the ELF section header: name, type, flags, address, offset, size, link,
  // info, alignment, entry size. Those a test does not vary are 0, and the alignment is 1.
  auto header = [&](uint64_t name, uint32_t type, uint64_t offset, uint64_t size) {
    return number(name, 4) + number(type, 4) + number(0, word) + number(0, word) +
           number(offset, word) + number(size, word) + number(0, 4) + number(0, 4) +
           number(1, word) + number(0, word);
  };
  // ELF reserves entry 0 of the table as an empty one. With the section names as the last entry,
  // three sections make five entries and the names are number 4, which is what the two last fields
  // of the head say.
  std::string headers = header(0, 0, 0, 0);
  for (std::size_t i = 0; i < sections.size(); ++i)
    headers += header(nameAt[i], sections[i].Type, offsets[i], sections[i].Size);
  headers += header(namesName, 3, namesAt, names.size());
  // The literal is split because a hex escape takes every hex digit after it: the E of ELF would
  // become part of \x7F. Class and byte order follow, and ten more bytes fill the 16 of the
  // identification.
  std::string head = std::string("\x7F"
                                 "ELF",
                                 4) +
                     static_cast<char>(wide ? 2 : 1) + static_cast<char>(big ? 2 : 1) +
                     std::string(10, '\1');
  head += number(2, 2) + number(62, 2) + number(1, 4) + number(0, word) + number(0, word) +
          number(table, word) + number(0, 4) + number(headSize, 2) + number(0, 2) + number(0, 2) +
          number(wide ? 64 : 40, 2) + number(sections.size() + 2, 2) +
          number(sections.size() + 1, 2);
  return head + data + names + headers;
}

} // namespace

// Every saver carries its engine whole: an engine with debug sections is worth a warning that
// says how much they are, read from the section table of any kind of ELF file.
TEST_F(OdpackBundleTest, AnEngineWithDebugSectionsIsBundledWithAWarningOfTheirSize) {
  // Its 5000 bytes of debug data would read as "5 KB" if the table were found. In the 64-bit head
  // the table's offset is at 0x28, after 16 bytes of identification, 8 of type, machine and
  // version, and two words.
  std::string broken = ElfEngine(true, false, {{".text", 1, 600}, {".debug_info", 1, 5000}});
  broken.replace(0x28, 8, std::string(8, '\x7F')); // the section table far beyond the file
  const struct {
    // Debug is the size expected in the warning, or empty where no warning may come. Sections are
    // added up before rounding: 3000 + 1096 = 4096 gives 4 KB. Symbol and string tables are not
    // counted, while .zdebug sections are.
    std::string Name, Engine, Debug;
  } cases[] = {
      {"64 bits",
       ElfEngine(true, false,
                 {{".text", 1, 200}, {".debug_info", 1, 3000}, {".debug_line", 1, 1096}}),
       "4 KB"},
      {"32 bits, big-endian",
       ElfEngine(false, true, {{".text", 1, 100}, {".debug_str", 1, 2048}, {".symtab", 2, 64}}),
       "2 KB"},
      {"compressed", ElfEngine(true, true, {{".text", 1, 100}, {".zdebug_info", 1, 1500}}), "1 KB"},
      {"small", ElfEngine(false, false, {{".text", 1, 100}, {".debug_abbrev", 1, 300}}),
       "300 bytes"},
      {"no debug sections",
       ElfEngine(true, false, {{".text", 1, 600}, {".symtab", 2, 96}, {".strtab", 3, 40}}), ""},
      {"a section table that is not there", broken, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    odtest::WriteFile(Dir / "elf-engine", c.Engine);
    const auto r = Odpack(
        Bundle(Dir / "elf-engine", Dir / "p.odp", Dir / "g.odg", Dir / "t.mid", Dir / "saver"));
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // The first case reads "4 KB of debug sections (of its 5 KB)": 64 bytes of head, 4296 of data,
    // 41 of names and 320 of table make 4721 in all.
    const std::string warning =
        c.Debug.empty()
            ? ""
            : "odpack: warning: " + (Dir / "elf-engine") + " carries " + c.Debug +
                  " of debug sections (of its " + SizeWords(static_cast<long>(c.Engine.size())) +
                  "), and so would the saver; bundle a stripped copy instead (strip -o "
                  "ondaris-small " +
                  (Dir / "elf-engine") + ")\n";
    EXPECT_EQ(r.Err, warning);
  }
}

// strip keeps the program and drops what follows it: a stripped saver is an engine without
// symbols or package, and info says what may have happened. The engine as built keeps its
// symbols and is named as the bare engine.
TEST_F(OdpackBundleTest, InfoOnAStrippedSaverSaysItMayHaveBeenStripped) {
  ASSERT_EQ(Odpack(Bundle(ONDARIS_BIN, Dir / "p.odp", Dir / "g.odg", Dir / "t.mid", Dir / "saver"))
                .ExitCode,
            0);
  ASSERT_EQ(odtest::RunProcess({"/usr/bin/strip", "-o", Dir / "stripped", Dir / "saver"}).ExitCode,
            0);
  // The .symtab section, type 2, is what sets this file apart: info takes an engine with symbols
  // for one as it was built.
  odtest::WriteFile(Dir / "symbols",
                    ElfEngine(true, false, {{".text", 1, 100}, {".symtab", 2, 48}}));
  const std::string stripped =
      ": no package: the file may have been stripped after it was made, which drops a "
      "saver's package (a bare engine has none either: make a saver with odpack bundle)";
  const std::string bare =
      ": no package found: this is the bare engine; make a saver with odpack bundle";
  // The last case was never stripped but has no symbols either, and gets the same answer; hence
  // the "may" in the text. info with and without --package and unpack all have to give the same
  // words for the stripped saver.
  odtest::ExpectRefusals({
      {"a stripped saver", {"info", "--package", Dir / "stripped"}, 1, Dir / "stripped" + stripped},
      {"a stripped saver told in words",
       {"info", Dir / "stripped"},
       1,
       Dir / "stripped" + stripped},
      {"unpacked",
       {"unpack", Dir / "stripped", "-d", Dir / "parts"},
       1,
       Dir / "stripped" + stripped},
      {"an engine with symbols", {"info", "--package", Dir / "symbols"}, 1, Dir / "symbols" + bare},
      {"the small stand-in without them", {"info", "--package", Engine}, 1, Engine + stripped},
  });
}
