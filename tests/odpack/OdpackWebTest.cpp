// odpack web: what it refuses, the page it writes (self-contained, its texts escaped), and the
// WebAssembly engine's frames against odpack render's, run outside a browser by node.
#include "OdpackTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

using odtest::Odpack;

namespace {

class OdpackWebTest : public odtest::TDemoPartsTest {
protected:
  static std::string Demo(const std::string& name) { return DemoPart(name); }

  odtest::TProcessResult Web(std::vector<std::string> args) {
    args.insert(args.begin(), "web");
    std::vector<std::string> argv{ODPACK_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return odtest::RunProcess(argv, odtest::SaverEnv("", Dir / "temp"), 120);
  }

  // The page without the player's data, whose base64 may hold any run of letters.
  static std::string WithoutData(const std::string& html) {
    const std::string open = "<script id=\"ondaris-data\" type=\"application/json\">";
    const std::size_t from = html.find(open);
    const std::size_t to = html.find("</script>", from);
    if (from == std::string::npos || to == std::string::npos) return html;
    return html.substr(0, from + open.size()) + html.substr(to);
  }

  odtest::TTempDir Dir;
};

TEST_F(OdpackWebTest, RefusesBadInputAndWritesNothing) {
  const std::string out = Dir / "greeting.html";
  const std::string project = Demo("project.odp"), greetings = Demo("greetings.odg");
  const std::string notMidi = Dir / "tune.mid";
  odtest::WriteFile(notMidi, "RIFF....");
  const std::vector<odtest::TRefusal> table = {
      {"no input", {"web", "-o", out}, 2, "give a SAVER or --project P --greetings G"},
      {"a project without its pages",
       {"web", "--project", project, "-o", out},
       2,
       "--project needs its --greetings G"},
      {"a saver and a tune",
       {"web", ONDARIS_DEMO_BIN, "--tune", notMidi, "-o", out},
       2,
       "--greetings and --tune go with --project; a saver brings its own"},
      {"no saver", {"web", notMidi, "-o", out}, 1, notMidi + ": no package found"},
      {"a greetings file as the project",
       {"web", "--project", greetings, "--greetings", greetings, "-o", out},
       1,
       greetings + " is a greetings file, not a project file"},
      {"a project as the pages",
       {"web", "--project", project, "--greetings", project, "-o", out},
       1,
       project + " is a project file, not a greetings file"},
      {"a tune that is none",
       {"web", "--project", project, "--greetings", greetings, "--tune", notMidi, "-o", out},
       1,
       notMidi + " is not a Standard MIDI File (it does not start with MThd)"},
      {"a folder that is not there",
       {"web", "--project", project, "--greetings", greetings, "-o", Dir / "none/greeting.html"},
       1,
       "cannot create " + Dir / "none/greeting.html" + ": No such file or directory"},
      {"over its own saver",
       {"web", "--project", project, "--greetings", greetings, "-o", project},
       1,
       project + ": the output is the same file as the project " + project +
           "; give -o another name"},
  };
  if (ONDARIS_WEB_ENGINE_BUILT) odtest::ExpectRefusals(table);
  // Nothing beside the tune: no page, and no temporary file of one.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"tune.mid"});
}

TEST_F(OdpackWebTest, WritesOneSelfContainedPageWithItsTextsEscaped) {
  const std::string out = Dir / "greeting.html";
  if (!ONDARIS_WEB_ENGINE_BUILT) {
    const odtest::TProcessResult r = Web({ONDARIS_DEMO_BIN, "-o", out});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("built without emscripten"), std::string::npos) << r.Err;
    EXPECT_FALSE(odtest::Exists(out));
    GTEST_SKIP() << "emscripten not found: odpack web and its tests are skipped";
  }
  // A project whose texts would end the page's script and open another if put in as they are,
  // with a byte that is no UTF-8 (read as the saver reads it: Windows-1252, where 0xFF is "ÿ"),
  // and the marks of the page's template.
  const std::string hostile = "</script><script>alert(1)</script>\xFF";
  const std::string project = Dir / "hostile.odp";
  ASSERT_EQ(Odpack({"project", "--scene", Demo("scene.jpg"), "--mask", Demo("mask.png"), "--params",
                    Demo("params.ini"), "--title", hostile, "--credit",
                    "\"&<b>@SCRIPT@@DATA@@TITLE@", "-q", "-o", project})
                .ExitCode,
            0);
  const odtest::TProcessResult r = Web({"--project", project, "--greetings", Demo("greetings.odg"),
                                        "--tune", Demo("tune.mid"), "-o", out, "--seed", "7"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::regex line("wrote " + out +
                        " \\(([0-9.]+) (MB|KB): engine [0-9]+ KB, scene [0-9]+ KB, pages [0-9]+ "
                        "KB, tune [0-9.]+ (KB|MB)\\)\n");
  EXPECT_TRUE(std::regex_match(r.Out, line)) << r.Out;
  const std::string html = odtest::ReadFile(out);
  const std::string page = WithoutData(html);
  // Two scripts of the page's own, and nothing it would fetch from anywhere.
  std::size_t scripts = 0;
  for (std::size_t at = html.find("</script>"); at != std::string::npos;
       at = html.find("</script>", at + 1))
    ++scripts;
  EXPECT_EQ(scripts, 2u);
  for (const char* outside :
       {"http:", "https:", "src=", "url(", "import(", "@import", "fetch(", "XMLHttpRequest"})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  // One reference, the icon, which is none (a browser would ask the server for one otherwise).
  EXPECT_EQ(page.find("href="), page.find("<link rel=\"icon\" href=\"data:,\">") + 17);
  EXPECT_EQ(page.find("href=", page.find("href=") + 1), std::string::npos);
  EXPECT_NE(
      page.find("<title>&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;\xC3\xBF</title>"),
      std::string::npos);
  EXPECT_NE(html.find("\"title\":\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/"
                      "script\\u003e\xC3\xBF\",\"credit\":\"\\\"\\u0026\\u003cb\\u003e@SCRIPT@@"
                      "DATA@@TITLE@\""),
            std::string::npos);
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(html.find("\"seed\":7,"), std::string::npos);
  // The same page once more: the same bytes, since the seed is given.
  ASSERT_EQ(Web({"--project", project, "--greetings", Demo("greetings.odg"), "--tune",
                 Demo("tune.mid"), "-o", Dir / "again.html", "--seed", "7", "-q"})
                .ExitCode,
            0);
  EXPECT_TRUE(odtest::ReadFile(Dir / "again.html") == html);
  // Without a tune, no tune's part.
  const odtest::TProcessResult silent =
      Web({"--project", project, "--greetings", Demo("greetings.odg"), "-o", out});
  ASSERT_EQ(silent.ExitCode, 0) << silent.Err;
  EXPECT_EQ(silent.Out.find("tune"), std::string::npos) << silent.Out;
  // The tune was encoded in the copy's own folder, which goes with it.
  EXPECT_TRUE(odtest::CopyFolders(Dir / "temp/ondaris").empty());
}

TEST_F(OdpackWebTest, EngineFramesAreThoseOfRender) {
  const std::string node = odtest::FindProgram("node");
  if (!ONDARIS_WEB_ENGINE_BUILT || node.empty()) GTEST_SKIP() << "no WebAssembly engine or no node";
  // The demo's snow, and its scene with rain instead.
  std::string params = odtest::ReadFile(Demo("params.ini"));
  const std::size_t kind = params.find("Kind=1");
  ASSERT_NE(kind, std::string::npos);
  params.replace(kind, 6, "Kind=2");
  odtest::WriteFile(Dir / "rain.ini", params);
  ASSERT_EQ(Odpack({"project", "--scene", Demo("scene.jpg"), "--mask", Demo("mask.png"), "--params",
                    Dir / "rain.ini", "-q", "-o", Dir / "rain.odp"})
                .ExitCode,
            0);
  struct TCase {
    std::string Project, Size, Step, Seed;
  };
  const std::vector<TCase> cases = {{Demo("project.odp"), "640x360", "1", "7"},
                                    {Demo("project.odp"), "390x844", "200", "12345"},
                                    {Dir / "rain.odp", "1280x720", "90", "4000000000"},
                                    {Dir / "rain.odp", "333x211", "7", "0"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Project + " " + c.Size + " step " + c.Step + " seed " + c.Seed);
    const std::string html = Dir / "page.html", scene = Dir / "scene.ppm";
    ASSERT_EQ(Web({"--project", c.Project, "--greetings", Demo("greetings.odg"), "-o", html,
                   "--seed", c.Seed, "-q"})
                  .ExitCode,
              0);
    ASSERT_EQ(Odpack({"render", c.Project, "-q", "-o", scene}).ExitCode, 0);
    ASSERT_EQ(Odpack({"render", c.Project, "--fit", c.Size, "--seed", c.Seed, "--frames", c.Step,
                      "-q", "-o", Dir / "render.ppm"})
                  .ExitCode,
              0);
    const odtest::TProcessResult r =
        odtest::RunProcess({node, TEST_SOURCE_DIR "/odpack/WebEngineFrame.mjs", html, scene, c.Size,
                            c.Step, Dir / "engine.ppm"},
                           {}, 120);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::string engine = odtest::ReadFile(Dir / "engine.ppm");
    const std::string render = odtest::ReadFile(Dir / "render.ppm");
    ASSERT_EQ(engine.size(), render.size());
    EXPECT_TRUE(engine == render) << "the engine's frame differs from odpack render's";
  }
}

} // namespace
