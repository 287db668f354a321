// odpack xscreensaver: the description that the screen-saver daemon's settings program reads,
// checked with xmllint and against the descriptions that the daemon's package installs; and
// what the install puts beside the programs (the demo's description, the documentation that
// the dialog's credit opens) and the uninstall takes away.
#include "MakerInfo.h"
#include "MateCommand.h"
#include "OdpackTestSupport.h"

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>

using odtest::Odpack;

namespace {

const std::string InstalledDescriptions = "/usr/share/xscreensaver/config/";

// Each element of an XML file and the names of the attributes it is given anywhere.
std::map<std::string, std::set<std::string>> ElementsAndAttributes(const std::string& xml) {
  std::map<std::string, std::set<std::string>> found;
  for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    if (at + 1 >= xml.size() || xml[at + 1] == '?' || xml[at + 1] == '/' || xml[at + 1] == '!')
      continue;
    const std::size_t end = xml.find('>', at);
    const std::string tag = xml.substr(at + 1, end - at - 1);
    const std::size_t nameEnd = tag.find_first_of(" \t\r\n/");
    std::set<std::string>& attributes = found[tag.substr(0, nameEnd)];
    for (std::size_t eq = tag.find('='); eq != std::string::npos; eq = tag.find('=', eq + 1)) {
      std::size_t start = tag.find_last_of(" \t\r\n", eq);
      attributes.insert(tag.substr(start + 1, eq - start - 1));
      eq = tag.find('"', tag.find('"', eq) + 1); // past the value
      if (eq == std::string::npos) break;
    }
  }
  return found;
}

std::vector<std::string> InstalledDescriptionFiles() {
  std::vector<std::string> files;
  if (DIR* dir = ::opendir(InstalledDescriptions.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
        files.push_back(InstalledDescriptions + name);
    }
    ::closedir(dir);
  }
  return files;
}

// The value of an XPath expression in the file, without the line end xmllint adds.
std::string XPath(const std::string& file, const std::string& expression) {
  std::string out = odtest::RunProcess({"/usr/bin/xmllint", "--xpath", expression, file}).Out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class OdpackXScreenSaverTest : public ::testing::Test {
protected:
  // A saver whose project has a title in the engine's Windows-1252 with characters XML
  // must escape, and a credit in UTF-8.
  void SetUp() override {
    od::TProjectFileContent content =
        odtest::ProjectContent(odtest::PatternPicture(64, 48), odtest::HalfWaterMask(64, 48));
    content.Title = "Caf\xE9 <Lake> & \"Snow\"";
    content.Credit = "Made by Ren\xC3\xA9";
    odtest::WriteFile(Dir / "p.odp", od::BuildProjectFile(content));
    odtest::WriteFile(Dir / "g.odg", od::BuildGreetingsFile({od::TGreetingPage{}}, false, false));
    odtest::WriteFile(Dir / "t.mid", odtest::MidiNotes({60}, 240));
    const auto r = odtest::BundleSaver(ODPACK_BIN, ONDARIS_BIN, Dir.Path(), Saver);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
  }
  odtest::TTempDir Dir;
  std::string Saver = Dir / "my-saver";
};

} // namespace

