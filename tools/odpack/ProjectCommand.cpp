/*
 * Builds project files from pictures, texts and wave settings, renders a project's animation, and
 * prints what a project file holds. MakeProject builds in memory and returns the bytes with a
 * summary; RunProject gathers its inputs from the command line and writes the result, so a project
 * can also be built without a command line. Rendering settles its options first, then loads, fits,
 * sets the speed and prepares the generator, in that order, and steps it frame by frame. A
 * sequence takes the frames as they are made, while a single picture is written after the last
 * step.
 */
#include "ProjectCommand.h"

#include "Errors.h"
#include "Files.h"
#include "FrameSequence.h"
#include "ImageFiles.h"
#include "InputChecks.h"
#include "JPEGImage.h"
#include "ParamsFile.h"
#include "Project.h"
#include "ProjectFile.h"
#include "Random.h"
#include "Resizer.h"
#include "System.h"
#include "WaveGenerator.h"
#include "WorkerPool.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace odpack {

namespace {

// The longest text fits: the labels and blanks take 121 characters and ten 32-bit numbers at most
// 11 each, so 231 and the closing NUL stay under 256. A field added here needs that sum done
// again, since snprintf cuts a longer text short.
std::string WaveText(const od::TWaveParam& w) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "Amplitude=%d Frequency=%d PhaseStep=%d PhaseIncreasing=%d ShiftHorizontal=%d "
                "ShiftVertical=%d Perspective=%d Period=%d Scatter=%d Reserved=%d",
                w.Amplitude, w.Frequency, w.PhaseStep, w.PhaseIncreasing, w.ShiftHorizontal,
                w.ShiftVertical, w.Perspective, w.Period, w.Scatter, w.Reserved);
  return buf;
}

// Six numbers of at most 11 characters and 53 characters of labels make 119, within the 160.
std::string WeatherText(const od::TWeatherParam& w) {
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "Kind=%d Count=%d SpeedIndex=%d Angle=%d DropLength=%d Reserved=%d", w.Kind,
                w.Count, w.SpeedIndex, w.Angle, w.DropLength, w.Reserved);
  return buf;
}

// Pixels of a mask picture that are none of the five mask colours (they are no water).
long ForeignMaskPixels(const od::TBitmap& mask) {
  // Plain 0 is tested apart because black is a mask colour although it is no water. Each
  // comparison adds 1 or 0: a row with a black, a blue and a green pixel adds 1, for the green
  // one.
  long n = 0;
  for (int y = 0; y < mask.Height(); ++y) {
    const uint32_t* row = mask.ScanLine(y);
    for (int x = 0; x < mask.Width(); ++x)
      n += row[x] != 0 && od::MaskLevel(row[x]) == 0;
  }
  return n;
}

// "calm, gentle, lively or stormy"
std::string WaveKindList() {
  const auto& names = WavePresetNames();
  std::string text;
  // The first name is tested before the last, so a list of one name gets no separator. With four
  // names, index 3 is the last (3 + 1 == 4) and gets " or ", while indexes 1 and 2 get a comma.
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return text;
}

// The output name is compared with the input files before anything is written, so that a slip such
// as naming the scene after -o is caught while the scene is still whole.
int RunProject(const TArgs& a) {
  a.Positional(0);
  TProjectInputs in;
  in.SceneFile = a.Require("--scene");
  in.MaskFile = a.Require("--mask");
  const std::string out = a.Require("-o");
  in.Waves = a.Get("--waves", DefaultWavePreset);
  // The probe's values are thrown away: a size of 1 by 1 will do because just the name is tested
  // here. MakeProject asks again with the scene's real size.
  od::TWaveParam probe;
  if (!WavePreset(in.Waves, 1, 1, probe))
    a.Fail("--waves " + in.Waves + " is no kind of water; use " + WaveKindList());
  in.ParamsFile = a.Get("--params");
  std::vector<TInput> inputs = {{"the scene", in.SceneFile}, {"the mask", in.MaskFile}};
  if (a.Has("--params")) inputs.push_back({"the params file", in.ParamsFile});
  RefuseInputsAsOutput(out, inputs);
  // Each text from its option or, byte for byte, from a file (a text too long for a command
  // line, or one holding a NUL byte).
  auto text = [&](const std::string& option) {
    // The second name is made from the first, --title giving --title-file, so the option table
    // below must keep to that pattern.
    const std::string fileOption = option + "-file";
    if (a.Has(option) && a.Has(fileOption))
      a.Fail("give " + option + " or " + fileOption + ", not both");
    if (!a.Has(fileOption)) return a.Get(option);
    const std::string file = a.Get(fileOption);
    // The text files are not in the list of inputs checked above, so each is compared with the
    // output when its turn comes.
    RefuseInputsAsOutput(out, {{"the text file", file}});
    return ReadInput(file);
  };
  in.Title = text("--title");
  in.Credit = text("--credit");
  in.Extra = text("--extra");

  // The whole project is built before the output is written, so a scene or mask that is refused
  // leaves an existing output file as it was.
  const TMadeProject made = MakeProject(in);
  WriteOutput(out, made.Bytes);
  Wrote(a, out, made.Bytes.size(), ProjectDetails(made.Summary));
  return 0;
}

