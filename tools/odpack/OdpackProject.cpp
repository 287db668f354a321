/*
 * Makes a project file from a scene, a mask and optional effect settings, prints the content of a
 * project, and renders one to a picture. CmdProject fills a TProjectFileContent step by step and
 * writes it only when every input has been accepted. InfoProject loads a file back and prints its
 * texts, picture sizes and effect records. CmdRender loads a project, may fit it to a screen size,
 * and runs a wave generator over it for the wanted number of frames. File work goes through
 * OnFile, so that an error carries the name of the file it belongs to.
 */
#include "OdpackProject.h"

#include "OdpackArgs.h"
#include "uErrors.h"
#include "uFileIO.h"
#include "uFiles.h"
#include "uImageFiles.h"
#include "uIniFile.h"
#include "uJPEG.h"
#include "uODProject.h"
#include "uRandom.h"
#include "uResizer.h"
#include "uWaveGenerator.h"

#include <cstdio>
#include <cstdlib>

namespace odpack {

namespace {

// Runs f; an error of the system becomes "odpack: FILE: MESSAGE".
template <class F> auto OnFile(const std::string& file, F f) {
  // The result of f is handed back by value, so a caller can load a picture and name its file in
  // one expression. Only od::Exception is translated here.
  try {
    return f();
  } catch (const od::Exception& e) {
    throw EFileFailure(file, e.what());
  }
}

// A key that is missing reads as 0, so a section that is absent altogether gives a wave source
// with every field 0.
od::TWaveParam ReadWave(const od::TIniFile& ini, const std::string& section) {
  od::TWaveParam w;
  w.Amplitude = ini.ReadInteger(section, "Amplitude", 0);
  w.Frequency = ini.ReadInteger(section, "Frequency", 0);
  w.PhaseStep = ini.ReadInteger(section, "PhaseStep", 0);
  w.PhaseIncreasing = ini.ReadInteger(section, "PhaseIncreasing", 0);
  w.ShiftHorizontal = static_cast<uint8_t>(ini.ReadInteger(section, "ShiftHorizontal", 0));
  w.ShiftVertical = static_cast<uint8_t>(ini.ReadInteger(section, "ShiftVertical", 0));
  w.Perspective = static_cast<uint8_t>(ini.ReadInteger(section, "Perspective", 0));
  w.Period = ini.ReadInteger(section, "Period", 0);
  w.Scatter = ini.ReadInteger(section, "Scatter", 0);
  w.Reserved = ini.ReadInteger(section, "Reserved", 0);
  return w;
}

od::TWeatherParam ReadWeather(const od::TIniFile& ini) {
  od::TWeatherParam w;
  w.Kind = ini.ReadInteger("Weather", "Kind", 0);
  w.Count = ini.ReadInteger("Weather", "Count", 0);
  w.SpeedIndex = ini.ReadInteger("Weather", "SpeedIndex", 0);
  w.Angle = ini.ReadInteger("Weather", "Angle", 0);
  w.DropLength = ini.ReadInteger("Weather", "DropLength", 0);
  w.Reserved = ini.ReadInteger("Weather", "Reserved", 0);
  return w;
}

std::string WaveText(const od::TWaveParam& w) {
  // The names, signs and spaces take 121 characters and ten ints at most 11 each, 231 in all, so
  // the text fits with its terminator. A new field needs this sum done again.
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "Amplitude=%d Frequency=%d PhaseStep=%d PhaseIncreasing=%d ShiftHorizontal=%d "
                "ShiftVertical=%d Perspective=%d Period=%d Scatter=%d Reserved=%d",
                w.Amplitude, w.Frequency, w.PhaseStep, w.PhaseIncreasing, w.ShiftHorizontal,
                w.ShiftVertical, w.Perspective, w.Period, w.Scatter, w.Reserved);
  return buf;
}

std::string WeatherText(const od::TWeatherParam& w) {
  // At most 53 fixed characters and six ints of 11 make 119, which fits.
  char buf[160];
  std::snprintf(buf, sizeof buf, "Kind=%d Count=%d SpeedIndex=%d Angle=%d DropLength=%d Reserved=%d",
                w.Kind, w.Count, w.SpeedIndex, w.Angle, w.DropLength, w.Reserved);
  return buf;
}

// "WxH" into two positive numbers.
bool ParseSize(const std::string& text, int& w, int& h) {
  // rest catches anything after the height: 800x600 gives three conversions, 800x600px gives four
  // and is refused. On false, w and h may already hold part of the input, so the caller must not
  // use them.
  char x = 0;
  char rest = 0;
  return std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) == 3 && (x == 'x' || x == 'X') &&
         w > 0 && h > 0 && w <= 16384 && h <= 16384;
}

} // namespace