TEST_F(OdpackXScreenSaverTest, TheDescriptionIsWellFormedAndSaysWhatTheSaverIsAndTakes) {
  const std::string xml = Dir / "out.xml";
  const auto r = Odpack({"xscreensaver", Saver, "-o", xml});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  const auto lint = odtest::RunProcess({"/usr/bin/xmllint", "--noout", xml});
  EXPECT_EQ(lint.ExitCode, 0) << lint.Err;
  EXPECT_EQ(lint.Err, "");
  const struct {
    const char* Expression;
    std::string Value;
  } values[] = {
      {"string(/screensaver/@name)",
       "my-saver"}, // the settings program finds it by the program's name
      {"string(/screensaver/@_label)", "Caf\xC3\xA9 <Lake> & \"Snow\""},
      {"string(/screensaver/command/@arg)", "-root"},
      {"string(/screensaver/number[@id='speed']/@type)", "slider"},
      {"string(/screensaver/number[@id='speed']/@arg)", "--speed %"},
      {"string(/screensaver/number[@id='speed']/@low)", "10"},
      {"string(/screensaver/number[@id='speed']/@high)", "500"},
      {"string(/screensaver/number[@id='speed']/@default)", "100"},
      {"string(/screensaver/boolean[@id='sound']/@arg-set)", "--sound"},
      {"string(/screensaver/boolean[@id='sound']/@arg-unset)", "--no-sound"},
      {"normalize-space(/screensaver/_description)",
       "Caf\xC3\xA9 <Lake> & \"Snow\" Made by Ren\xC3\xA9 An Ondaris greeting screen saver."},
  };
  for (const auto& v : values)
    EXPECT_EQ(XPath(xml, v.Expression), v.Value) << v.Expression;

  // Printed: what was written, where it goes, and the daemon's line for the saver.
  EXPECT_EQ(r.Out.rfind("wrote " + xml + " (", 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find(InstalledDescriptions), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("\n  \"Caf\xC3\xA9 <Lake> & 'Snow'\"  " + Saver + " -root --sound \\n\\\n"),
            std::string::npos)
      << r.Out;
}

// The elements that describe a saver and its settings in every description the daemon's
// package installs are in ours, and ours uses no element or attribute that none of them does.
TEST_F(OdpackXScreenSaverTest, TheDescriptionHasTheElementsOfTheInstalledOnes) {
  const std::vector<std::string> installed = InstalledDescriptionFiles();
  if (installed.empty()) GTEST_SKIP() << "no descriptions in " << InstalledDescriptions;
  ASSERT_EQ(Odpack({"xscreensaver", Saver, "-q", "-o", Dir / "out.xml"}).ExitCode, 0);
  const auto ours = ElementsAndAttributes(odtest::ReadFile(Dir / "out.xml"));
  std::map<std::string, std::set<std::string>> anywhere;
  std::set<std::string> everywhere;
  for (const std::string& file : installed) {
    const auto theirs = ElementsAndAttributes(odtest::ReadFile(file));
    std::set<std::string> names;
    for (const auto& [element, attributes] : theirs) {
      names.insert(element);
      anywhere[element].insert(attributes.begin(), attributes.end());
    }
    if (&file == &installed.front()) everywhere = names;
    std::erase_if(everywhere, [&](const std::string& e) { return !names.count(e); });
  }
  // A video of the program and the daemon's own updater are not about a saver's settings.
  everywhere.erase("video");
  everywhere.erase("xscreensaver-updater");
  EXPECT_GE(everywhere.size(), 4u);
  for (const std::string& element : everywhere)
    EXPECT_TRUE(ours.count(element)) << "missing <" << element << ">";
  for (const auto& [element, attributes] : ours) {
    ASSERT_TRUE(anywhere.count(element)) << "<" << element << "> is in no installed description";
    for (const std::string& attribute : attributes)
      EXPECT_TRUE(anywhere[element].count(attribute))
          << "<" << element << " " << attribute << "> is in none";
  }
}

TEST_F(OdpackXScreenSaverTest, WritesBesideTheCallerByTheSaversNameAndRefusesWhatIsNoSaver) {
  const auto r =
      odtest::RunProcess({"/bin/sh", "-c", "cd \"$1\" && \"$2\" xscreensaver -q ./my-saver", "sh",
                          Dir.Path(), ODPACK_BIN});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(XPath(Dir / "my-saver.xml", "string(/screensaver/@name)"), "my-saver");
  odtest::WriteFile(Dir / "plain", "not a saver");
  odtest::ExpectRefusals({
      {"the bare engine",
       {"xscreensaver", ONDARIS_BIN, "-o", Dir / "x.xml"},
       1,
       std::string(ONDARIS_BIN) +
           ": no package found: this is the bare engine; make a saver with odpack bundle"},
      {"a plain file",
       {"xscreensaver", Dir / "plain", "-o", Dir / "x.xml"},
       1,
       Dir / "plain" + ": no package found: it is no saver"},
      {"no file",
       {"xscreensaver", Dir / "none", "-o", Dir / "x.xml"},
       1,
       Dir / "none" + ": File not found"},
      {"no saver given", {"xscreensaver", "-o", Dir / "x.xml"}, 2, "missing SAVER"},
  });
  EXPECT_FALSE(odtest::Exists(Dir / "x.xml"));
}

namespace {

// A settings file of the daemon as its settings program writes it, around a programs: list
// (LIST, the lines after the resource's name).
std::string DaemonSettings(const std::string& list) {
  return "# XScreenSaver Preferences File\n"
         "timeout:\t0:10:00\n"
         "mode:\t\tone\n"
         "selected:\t1\n"
         "\n"
         "programs:" +
         list +
         "\n"
         "pointerHysteresis:\t10\n";
}

} // namespace

// --add puts the saver's line at the end of the list, wherever the list ends and however it is
// laid out, and keeps every other byte; a second --add changes nothing and --remove gives the
// file back as it was.
TEST_F(OdpackXScreenSaverTest, AddPutsTheSaverAtTheEndOfTheListAndRemoveTakesItOut) {
  const std::string line = "  \"Caf\xC3\xA9 <Lake> & 'Snow'\"  " + Saver + " -root --sound \\n";
  const struct {
    const char* Name;
    std::string Before, After;
    int Entry;        // the entry's place, which --add prints
    std::string Back; // what --remove leaves, when it is not Before
  } cases[] = {
      {"as the settings program writes it",
       DaemonSettings("\t\t\t\t\\\n\t\t\t\tmaze --root\t\t\\n\\\n- GL:\t\t\t\tsproingies "
                      "--root\t\t\\n\\\n  \"Big\"  xmatrix --root\t\t\\n\n"),
       DaemonSettings("\t\t\t\t\\\n\t\t\t\tmaze --root\t\t\\n\\\n- GL:\t\t\t\tsproingies "
                      "--root\t\t\\n\\\n  \"Big\"  xmatrix --root\t\t\\n\\\n" +
                      line + "\n"),
       3, ""},
      {"the last entry without a line break of the list",
       DaemonSettings(" \\\n  maze --root \\n\\\n  qix --root\n"),
       DaemonSettings(" \\\n  maze --root \\n\\\n  qix --root \\n\\\n" + line + "\n"), 2,
       DaemonSettings(" \\\n  maze --root \\n\\\n  qix --root \\n\n")},
      {"a list ended by an empty line", DaemonSettings(" \\\n  maze --root \\n\\\n\n"),
       DaemonSettings(" \\\n  maze --root \\n\\\n" + line + "\\\n\n"), 1, ""},
      {"an empty list", DaemonSettings("\n"), DaemonSettings("\\\n" + line + "\n"), 0, ""},
      {"an entry on the list's own line", DaemonSettings(" maze --root\n"),
       DaemonSettings(" maze --root \\n\\\n" + line + "\n"), 1,
       DaemonSettings(" maze --root \\n\n")},
  };
  const std::string settings = Dir / ".xscreensaver";
  const odtest::TEnvChanges env{{"HOME", Dir.Path()}};
  const std::vector<std::string> add{ODPACK_BIN, "xscreensaver",   Saver,
                                     "--add",    "--descriptions", Dir / "config"};
  const std::vector<std::string> remove{ODPACK_BIN, "xscreensaver", Saver, "--remove", "-q"};
  ASSERT_EQ(::mkdir((Dir / "config").c_str(), 0755), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    odtest::WriteFile(settings, c.Before);
    auto r = odtest::RunProcess(add, env);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(odtest::ReadFile(settings), c.After);
    EXPECT_NE(r.Out.find("changed " + settings + " with " + Saver + " as entry " +
                         std::to_string(c.Entry) + " of its programs: list"),
              std::string::npos)
        << r.Out;
    r = odtest::RunProcess(add, env);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find(" is in the programs: list of " + settings + " already"),
              std::string::npos)
        << r.Out;
    EXPECT_EQ(odtest::ReadFile(settings), c.After);
    r = odtest::RunProcess(remove, env);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // The one line that --add changed loses its backslash again, nothing else it had.
    EXPECT_EQ(odtest::ReadFile(settings), c.Back.empty() ? c.Before : c.Back);
  }
  // An entry of the saver's that is not chosen (a leading -), with another label and its
  // name quoted, is the saver's all the same.
  const std::string before =
      DaemonSettings(" \\\n- \"Old\" '" + Saver + "' -root \\n\\\n  qix --root \\n\n");
  odtest::WriteFile(settings, before);
  EXPECT_EQ(odtest::RunProcess(add, env).ExitCode, 0);
  EXPECT_EQ(odtest::ReadFile(settings), before);
  EXPECT_EQ(odtest::RunProcess(remove, env).ExitCode, 0);
  EXPECT_EQ(odtest::ReadFile(settings), DaemonSettings(" \\\n  qix --root \\n\n"));
}