int RenderFrames(const TArgs& a) {
  const std::string projectFile = a.Positional(1)[0];
  // Either option makes a sequence. With --raw alone, --every keeps its default of 1 and the
  // stream gets each frame of the run.
  const bool sequence = a.Has("--every") || a.Has("--raw");
  if (sequence && !a.Has("-o")) a.Fail(a.Has("--raw") ? "missing -o -" : "missing -o DIR");
  const std::string out = sequence ? a.Get("-o") : a.RequirePictureOutput();
  const std::string layer = a.Get("--layer", "frame");
  if (layer != "frame" && layer != "mask")
    a.Fail("--layer " + layer + " is no layer; use frame or mask");
  const long frames = a.GetInt("--frames", 0, 0, 1000000, "a number of frames");
  const long speed = a.GetInt("--speed", 100, 0, 10000, "a speed in percent");
  const long every = a.GetInt("--every", 1, 1, 1000000, "a number of frames");
  TRawFormat raw = TRawFormat::None;
  if (a.Has("--raw")) {
    const std::string format = a.Get("--raw");
    if (format != "bgr0" && format != "rgb24")
      a.Fail("--raw " + format + " is no raw format; use bgr0 or rgb24");
    raw = format == "bgr0" ? TRawFormat::Bgr0 : TRawFormat::Rgb24;
  }
  if (sequence) {
    if (layer == "mask") a.Fail("--layer mask is one picture; leave out --every and --raw");
    if (raw != TRawFormat::None && out != "-") a.Fail("--raw writes to standard output; give -o -");
    if (raw == TRawFormat::None && out == "-")
      a.Fail("-o - writes raw frames; give --raw bgr0 or --raw rgb24, or -o a folder");
    if (out.empty()) a.Fail("-o names no folder");
    // Frames count from 1 and are written at multiples of --every, so a shorter run would write
    // nothing: --every 40 with --frames 30 is refused, and so is a sequence that leaves --frames
    // at its default 0. With --frames 600 and --every 40 there are 600 / 40 = 15 pictures.
    if (frames < every)
      a.Fail("--frames " + std::to_string(frames) + " runs no frame" +
             (a.Has("--every") ? " that --every " + std::to_string(every) + " writes" : "") +
             "; give --frames " + std::to_string(every) + " or more");
  }
  // Zeros stand for no --fit: the test of fitW after loading then leaves the project at its own
  // size.
  int fitW = 0, fitH = 0;
  if (a.Has("--fit")) a.GetSize("--fit", fitW, fitH);
  if (!sequence) RefuseInputsAsOutput(out, {{"the project", projectFile}});
  // A sequence's encoders start only for a sequence.
  std::optional<TFrameSequence> frameSequence;
  if (sequence) {
    // A sequence is left out of the output check above, so the project file's name goes to the
    // sequence's own Check, before the project is loaded.
    frameSequence.emplace(out, raw, every, frames, od::DefaultWorkerThreads());
    frameSequence->Check(projectFile);
  }
  // The seed is set before the project is loaded and the generator prepared, so that neither can
  // draw a random number ahead of it. The limit 4294967295 is the largest uint32_t, so the cast
  // keeps the value.
  if (a.Has("--seed"))
    od::SetFixedRandomSeed(static_cast<uint32_t>(a.GetInt("--seed", 0, 0, 4294967295L, "a seed")));

  od::TProject project;
  OnProjectFile(projectFile, [&] { project.LoadFromFile(projectFile); });
  // Fitting comes before the generator gets the project, because it changes the size of the scene
  // and the mask from which the frames are made.
  if (fitW > 0) od::FitToScreen(project, fitW, fitH);
  project.SetSpeed(static_cast<int32_t>(speed));
  od::TWaveGenerator generator;
  // The generator gets a pointer to the project. The project is declared first and so is destroyed
  // after the generator.
  generator.SetProject(&project);
  generator.Prepare();
  generator.SetWeather(project.Weather().Kind > 0);
  // NextFrame takes no frame number, so frame K is reached by K calls, even when just the last
  // picture is kept.
  for (long i = 1; i <= frames; ++i) {
    generator.NextFrame();
    if (!sequence) continue;
    // A signal stops the sequence between frames: each frame written is whole.
    if (od::TerminationRequested()) {
      // Finish runs before the message is put together, so that Written is asked once the sequence
      // is closed.
      frameSequence->Finish();
      throw FileFailure(raw != TRawFormat::None ? "standard output" : out,
                        "stopped by a signal after " + std::to_string(frameSequence->Written()) +
                            " frames");
    }
    // Take gets each frame with its number; the sequence was given --every when it was made and
    // picks the frames to write itself.
    frameSequence->Take(i, generator.CurrentFrame());
  }
  const od::TBitmap& last = frames == 0 ? project.Scene() : generator.CurrentFrame();
  const std::string size = std::to_string(last.Width()) + "x" + std::to_string(last.Height());
  if (sequence) {
    frameSequence->Finish();
    std::string details = std::to_string(frameSequence->Written()) + " frames of " + size;
    if (every > 1) details += ": one in " + std::to_string(every) + " of " + std::to_string(frames);
    if (raw != TRawFormat::None) details += raw == TRawFormat::Bgr0 ? ", bgr0" : ", rgb24";
    // Standard output carries the frames: the line goes to standard error.
    if (raw != TRawFormat::None) {
      if (!a.Quiet())
        std::fprintf(stderr, "wrote standard output (%s, %s)\n",
                     SizeText(frameSequence->Bytes()).c_str(), details.c_str());
    } else {
      Wrote(a, out, frameSequence->Bytes(), details);
    }
    return 0;
  }
  // No frame run: the scene as loaded or fitted (a fresh weather picture holds nothing yet).
  const od::TBitmap& picture = layer == "mask" ? project.Mask() : last;
  // With --layer mask the frames asked for have still run, but the picture is the project's mask,
  // after any --fit.
  const std::size_t bytes = WritePicture(out, picture);
  std::string details = std::to_string(picture.Width()) + "x" + std::to_string(picture.Height());
  details += layer == "mask" ? ", the mask"
                             : ", " + std::to_string(frames) + (frames == 1 ? " frame" : " frames");
  Wrote(a, out, bytes, details);
  return 0;
}