int CmdProject(const std::vector<std::string>& args) {
  TArgs a(args, {"--scene", "--mask", "--params", "--title", "--credit", "--extra", "-o"}, {},
          "usage: odpack project --scene S.jpg --mask M.png [--params P.ini] [--title T] "
          "[--credit C] [--extra X] -o OUT");
  if (!a.Positional().empty()) a.Fail();
  std::string sceneFile = a.Require("--scene"), maskFile = a.Require("--mask"), out = a.Require("-o");

  od::TProjectFileContent content;
  content.Title = a.Get("--title");
  content.Credit = a.Get("--credit");
  content.ExtraText = a.Get("--extra");
  // The file is read once: these bytes go into the project as they are, and the decoded bitmap
  // below serves the size check and the thumbnail. The bytes must therefore be loaded before the
  // decoding step.
  content.SceneJPEG = OnFile(sceneFile, [&] { return od::ReadWholeFile(sceneFile); });

  od::TBitmap scene = OnFile(sceneFile, [&] {
    od::TJPEGImage jpeg;
    jpeg.LoadFromBytes(reinterpret_cast<const uint8_t*>(content.SceneJPEG.data()), content.SceneJPEG.size());
    // Thrown as od::Exception so that the surrounding OnFile adds the scene's file name.
    if (jpeg.Empty()) throw od::Exception("the scene is empty");
    od::TBitmap bitmap(jpeg.Width(), jpeg.Height());
    jpeg.Draw(bitmap, 0, 0);
    return bitmap;
  });
  od::TBitmap mask = OnFile(maskFile, [&] { return od::LoadPNG(maskFile); });
  // Mask and scene must agree pixel for pixel in size; nothing is scaled to make them match. A
  // 800x600 mask for a 1024x768 scene stops the command with both sizes in the message.
  if (mask.Width() != scene.Width() || mask.Height() != scene.Height())
    throw EFileFailure(maskFile, "the mask is " + std::to_string(mask.Width()) + "x" +
                                     std::to_string(mask.Height()) + " but the scene is " +
                                     std::to_string(scene.Width()) + "x" + std::to_string(scene.Height()));
  content.MaskCode = od::EncodeMask(mask);

  // The thumbnail is 80x60 whatever the proportions of the scene.
  od::TBitmap thumbnail(80, 60);
  od::SmoothResize(scene, thumbnail);
  content.ThumbnailJPEG = od::EncodeJPEG(thumbnail, 85);

  if (a.Has("--params")) {
    std::string params = a.Get("--params");
    // A missing file is reported under its own name before any key is looked up. Without --params
    // this whole block is skipped and the effect records stay as content was created.
    if (!od::FileExists(params)) throw EFileFailure(params, od::InOutErrorMessage(2));
    od::TIniFile ini(params);
    for (int i = 0; i < 4; ++i) content.Waves[i] = ReadWave(ini, "Wave" + std::to_string(i));
    content.Weather = ReadWeather(ini);
  }
  OnFile(out, [&] {
    od::WriteWholeFile(out, od::BuildProjectFile(content));
    return 0;
  });
  return 0;
}

int InfoProject(const std::string& fileName) {
  od::TFileLoader loader;
  OnFile(fileName, [&] {
    loader.LoadFromFile(fileName);
    return 0;
  });
  // The first two numbers of the mask code are shown as width and height; a code too short to hold
  // both is shown as 0x0.
  int mw = loader.MaskCode.size() >= 2 ? loader.MaskCode[0] : 0;
  int mh = loader.MaskCode.size() >= 2 ? loader.MaskCode[1] : 0;
  std::printf("title: %s\ncredit: %s\nextra: %s\n", loader.Title.c_str(), loader.Credit.c_str(),
              loader.ExtraText.c_str());
  std::printf("thumbnail: %dx%d\nscene: %dx%d\nmask: %dx%d\n", loader.Thumbnail.Width(),
              loader.Thumbnail.Height(), loader.ScenePicture.Width(), loader.ScenePicture.Height(), mw, mh);
  for (int i = 0; i < 4; ++i) std::printf("wave%d: %s\n", i, WaveText(loader.WaveParams[i]).c_str());
  std::printf("weather: %s\n", WeatherText(loader.Weather).c_str());
  return 0;
}

int CmdRender(const std::vector<std::string>& args) {
  TArgs a(args, {"--fit", "--speed", "--seed", "--frames", "--layer", "-o"}, {},
          "usage: odpack render PROJECT [--fit WxH] [--speed PCT] [--seed N] [--frames N] "
          "[--layer frame|mask] -o OUT.png|.ppm");
  if (a.Positional().size() != 1) a.Fail();
  std::string projectFile = a.Positional()[0], out = a.Require("-o");
  std::string layer = a.Get("--layer", "frame");
  if (layer != "frame" && layer != "mask") a.Fail();
  long frames = a.GetInt("--frames", 0);
  long speed = a.GetInt("--speed", 100);
  if (frames < 0) a.Fail();
  int fitW = 0, fitH = 0;
  if (a.Has("--fit") && !ParseSize(a.Get("--fit"), fitW, fitH)) a.Fail();
  // The seed has to be set before the project is loaded and the generator prepared, so that random
  // numbers drawn from there on follow it.
  if (a.Has("--seed")) od::SetFixedRandomSeed(static_cast<uint32_t>(a.GetInt("--seed", 0)));

  od::TProject project;
  OnFile(projectFile, [&] {
    project.LoadFromFile(projectFile);
    return 0;
  });
  // ParseSize accepts only positive sizes, so fitW stays 0 exactly when --fit was not given.
  // Fitting comes before Prepare, so the generator starts from the fitted project.
  if (fitW > 0) od::FitToScreen(project, fitW, fitH);
  project.SetSpeed(static_cast<int32_t>(speed));
  od::TWaveGenerator generator;
  // The generator is given the address of project, which is declared first and so is destroyed
  // after it.
  generator.SetProject(&project);
  generator.Prepare();
  generator.SetWeather(project.Weather().Kind > 0);
  // Frames run one after another and only the state after the last is saved: --frames 3 writes the
  // third frame. With --layer mask they run too, but the project's mask is what gets written.
  for (long i = 0; i < frames; ++i) generator.NextFrame();
  // No frame run: the scene as loaded or fitted (a fresh weather picture holds nothing yet).
  const od::TBitmap& picture =
      layer == "mask" ? project.Mask() : (frames == 0 ? project.Scene() : generator.CurrentFrame());
  OnFile(out, [&] {
    od::SavePicture(out, picture);
    return 0;
  });
  return 0;
}

} // namespace odpack