// Without a file, or without a list in it, --add starts from the daemon's own list, so that
// its other programs stay; the description goes into the settings program's folder, and where
// it cannot the command that puts it there is said.
TEST_F(OdpackXScreenSaverTest, AddStartsFromTheDaemonsOwnListAndPlacesTheDescription) {
  const std::string settings = Dir / ".xscreensaver";
  const odtest::TEnvChanges env{{"HOME", Dir.Path()}};
  ASSERT_EQ(::mkdir((Dir / "config").c_str(), 0755), 0);
  auto r = odtest::RunProcess(
      {ODPACK_BIN, "xscreensaver", Saver, "--add", "--descriptions", Dir / "config"}, env);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  const std::string made = odtest::ReadFile(settings);
  EXPECT_EQ(made.rfind("programs:", 0), 0u) << made;
  EXPECT_TRUE(made.ends_with(" -root --sound \\n\n")) << made;
  EXPECT_NE(r.Out.find("made " + settings), std::string::npos) << r.Out;
  if (odtest::Exists("/etc/X11/app-defaults/XScreenSaver")) {
    EXPECT_NE(made.find("maze --root"), std::string::npos);
    EXPECT_GT(std::count(made.begin(), made.end(), '\n'), 100);
  }
  EXPECT_EQ(XPath(Dir / "config/my-saver.xml", "string(/screensaver/@name)"), "my-saver");
  r = odtest::RunProcess(
      {ODPACK_BIN, "xscreensaver", Saver, "--add", "--descriptions", Dir / "config"}, env);
  EXPECT_NE(r.Out.find(Dir / "config/my-saver.xml is there already"), std::string::npos) << r.Out;
  // A file of other settings keeps them and gets the list after them.
  odtest::WriteFile(settings, "timeout: 0:05:00\nlock: False");
  r = odtest::RunProcess(
      {ODPACK_BIN, "xscreensaver", Saver, "--add", "-q", "--descriptions", Dir / "config"}, env);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(odtest::ReadFile(settings).rfind("timeout: 0:05:00\nlock: False\nprograms:", 0), 0u);

  // --remove takes the description away too, since it is the saver's own.
  r = odtest::RunProcess(
      {ODPACK_BIN, "xscreensaver", Saver, "--remove", "--descriptions", Dir / "config"}, env);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("took " + Saver + " out of the programs: list of " + settings),
            std::string::npos)
      << r.Out;
  EXPECT_FALSE(odtest::Exists(Dir / "config/my-saver.xml"));
  EXPECT_EQ(odtest::ReadFile(settings).find(Saver), std::string::npos);

  // A folder the description cannot go to: it is written here, with the command for root.
  r = odtest::RunProcess({"/bin/sh", "-c",
                          "cd \"$1\" && \"$2\" xscreensaver -q \"$3\" --add "
                          "--descriptions \"$1/none\"",
                          "sh", Dir.Path(), ODPACK_BIN, Saver},
                         env);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err,
            "odpack: warning: the settings program reads descriptions in " +
                Dir / "none only, where my-saver's cannot go (cannot create " +
                Dir / "none/my-saver.xml: No such file or directory); as root, cp " +
                Dir / "my-saver.xml " +
                Dir / "none/my-saver.xml gives its entry the Speed slider and the Music box\n");
  EXPECT_EQ(XPath(Dir / "my-saver.xml", "string(/screensaver/@name)"), "my-saver");

  ASSERT_EQ(odtest::RunProcess({"/usr/bin/cp", Saver, Dir / "back\\slash"}).ExitCode, 0);
  odtest::ExpectRefusals({
      {"a name the daemon's file reads as an escape",
       {"xscreensaver", Dir / "back\\slash", "--add"},
       1,
       Dir / "back\\slash" +
           ": its name holds a backslash, which the daemon's settings file reads as an escape; "
           "rename it"},
      {"both",
       {"xscreensaver", Saver, "--add", "--remove"},
       2,
       "--add and --remove exclude each other"},
      {"a folder alone",
       {"xscreensaver", Saver, "--descriptions", Dir.Path()},
       2,
       "--descriptions goes with --add or --remove"},
  });
}

