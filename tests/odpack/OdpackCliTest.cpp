// odpack's help and version, and the installed programs and manual pages.
#include "OdpackTestSupport.h"
#include "Version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using odtest::Odpack;

namespace {

// Names the first help test looks for. The option table of the next test lists the commands again,
// so a new command has to be entered in both places.
const std::vector<std::string> Commands = {"project", "greetings", "bundle",     "info",
                                           "unpack",  "render",    "render-page"};

} // namespace

TEST(OdpackHelp, ListsEveryCommandOnALineOfItsOwn) {
  for (const char* flag : {"--help", "-h"}) {
    auto r = Odpack({flag});
    EXPECT_EQ(r.ExitCode, 0) << flag;
    EXPECT_EQ(r.Err, "");
    for (const std::string& command : Commands) {
      // The newline and two blanks tie the name to the start of a help line, and the blank after
      // it keeps "render" from being found on the line of "render-page".
      const std::size_t at = r.Out.find("\n  " + command + " ");
      ASSERT_NE(at, std::string::npos) << command << " is missing from\n" << r.Out;
      // A summary follows on the same line.
      const std::size_t end = r.Out.find('\n', at + 1);
      // The distance counts from the newline before the command, so newline, indent, name and
      // blank take size + 4 of it. For "info" it must exceed 24, which leaves at least 17
      // characters for padding and summary.
      EXPECT_GT(end - at, command.size() + 20) << command;
    }
  }
}

TEST(OdpackHelp, EachCommandGivesItsUsageAndASentencePerOption) {
  const std::map<std::string, std::vector<std::string>> options = {
      {"project",
       {"--scene S.jpg", "--mask M.png", "--waves KIND", "--params P.ini", "--title T",
        "--credit C", "--extra X", "-q", "-o OUT"}},
      {"greetings",
       {"--page PAGE", "--page-file FILE", "--color #RRGGBB", "--seconds N", "--loop", "--pulse",
        "-q", "-o OUT"}},
      {"bundle",
       {"--engine ENGINE", "--project P", "--greetings G", "--tune T.mid", "--unchecked", "-q",
        "-o OUT"}},
      {"info", {"SAVER", "--project F", "--greetings F", "--package F"}},
      {"unpack", {"SAVER", "-d DIR", "-q"}},
      {"render",
       {"PROJECT", "--fit WxH", "--speed PCT", "--seed N", "--frames N", "--layer frame|mask", "-q",
        "-o OUT.png|.ppm"}},
      {"render-page",
       {"GREETINGS", "--page N", "--size WxH", "--background #RRGGBB", "--over PROJECT", "--key",
        "-q", "-o OUT.png|.ppm"}},
  };
  for (const auto& [command, list] : options) {
    // --help anywhere after the command, and -h alike.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{command, "--help"}, {command, "-o", "x", "-h"}}) {
      // The second form asks for help late, after an -o and without the command's other arguments;
      // help must still win over the checks of a normal run.
      auto r = Odpack(args);
      EXPECT_EQ(r.ExitCode, 0) << command;
      // A search backwards from position 0 can match at the very start or nowhere, so this tests a
      // prefix without scanning the rest.
      EXPECT_EQ(r.Out.rfind("usage: odpack " + command + " ", 0), 0u) << r.Out;
      for (const std::string& option : list) {
        const std::size_t at = r.Out.find("\n  " + option + " ");
        ASSERT_NE(at, std::string::npos) << command << ": " << option << " in\n" << r.Out;
        // The option starts at + 3, after the newline and two blanks, so at + 3 + size is the
        // character behind it. If nothing but blanks followed, the search would stop at the line's
        // own newline and the two positions would be equal.
        EXPECT_NE(r.Out.find_first_not_of(' ', at + 3 + option.size()), r.Out.find('\n', at + 1))
            << option;
      }
    }
  }
}