// A sequence stopped by a signal says so once; the signals only mark the request.
int RunRender(const TArgs& a) {
  // RenderFrames asks for a pending stop only between the frames of a sequence, so the handlers
  // are not installed for a single picture, where nothing would answer them.
  if (a.Has("--every") || a.Has("--raw")) od::InstallTerminationHandlers();
  try {
    return RenderFrames(a);
  } catch (const EUsage&) {
    // Usage errors and failures already carry the message to show and pass unchanged. Their
    // clauses must stay ahead of the one for std::exception, since clauses are tried in order.
    throw;
  } catch (const EFailure&) {
    throw;
  } catch (const std::exception&) {
    // Some other error that comes after a signal is reported as the stop itself; without a signal
    // it goes on as it is.
    if (!od::TerminationRequested()) throw;
    throw FileFailure(a.Get("-o") == "-" ? "standard output" : a.Get("-o"), "stopped by a signal");
  }
}

} // namespace

// The size is 80x60 whatever the scene's proportions. ProjectDifferences compares a stored
// thumbnail with one made here, byte for byte, so a change of size or quality makes unpack report
// a difference for savers built before the change.
std::string ThumbnailJPEG(const od::TBitmap& scene) {
  od::TBitmap thumbnail(80, 60);
  od::SmoothResize(scene, thumbnail);
  return od::EncodeJPEG(thumbnail, 85);
}

