#include "WebCommand.h"

#include "AppendedPackage.h"
#include "Convert.h"
#include "Errors.h"
#include "Files.h"
#include "ImageFiles.h"
#include "InputChecks.h"
#include "OutputFile.h"
#include "PageScript.h"
#include "ProjectFile.h"
#include "Random.h"
#include "SaverParts.h"
#include "System.h"
#include "TuneAudio.h"
#include "WebPlayerFiles.h"
#include "XScreenSaverCommand.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace odpack {

namespace {

// The sizes each page is drawn at by our own text code: the player shows the one nearest the
// canvas in shape, then in height, scaled to the canvas's height and centred. Screens of 16:9
// at three heights, 16:10 and 4:3, and phones held upright (390 x 844 at three device pixels
// to the CSS pixel, and 9:16).
struct TPageSize {
  int Width, Height;
};
constexpr TPageSize PageSizes[] = {{1280, 720},  {1920, 1080}, {2560, 1440}, {1920, 1200},
                                   {2048, 1536}, {1170, 2532}, {1080, 1920}};

std::string Base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{static_cast<uint8_t>(bytes[i])} << 16) |
                       (uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (i + 1 < bytes.size()) v |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A JSON string of text read from a file: quotes, backslashes and control characters escaped,
// and < > & too, so that nothing in it can end the script element it stands in.
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : Utf8Text(text)) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || c == '<' || c == '>' || c == '&' || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Text for an HTML element's content.
std::string HtmlText(const std::string& text) {
  return MarkupText(text, false);
}

// The records as the project file stores them, byte for byte, for the engine.
std::string RecordBytes(const std::array<od::TWaveParam, 4>& waves,
                        const od::TWeatherParam& weather) {
  std::string bytes(4 * sizeof(od::TWaveParam) + sizeof(od::TWeatherParam), '\0');
  for (std::size_t k = 0; k < 4; ++k)
    std::memcpy(bytes.data() + k * sizeof(od::TWaveParam), &waves[k], sizeof(od::TWaveParam));
  std::memcpy(bytes.data() + 4 * sizeof(od::TWaveParam), &weather, sizeof(od::TWeatherParam));
  return bytes;
}

std::string MaskCodeBytes(const od::TDynIntArray& code) {
  std::string bytes(code.size() * 4, '\0');
  for (std::size_t i = 0; i < code.size(); ++i) {
    const auto v = static_cast<uint32_t>(code[i]);
    for (int b = 0; b < 4; ++b)
      bytes[i * 4 + static_cast<std::size_t>(b)] = static_cast<char>((v >> (8 * b)) & 0xFF);
  }
  return bytes;
}

// The tune as AAC in MP4 (audio only), one pass of it, which the page's audio element loops.
// seconds receives the pass's length, which the page's clock and audio element share.
std::string TuneAudio(const std::string& midi, double& seconds) {
  const std::vector<uint8_t> bytes = od::EncodeTuneAudio(
      std::vector<uint8_t>(midi.begin(), midi.end()), {}, od::TuneAudioBitRate, &seconds);
  return std::string(bytes.begin(), bytes.end());
}

std::string Replaced(std::string text, const std::string& mark, const std::string& by) {
  const std::size_t at = text.find(mark);
  if (at == std::string::npos) throw od::Exception("the player's page has no " + mark);
  return text.replace(at, mark.size(), by);
}