TEST(OdpackHelp, VersionAndWrongCommands) {
  auto r = Odpack({"--version"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, std::string("odpack ") + od::OndarisVersion + "\n");
  // Ties the version constant of the code to the one the tests are built with, which the install
  // test below expects from the installed program and its manual page.
  EXPECT_EQ(std::string(od::OndarisVersion), ONDARIS_VERSION);
  const std::string usage =
      "usage: odpack COMMAND [OPTIONS]   (odpack COMMAND --help for a command's options)\n";
  r = Odpack({});
  // A wrong command line ends with 2, while a file that cannot be used ends with 1, as the
  // refusals at the end show.
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Err, "odpack: no command given\n" + usage);
  r = Odpack({"frobnicate"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Err, "odpack: unknown command frobnicate\n" + usage);
}

// As make install installs: the programs stripped.
TEST(OdpackInstall, InstallsTheProgramsAndManualPagesThatManShows) {
  odtest::TTempDir prefix;
  auto r = odtest::RunProcess(
      {CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix.Path(), "--strip"}, {}, 300);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  for (const char* program : {"bin/odpack", "bin/ondaris", "bin/ondaris-demo"}) {
    struct stat st {};
    ASSERT_EQ(::stat((prefix / program).c_str(), &st), 0) << program;
    EXPECT_TRUE(st.st_mode & S_IXUSR) << program;
    // No debug sections and no symbol table in any of them.
    const auto sections = odtest::RunProcess({"/usr/bin/readelf", "-S", "-W", prefix / program});
    // Has to stop here on failure: with no output from readelf, both searches below would find
    // nothing and pass.
    ASSERT_EQ(sections.ExitCode, 0) << program << sections.Err;
    EXPECT_EQ(sections.Out.find(" .debug_"), std::string::npos) << program;
    // The blanks on both sides match the whole section name. The dynamic symbol table, .dynsym, is
    // kept by stripping and does not count.
    EXPECT_EQ(sections.Out.find(" .symtab "), std::string::npos) << program;
  }
#ifndef ONDARIS_SANITIZED
  // A saver small enough to mail: the stripped engine and its package.
  EXPECT_LT(odtest::FileSize(prefix / "bin/ondaris-demo"), 1536 * 1024);
#endif
  r = odtest::RunProcess({prefix / "bin/odpack", "--version"});
  EXPECT_EQ(r.Out, std::string("odpack ") + ONDARIS_VERSION + "\n");
  // The installed demo saver carries its package; the installed engine does not.
  r = odtest::RunProcess({prefix / "bin/odpack", "info", "--package", prefix / "bin/ondaris-demo"});
  // "entries: 3" and its newline are 11 characters, so a count such as 30 would not pass.
  EXPECT_EQ(r.Out.substr(0, 11), "entries: 3\n") << r.Err;
  EXPECT_EQ(odtest::RunProcess({prefix / "bin/odpack", "info", "--package", prefix / "bin/ondaris"})
                .ExitCode,
            1);

  const struct {
    const char* Page;
    std::vector<std::string> Shows;
  } pages[] = {
      {"share/man/man1/odpack.1",
       {"odpack - build, inspect and render", "render-page", "EXIT STATUS", ONDARIS_VERSION}},
      {"share/man/man7/ondaris.7",
       {"-window-id ID", "-root", "ONDARIS_SOUNDFONT", "ONDARIS_VSYNC", "ONDARIS_STATS",
        "ONDARIS_THREADS", "$XDG_RUNTIME_DIR/ondaris/", "${TMPDIR:-/tmp}/ondaris-<uid>/",
        "[Config]"}},
  };
  for (const auto& p : pages) {
    // Warnings of the formatter arrive on the error output, which must stay empty. The fixed width
    // keeps line breaks the same on any terminal, and MAN_KEEP_FORMATTING must be unset because
    // escape sequences kept in the output could split the texts searched for.
    r = odtest::RunProcess({"/usr/bin/man", "--warnings", "-l", prefix / p.Page},
                           {{"MANWIDTH", "100"},
                            {"MAN_KEEP_FORMATTING", std::nullopt},
                            {"PAGER", "cat"},
                            {"MANPAGER", "cat"}});
    EXPECT_EQ(r.ExitCode, 0) << p.Page;
    EXPECT_EQ(r.Err, "") << p.Page;
    for (const std::string& text : p.Shows)
      EXPECT_NE(r.Out.find(text), std::string::npos) << p.Page << ": " << text;
  }
}

// Short files that start like a known kind of file are refused with their reason, never with
// a text of the C++ library.
TEST(OdpackRefusals, ShortFilesThatStartLikeAKnownKindSayWhyTheyAreRefused) {
  odtest::TTempDir dir;
  // Each start is recognisable but ends before the fields that should follow: "RIFFxyz", for one,
  // has 3 of the 4 bytes of its size.
  for (const char* start : {"RIFF", "RIFFx", "RIFFxyz", "MThd", "\xFF\xD8\xFF", "{\\rtf"}) {
    odtest::WriteFile(dir / "short", start);
    for (const char* kind : {"--project", "--greetings", "--package"}) {
      auto r = Odpack({"info", kind, dir / "short"});
      EXPECT_EQ(r.ExitCode, 1) << kind << " " << start;
      EXPECT_EQ(r.Err.rfind("odpack: " + (dir / "short"), 0), 0u) << r.Err;
      // The exceptions of libstdc++'s std::string carry "basic_string" in their text, so finding
      // it would mean that a raw library message reached the user.
      EXPECT_EQ(r.Err.find("basic_string"), std::string::npos) << r.Err;
    }
  }
}