// The scene comes first because the mask is measured against it and the wave presets need its
// size. Its JPEG bytes go into the project as read; the decoded picture serves for the checks, the
// presets and the thumbnail.
TMadeProject MakeProject(const TProjectInputs& in) {
  od::TProjectFileContent content;
  content.Title = in.Title;
  content.Credit = in.Credit;
  content.ExtraText = in.Extra;
  content.SceneJPEG = ReadInput(in.SceneFile);
  const od::TBitmap scene = CheckScene(in.SceneFile, content.SceneJPEG);

  od::TBitmap mask;
  try {
    // The decoder's error is thrown again with the mask's file name, so that the user can tell
    // which of the inputs is at fault.
    mask = od::LoadPNG(in.MaskFile);
  } catch (const od::Exception& e) {
    throw FileFailure(in.MaskFile, e.what());
  }
  if (mask.Width() != scene.Width() || mask.Height() != scene.Height())
    throw FileFailure(in.MaskFile, "the mask is " + std::to_string(mask.Width()) + "x" +
                                       std::to_string(mask.Height()) + " but the scene is " +
                                       std::to_string(scene.Width()) + "x" +
                                       std::to_string(scene.Height()));
  // Foreign colours are a warning and no failure: the project is still made, with those pixels as
  // dry land.
  if (const long foreign = ForeignMaskPixels(mask); foreign > 0)
    Warn(in.MaskFile + ": " + std::to_string(foreign) +
         " pixels are none of the mask colours; they are not water");
  content.MaskCode = od::EncodeMask(mask);
  content.ThumbnailJPEG = ThumbnailJPEG(scene);

  // Every source the mask uses moves as --waves says; the params file changes single values.
  TParams params;
  const std::array<bool, 4> used = UsedSources(mask);
  // Sources that the mask does not use keep the values a new TParams has, so --waves leaves no
  // trace in them.
  for (std::size_t k = 0; k < used.size(); ++k)
    if (used[k]) WavePreset(in.Waves, scene.Width(), scene.Height(), params.Waves[k]);
  // The presets are passed in as the starting values. A params file that gives just Period under
  // [Wave1] therefore changes that one number and keeps the rest of the preset.
  if (!in.ParamsFile.empty()) params = ReadParams(in.ParamsFile, params);
  content.Waves.assign(params.Waves.begin(), params.Waves.end());
  content.Weather = params.Weather;
  return {od::BuildProjectFile(content),
          {scene.Width(), scene.Height(), WaterSources(mask), content.Weather.Kind}};
}

// RunProject reads its options by the names listed here, so an option renamed in one place must be
// renamed in the other.
const TCommand ProjectCommand = {
    "project",
    "writes a project file: the scene, its water mask, the waves and the weather",
    "odpack project --scene S.jpg --mask M.png [--waves KIND] [--params P.ini] [--title T] "
    "[--credit C] [--extra X] [--title-file F] [--credit-file F] [--extra-file F] "
    "[-q] -o OUT",
    "Writes a project file from a scene picture, a water mask of the same size and the settings "
    "of\n"
    "the waves and the weather. Every wave source the mask uses moves as --waves says; a params\n"
    "file changes single values. The scene must decode completely, the mask must have its size,\n"
    "and every value of the params file must be a number the saver can use.",
    {},
    {{"--scene", "S.jpg",
      "The scene: a JPEG in colour or grey, stored as it is and stretched to the screen."},
     {"--mask", "M.png",
      "The water mask, a PNG of the scene's size: blue, magenta, red and yellow are the water "
      "of wave sources 0 to 3; anything else is no water."},
     {"--waves", "KIND",
      "How the water moves in every source the mask uses: calm, gentle (the default), "
      "lively or stormy."},
     {"--params", "P.ini",
      "Sections [Wave0] to [Wave3] and [Weather] with the record field names as keys; "
      "each key given replaces that value of --waves (see odpack(1) for the keys)."},
     {"--title", "T", "The project's title."},
     {"--credit", "C", "The credit line."},
     {"--extra", "X", "A third text, usually left out."},
     {"--title-file", "F", "The title read from a file, byte for byte (no line end is dropped)."},
     {"--credit-file", "F", "The credit line read from a file, byte for byte."},
     {"--extra-file", "F", "The third text read from a file, byte for byte."},
     QuietOption(),
     {"-o", "OUT", "The project file to write."}},
    RunProject};