int RunWeb(const TArgs& a) {
  const std::vector<std::string>& files = a.PositionalUpTo(1);
  if (files.empty() == !a.Has("--project")) a.Fail("give a SAVER or --project P --greetings G");
  if (!files.empty() && (a.Has("--greetings") || a.Has("--tune")))
    a.Fail("--greetings and --tune go with --project; a saver brings its own");
  if (files.empty() && !a.Has("--greetings")) a.Fail("--project needs its --greetings G");
  const std::string out = a.Require("-o");
  uint32_t seed = 0;
  if (a.Has("--seed"))
    seed = static_cast<uint32_t>(a.GetInt("--seed", 0, 0, 4294967295L, "a seed"));
  else
    seed = static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count() &
                                 0xFFFFFFFFu);
  const TWebFile engine = WebEngineFile();
  if (engine.Size == 0)
    throw EFailure(out + ": this odpack was built without emscripten, so it has no WebAssembly "
                         "engine to put in a page");

  TSaverFiles saver;
  std::string projectFile, greetingsFile, tuneFile, tune;
  std::vector<TInput> inputs;
  const std::string shownName = files.empty() ? "" : files[0];
  if (!files.empty()) {
    inputs.push_back({"the saver", files[0]});
    RefuseInputsAsOutput(out, inputs);
    tune = saver.Write(files[0], "web").Tune;
    projectFile = saver.Project;
    greetingsFile = saver.Greetings;
    tuneFile = files[0];
  } else {
    projectFile = a.Get("--project");
    greetingsFile = a.Get("--greetings");
    tuneFile = a.Get("--tune");
    inputs.push_back({"the project", projectFile});
    inputs.push_back({"the greetings file", greetingsFile});
    if (!tuneFile.empty()) inputs.push_back({"the tune", tuneFile});
    RefuseInputsAsOutput(out, inputs);
    if (!tuneFile.empty()) tune = ReadInput(tuneFile);
  }
  const std::string projectName = files.empty() ? projectFile : shownName;
  const std::string greetingsName = files.empty() ? greetingsFile : shownName;

  // The scene as stored (the browser's JPEG decoder gives the saver's pixels where it is the
  // same library; the player checks them against what the saver decodes), its mask and the
  // records, as the saver loads them.
  od::TProjectFileReader project;
  od::TBitmap scene;
  OnProjectFile(projectName, [&] {
    project.LoadFromFile(projectFile);
    project.CopyScene(scene);
  });
  if (scene.Width() < 1 || scene.Height() < 1)
    throw FileFailure(projectName, "the project's scene is empty");
  const std::string sceneJpeg = ParseProject(ReadInput(projectFile), projectName).SceneJPEG;
  uint32_t sceneCheck = 0x811C9DC5u; // FNV-1a of the decoded pixels' red, green and blue
  for (int y = 0; y < scene.Height(); ++y)
    for (int x = 0; x < scene.Width(); ++x)
      for (const int shift : {16, 8, 0}) {
        sceneCheck ^= (scene.ScanLine(y)[x] >> shift) & 0xFF;
        sceneCheck *= 0x01000193u;
      }

  // Each page drawn at every size of PageSizes, its key colour clear.
  const od::TGreetingsHead head = CheckGreetingsFile(greetingsFile);
  std::string pagesJson = "[";
  std::size_t pagesBytes = 0;
  for (int p = 0; p < head.PageCount; ++p) {
    const od::TPageRecord& record = head.Pages[static_cast<std::size_t>(p)];
    std::string document;
    try {
      document = od::ReadPackageEntry(greetingsFile, p);
    } catch (const od::Exception& e) {
      throw FileFailure(greetingsName, e.what());
    }
    pagesJson += std::string(p ? "," : "") +
                 "{\"seconds\":" + std::to_string(record.DisplaySeconds) + ",\"pictures\":[";
    bool first = true;
    for (const TPageSize& size : PageSizes) {
      od::TSparsePicture layer(size.Width, size.Height, od::PageKeyColor);
      try {
        od::RenderPage(layer, od::LayOutPage(document, size.Width, size.Height),
                       od::TColor(record.TextColor));
      } catch (const od::Exception& e) {
        throw FileFailure(greetingsName, "page " + std::to_string(p + 1) + ": " + e.what());
      }
      const std::string png = od::EncodePalettePNG(layer.ToBitmap(), od::PageKeyColor);
      pagesBytes += png.size();
      pagesJson += std::string(first ? "" : ",") + "{\"width\":" + std::to_string(size.Width) +
                   ",\"height\":" + std::to_string(size.Height) + ",\"png\":\"" + Base64(png) +
                   "\"}";
      first = false;
    }
    pagesJson += "]}";
  }
  pagesJson += "]";

  // The tune, when there is one.
  std::string tuneAudio;
  double tuneSeconds = 0;
  if (!tune.empty()) {
    CheckTune(tuneFile, tune);
    try {
      tuneAudio = TuneAudio(tune, tuneSeconds);
    } catch (const od::ECancelled&) {
      throw FileFailure(out, "stopped by a signal; nothing is written");
    } catch (const od::Exception& e) {
      // No sound font, say: the greeting plays on without its tune, as a video does.
      Warn(std::string(e.what()) + "; the page has no sound");
      tuneSeconds = 0;
    }
  }

  const std::string records = RecordBytes(project.WaveParams, project.Weather);
  const std::string data =
      "{\"title\":" + JsonText(project.Title) + ",\"credit\":" + JsonText(project.Credit) +
      ",\"seed\":" + std::to_string(seed) + ",\"speed\":100" + ",\"engine\":\"" +
      Base64(std::string(reinterpret_cast<const char*>(engine.Bytes), engine.Size)) +
      "\",\"scene\":\"" + Base64(sceneJpeg) + "\",\"sceneWidth\":" + std::to_string(scene.Width()) +
      ",\"sceneHeight\":" + std::to_string(scene.Height()) +
      ",\"sceneCheck\":" + std::to_string(sceneCheck) + ",\"mask\":\"" +
      Base64(MaskCodeBytes(project.MaskCode)) + "\",\"records\":\"" + Base64(records) +
      "\",\"loop\":" + (head.LoopPages ? "true" : "false") +
      ",\"pulse\":" + (head.PulseAtEnd ? "true" : "false") + ",\"pages\":" + pagesJson +
      ",\"tune\":\"" + Base64(tuneAudio) + "\",\"tuneSeconds\":" + std::to_string(tuneSeconds) +
      "}";
  const TWebFile page = WebPageFile(), script = WebScriptFile();
  std::string html(reinterpret_cast<const char*>(page.Bytes), page.Size);
  // The marks from the last to the first, so that a mark within what goes in before (a title
  // of "@SCRIPT@") is never taken for the page's own.
  html = Replaced(html, "@SCRIPT@",
                  std::string(reinterpret_cast<const char*>(script.Bytes), script.Size));
  html = Replaced(html, "@DATA@", data);
  html = Replaced(html, "@TITLE@", HtmlText(project.Title));
  WriteOutput(out, html);

  if (!a.Quiet()) {
    std::string parts = "engine " + SizeText(engine.Size) + ", scene " +
                        SizeText(sceneJpeg.size()) + ", pages " + SizeText(pagesBytes);
    if (!tuneAudio.empty()) parts += ", tune " + SizeText(tuneAudio.size());
    std::printf("wrote %s (%s: %s)\n", out.c_str(), SizeText(html.size()).c_str(), parts.c_str());
  }
  return 0;
}

} // namespace

const TCommand WebCommand = {
    "web",
    "writes one HTML file that plays a saver live in any browser",
    "odpack web SAVER | --project P --greetings G [--tune T] -o OUT.html [--seed N] [-q]",
    "Writes one self-contained HTML file that plays the saver in a browser, phones included:\n"
    "the water, rain and snow computed by the saver's own frame code compiled to WebAssembly,\n"
    "fitted to the window; the pages on their timeline, drawn by odpack at several sizes; the\n"
    "tune, which starts at the first click, tap or key. The file asks nothing of any network.",
    {{"SAVER", "", "The saver to put in the page: its project, pages and tune."}},
    {{"--project", "P", "A project file instead of a saver."},
     {"--greetings", "G", "The greeting pages shown over the --project."},
     {"--tune", "T", "The MIDI tune of the --project (silence without it)."},
     {"-o", "OUT.html", "The HTML file to write."},
     {"--seed", "N",
      "Fixes the random numbers of the water and weather (default: drawn when the file is "
      "written), so that a frame of the page can be made again by odpack render --seed N."},
     QuietOption()},
    RunWeb};

} // namespace odpack