// The MATE theme names the saver, its title and its window run, in the user's themes by
// default; a saver outside the folders MATE runs programs from is named where it must go.
TEST_F(OdpackXScreenSaverTest, TheMateThemeRunsTheSaverInTheHostsWindow) {
  const odtest::TEnvChanges env{{"HOME", Dir.Path()}, {"XDG_DATA_HOME", std::nullopt}};
  auto r = odtest::RunProcess({ODPACK_BIN, "mate", Saver}, env);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string theme = Dir / ".local/share/applications/screensavers/my-saver.desktop";
  EXPECT_EQ(odtest::ReadFile(theme),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Caf\xC3\xA9 <Lake> & \"Snow\"\n"
            "Comment=Made by Ren\xC3\xA9 (an Ondaris greeting screen saver)\n"
            "TryExec=/usr/libexec/xscreensaver/my-saver\n"
            "Exec=/usr/libexec/xscreensaver/my-saver -root\n"
            "StartupNotify=false\n"
            "Terminal=false\n"
            "Categories=Screensaver;\n"
            "OnlyShowIn=MATE;\n");
  EXPECT_EQ(r.Err, "odpack: warning: MATE's screen saver runs only the programs in "
                   "/usr/libexec/xscreensaver/ and /usr/lib/mate-screensaver/mate-screensaver/; "
                   "the theme runs /usr/libexec/xscreensaver/my-saver, and as root, install -m "
                   "755 " +
                       Saver + " /usr/libexec/xscreensaver/my-saver puts the saver there\n");
  EXPECT_NE(r.Out.find("gsettings set org.mate.screensaver themes \"['screensavers-my-saver']\""),
            std::string::npos)
      << r.Out;
  r = odtest::RunProcess({ODPACK_BIN, "mate", Saver, "--remove"}, env);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_FALSE(odtest::Exists(theme));

  // A name that the Exec line must quote comes back whole through the value's escapes and
  // the shell's quoting, which MATE's screen saver reads the line with (/bin/sh here).
  for (const std::string name :
       {"/usr/libexec/xscreensaver/plain-1.2", "/usr/libexec/xscreensaver/my saver",
        "/usr/libexec/xscreensaver/a$b\"c\\d`e'f%g"}) {
    SCOPED_TRACE(name);
    const std::string entry = odpack::MateTheme("x", name, "T", "");
    const auto value = [&](const std::string& key) {
      const std::size_t at = entry.find("\n" + key + "=") + key.size() + 2;
      std::string escaped = entry.substr(at, entry.find('\n', at) - at), plain;
      for (std::size_t k = 0; k < escaped.size(); ++k)
        plain += escaped[k] == '\\' && k + 1 < escaped.size() ? escaped[++k] : escaped[k];
      return plain;
    };
    r = odtest::RunProcess(
        {"/bin/sh", "-c", "eval \"set -- $0\"; printf '%s|%s' \"$1\" \"$2\"", value("Exec")});
    EXPECT_EQ(r.Out, name + "|-root") << r.Err << entry;
    EXPECT_EQ(value("TryExec"), name);
  }
}