// The ranges and defaults named in these texts are set in RenderFrames (speed 100, frames 0, every
// 1) and must be changed together with it.
const TCommand RenderCommand = {
    "render",
    "renders frames of a project's animation into a picture, a folder or a pipe",
    "odpack render PROJECT [--fit WxH] [--speed PCT] [--seed N] [--frames N] [--layer frame|mask] "
    "[-q] -o OUT.png|.ppm | --every N -o DIR | [--every N] --raw bgr0|rgb24 -o -",
    "Loads a project as the saver does, fits it to a screen size if asked, runs its animation for "
    "a\n"
    "number of frames and writes the last frame (or the project's mask) as a picture. With\n"
    "--every it writes every Nth frame of the run into a folder, DIR/frame-000040.png and so on;\n"
    "with --raw it writes the frames, without a header, to standard output for a program that\n"
    "reads raw video (odpack render P --fit 1280x720 --frames 600 --raw bgr0 -o - | ffmpeg\n"
    "-f rawvideo -pixel_format bgr0 -video_size 1280x720 -framerate 60 -i - OUT.mp4). Frame K\n"
    "is the picture that --frames K writes alone.",
    {{"PROJECT", "", "The project file."}},
    {{"--fit", "WxH",
      "Fits the scene and the mask to a screen of this size first, as the saver does."},
     {"--speed", "PCT", "The animation's speed in percent (default 100)."},
     {"--seed", "N",
      "Starts the random numbers from N instead of the time of day, so that runs repeat."},
     {"--frames", "N", "Frames to run (default 0: the scene as loaded or fitted)."},
     {"--layer", "frame|mask", "Writes the animated frame (default) or the water mask."},
     {"--every", "N",
      "Writes frames N, 2N, 3N... up to --frames as PNG pictures into the folder -o names "
      "(made when missing), or, with --raw, to standard output (default 1 there)."},
     {"--raw", "bgr0|rgb24",
      "Writes the frames to standard output (-o -), rows top down: bgr0 is four bytes a pixel, "
      "blue, green, red and 0; rgb24 three, red, green and blue. The size is that of --fit, "
      "else the scene's (odpack info)."},
     QuietOption(),
     // The name of the picture as every picture-writing command has it (a message names it).
     {"-o", "OUT.png|.ppm",
      "The picture to write, PNG or binary PPM by its name; with --every, the folder DIR; with "
      "--raw, - (standard output)."}},
    RunRender};

// Whether the water moves, in words: still water is the usual mistake of a params file.
std::string WaterText(const std::array<bool, 4>& used, const std::array<od::TWaveParam, 4>& waves) {
  // Just the sources in use count: amplitude set in a source that the mask never names does not
  // help. One moving source is enough for "moving"; the amplitude flag merely chooses between the
  // two reasons for still water.
  bool any = false, moving = false, amplitude = false;
  for (std::size_t k = 0; k < used.size(); ++k) {
    if (!used[k]) continue;
    any = true;
    moving = moving || MovesWater(waves[k]);
    amplitude = amplitude || waves[k].Amplitude != 0;
  }
  if (!any) return "none (the mask marks no water)";
  if (moving) return "moving";
  if (!amplitude) return "still water (every wave source the mask uses has Amplitude 0)";
  return "still water (no wave source the mask uses has an Amplitude, a Period, a PhaseStep and a "
         "shift together)";
}

// Loads the file through the project reader and prints the raw record values, where InfoSaver puts
// a saver's records into words.
int InfoProject(const std::string& fileName) {
  od::TProjectFileReader loader;
  OnProjectFile(fileName, [&] { loader.LoadFromFile(fileName); });
  od::TBitmap mask;
  loader.CopyMask(mask);
  // The first two numbers of a mask code are its width and height. A code too short to hold both
  // is shown as 0x0.
  const int mw = loader.MaskCode.size() >= 2 ? loader.MaskCode[0] : 0;
  const int mh = loader.MaskCode.size() >= 2 ? loader.MaskCode[1] : 0;
  std::printf("title: %s\ncredit: %s\nextra: %s\n", loader.Title.c_str(), loader.Credit.c_str(),
              loader.ExtraText.c_str());
  std::printf("thumbnail: %dx%d\nscene: %dx%d\nmask: %dx%d\n", loader.Thumbnail.Width(),
              loader.Thumbnail.Height(), loader.ScenePicture.Width(), loader.ScenePicture.Height(),
              mw, mh);
  for (int i = 0; i < 4; ++i)
    std::printf("wave%d: %s\n", i, WaveText(loader.WaveParams[i]).c_str());
  std::printf("weather: %s\n", WeatherText(loader.Weather).c_str());
  std::printf("water: %s\n", WaterText(UsedSources(mask), loader.WaveParams).c_str());
  return 0;
}

} // namespace odpack