TEST(OdpackInstall, PutsTheDescriptionAndTheDocumentationAndTheUninstallTakesAwayWhatItPut) {
  odtest::TTempDir prefix;
  odtest::WriteFile(prefix / "mine.txt", "not ours\n"); // a file of the prefix's own stays
  auto r = odtest::RunProcess({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix.Path()},
                              {}, 300);
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  const std::string doc = prefix / INSTALL_DOCDIR;
  EXPECT_EQ(odtest::RunProcess({"/usr/bin/xmllint", "--noout",
                                prefix / "share/xscreensaver/config/ondaris-demo.xml"})
                .ExitCode,
            0);
  EXPECT_EQ(odtest::ReadFile(doc + "/README.md"),
            odtest::ReadFile(std::string(TEST_SOURCE_DIR) + "/../README.md"));
  for (const char* page : {"/odpack.1.txt", "/ondaris.7.txt"}) {
    const std::string text = odtest::Exists(doc + page) ? odtest::ReadFile(doc + page) : "";
    EXPECT_NE(text.find("Ondaris manual"), std::string::npos) << page;
    // No font change left unrendered (the pages may quote RTF's control words, \fcharset).
    for (const char* code : {"\\fB", "\\fI", "\\fR", "\\fP", "\\f("})
      EXPECT_EQ(text.find(code), std::string::npos)
          << page << " is not plain text: it holds " << code;
  }
  // The dialog's credit opens that folder of the configured prefix, unless the build says
  // otherwise.
  if (std::string(HOMEPAGE_SETTING).empty())
    EXPECT_EQ(std::string(od::MakerWebAddress),
              std::string("file://") + INSTALL_PREFIX + "/" + INSTALL_DOCDIR + "/");
  else
    EXPECT_EQ(std::string(od::MakerWebAddress), HOMEPAGE_SETTING);

  const std::string manifest = doc + "/install_manifest.txt";
  ASSERT_TRUE(odtest::Exists(manifest));
  std::vector<std::string> installed;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix.Path()))
    if (entry.is_regular_file() && entry.path() != prefix / "mine.txt")
      installed.push_back(entry.path());
  for (const std::string& file : installed)
    EXPECT_NE(odtest::ReadFile(manifest).find(file + "\n"), std::string::npos) << file;

  r = odtest::RunProcess({std::string(TEST_SOURCE_DIR) + "/../scripts/uninstall", prefix.Path()});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  for (const std::string& file : installed)
    EXPECT_FALSE(odtest::Exists(file)) << file;
  EXPECT_FALSE(std::filesystem::exists(doc));
  EXPECT_EQ(odtest::ReadFile(prefix / "mine.txt"), "not ours\n");
  // Nothing left to take away: said, and a failure.
  r = odtest::RunProcess({std::string(TEST_SOURCE_DIR) + "/../scripts/uninstall", prefix.Path()});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("nothing of Ondaris is installed"), std::string::npos) << r.Err;
}
