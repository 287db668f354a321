#include "VideoCommand.h"

#include "Errors.h"
#include "Files.h"
#include "FullScreenRun.h"
#include "InputChecks.h"
#include "OutputFile.h"
#include "Random.h"
#include "SaverParts.h"
#include "System.h"
#include "TuneRender.h"
#include "VideoEncoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace odpack {

namespace {

// The full-screen run steps at 60 Hz; a video of fewer frames per second keeps every n-th.
constexpr int RunHz = 60;
constexpr int FadeMs = 500; // the tune's fade at the video's end
// A GIF's frames last whole hundredths of a second, and players show a frame of less than two
// for a tenth: 30 frames a second (delays of 3 and 4 hundredths) is the fastest they keep.
// The default, 20, gives every frame the same 5 hundredths.
constexpr int GifMostFps = 30, GifDefaultFps = 20;
// Beyond this a GIF is too big for most places that show one: said while it is made.
constexpr int64_t GifWarnBytes = int64_t{25} << 20;

// The clock of the page script while a video is made: the video's own time.
uint32_t VideoTicks = 0;
uint32_t VideoClock() {
  return VideoTicks;
}

// Gives the page script the system clock back however the command ends.
struct TVideoClock {
  TVideoClock() {
    VideoTicks = 0;
    od::SetTickSource(&VideoClock);
  }
  ~TVideoClock() { od::SetTickSource(nullptr); }
  TVideoClock(const TVideoClock&) = delete;
  TVideoClock& operator=(const TVideoClock&) = delete;
};

// The seconds the page script takes until its last page has faded out once (the script of
// TPageScript::BuildPageScript: 5 s before the first page, 3 s in, the page's hold, 2 s out
// between pages), or one swing of the pulse; without loop or pulse, the end of the last hold.
double PagesSeconds(const std::string& file) {
  const od::TGreetingsHead head = CheckGreetingsFile(file);
  double seconds = 5;
  for (int p = 0; p < head.PageCount; ++p) {
    const int32_t hold = head.Pages[static_cast<std::size_t>(p)].DisplaySeconds;
    if (hold < 0)
      throw FileFailure(file, "page " + std::to_string(p + 1) +
                                  " stays for ever, so --pages has no end; give --seconds");
    seconds += 3 + hold + (p + 1 < head.PageCount ? 2 : 0);
  }
  if (head.LoopPages)
    seconds += 2;
  else if (head.PulseAtEnd)
    seconds += 3; // 1.5 s out and 1.5 s in
  return seconds;
}

// The progress line on standard error: redrawn in place on a terminal, else a line now and
// then.
class TProgress {
public:
  TProgress(long total, bool quiet) : FTotal(total), FQuiet(quiet), FTerminal(::isatty(2) != 0) {}
  void Show(long done, bool last = false) {
    if (FQuiet) return;
    const double spent = Seconds();
    if (!last && spent - FShown < (FTerminal ? 0.2 : 2.0)) return;
    FShown = spent;
    const double rate = spent > 0 ? done / spent : 0;
    const double left = rate > 0 ? (FTotal - done) / rate : 0;
    std::fprintf(stderr, "%sframe %ld of %ld, %.1f frames per second, %.0f s left%s",
                 FTerminal ? "\r\033[K" : "", done, FTotal, rate, left,
                 FTerminal && !last ? "" : "\n");
    std::fflush(stderr);
  }
  void Clear() {
    if (!FQuiet && FTerminal) std::fputs("\r\033[K", stderr);
  }
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  }

private:
  long FTotal;
  bool FQuiet, FTerminal;
  double FShown = -10; // the first frame shows at once
  std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};

int RecordVideo(const TArgs& a) {
  const std::vector<std::string>& files = a.PositionalUpTo(1);
  if (files.empty() == !a.Has("--project")) a.Fail("give a SAVER or --project P");
  if (!files.empty() && (a.Has("--greetings") || a.Has("--tune")))
    a.Fail("--greetings and --tune go with --project; a saver brings its own");
  const std::string out = a.Require("-o");
  od::TVideoKind kind;
  if (!od::VideoKindOf(out, kind))
    a.Fail("-o " + out + ": the video is written as .mp4, .webm or .gif; name it so");
  int w = 1280, h = 720;
  if (a.Has("--size")) a.GetSize("--size", w, h);
  if (kind != od::TVideoKind::Gif && (w % 2 != 0 || h % 2 != 0))
    a.Fail("--size " + a.Get("--size") + ": MP4 and WebM take even sides only");
  const bool gif = kind == od::TVideoKind::Gif;
  const long fps = a.GetInt("--fps", gif ? GifDefaultFps : RunHz, 1, 60, "a frame rate");
  if (RunHz % fps != 0)
    a.Fail("--fps " + a.Get("--fps") +
           " does not divide 60; use 60, 30, 20, 15, 12, 10, 6, 5, 4, 3, 2 or 1");
  if (gif && fps > GifMostFps)
    a.Fail("--fps " + a.Get("--fps") +
           ": a GIF's frames last whole hundredths of a second, and players show one of less "
           "than 2 hundredths for 10; use 30, 20, 15, 12, 10, 6, 5, 4, 3, 2 or 1 for a GIF");
  if (a.Has("--seconds") && a.Has("--pages")) a.Fail("--seconds and --pages exclude each other");
  const long seconds = a.GetInt("--seconds", 30, 1, 3600, "a number of seconds");
  const long speed = a.GetInt("--speed", 100, 0, 10000, "a speed in percent");
  const long crf = a.GetInt("--crf", -1, 0, 63, "a quality");
  if (a.Has("--seed"))
    od::SetFixedRandomSeed(static_cast<uint32_t>(a.GetInt("--seed", 0, 0, 4294967295L, "a seed")));

  // The inputs: a saver's parts in this copy's temporary folder, or the files given.
  TSaverFiles saver;
  std::string projectFile, greetingsFile, tuneFile;
  std::vector<TInput> inputs;
  if (!files.empty()) {
    inputs.push_back({"the saver", files[0]});
    RefuseInputsAsOutput(out, inputs);
    saver.Write(files[0], "video");
    projectFile = saver.Project;
    greetingsFile = saver.Greetings;
    tuneFile = saver.Tune;
  } else {
    projectFile = a.Get("--project");
    greetingsFile = a.Get("--greetings");
    tuneFile = a.Get("--tune");
    inputs.push_back({"the project", projectFile});
    if (!greetingsFile.empty()) inputs.push_back({"the greetings file", greetingsFile});
    if (!tuneFile.empty()) inputs.push_back({"the tune", tuneFile});
    RefuseInputsAsOutput(out, inputs);
  }
  // The output's temporary file first: a folder that is not there fails before the work.
  od::InstallTerminationHandlers();
  std::unique_ptr<od::TOutputFile> output;
  try {
    output = std::make_unique<od::TOutputFile>(out);
  } catch (const od::Exception& e) {
    throw EFailure(e.what());
  }
  const std::string shownName = files.empty() ? projectFile : files[0];
  if (a.Has("--pages") && greetingsFile.empty())
    a.Fail("--pages needs the pages of a saver or of --greetings");
  const double length =
      a.Has("--pages") ? PagesSeconds(greetingsFile) : static_cast<double>(seconds);
  const long frames = static_cast<long>(length * static_cast<double>(fps) + 0.5);
  const int step = RunHz / static_cast<int>(fps);

  // The run's parts, set up as the full-screen run sets them up.
  TVideoClock clock;
  od::TGreetingPages greeting;
  od::TSparsePicture pageLayer(w, h, od::PageKeyColor);
  std::unique_ptr<od::TPageScript> script;
  std::vector<od::TColumnSpan> noSpans(static_cast<std::size_t>(h));
  if (!greetingsFile.empty()) {
    CheckGreetingsFile(greetingsFile);
    script = std::make_unique<od::TPageScript>(greeting, pageLayer);
    try {
      script->BuildPageScript(greetingsFile);
    } catch (const od::Exception& e) {
      throw FileFailure(files.empty() ? greetingsFile : shownName, e.what());
    }
    script->ClearPage();
    script->Start();
  }
  od::TProject project;
  od::TWaveGenerator generator;
  OnProjectFile(files.empty() ? projectFile : shownName, [&] {
    od::FitProjectAndGenerator(project, generator, projectFile, w, h, static_cast<int32_t>(speed));
  });
  od::TFrameComposer composer(w, h);
  od::TBitmap screen(w, h);
  screen.Fill(0);

  // The sound track, the tune looped over the whole video.
  od::TVideoOptions options;
  options.Kind = kind;
  options.Width = w;
  options.Height = h;
  options.Fps = static_cast<int>(fps);
  options.Crf = static_cast<int>(crf);
  options.Audio = kind != od::TVideoKind::Gif && !a.Has("--no-audio");
  std::vector<int16_t> audio;
  if (options.Audio) {
    if (tuneFile.empty()) {
      // A project given without --tune asks for no sound; a saver always brings a tune.
      if (!files.empty()) Warn(shownName + ": no tune; the video has no sound");
      options.Audio = false;
    } else {
      const std::string tune = files.empty() ? ReadInput(tuneFile) : od::ReadWholeFile(tuneFile);
      try {
        audio = od::RenderTune(tune, 48000, static_cast<int64_t>(frames) * 48000 / fps, FadeMs);
      } catch (const od::ECancelled&) {
        output.reset();
        throw FileFailure(out, "stopped by a signal; nothing is written");
      } catch (const od::Exception& e) {
        Warn(std::string(e.what()) + "; the video has no sound");
        options.Audio = false;
      }
    }
  }

  std::unique_ptr<od::TVideoEncoder> encoder;
  try {
    encoder = std::make_unique<od::TVideoEncoder>(output->TemporaryName(), options);
  } catch (const od::Exception& e) {
    throw EFailure(e.what());
  }
  if (options.Audio) encoder->SetAudio(std::move(audio));

  TProgress progress(frames, a.Quiet());
  // A GIF's size is told from its first second once encoded: past GifWarnBytes, a warning.
  bool sizeTold = !gif;
  const long sizeFrames = std::min<long>(frames, fps);
  for (long k = 0; k < frames; ++k) {
    // Every step of the 60 Hz run, on the video's clock; the last of each group is the frame.
    for (int s = 0; s < step; ++s) {
      VideoTicks = static_cast<uint32_t>((static_cast<int64_t>(k) * step + s) * 1000 / RunHz);
      if (script) script->StepPageScript();
      composer.Frame(generator, pageLayer, script ? script->Spans() : noSpans,
                     script ? script->PageVersion() : 0, script ? script->Level() : 0,
                     od::RowsOf(screen));
    }
    if (od::TerminationRequested()) {
      progress.Clear();
      encoder.reset();
      output.reset();
      throw FileFailure(out, "stopped by a signal; nothing is written");
    }
    try {
      encoder->AddFrame(od::ViewOf(screen));
    } catch (const od::ECancelled&) {
      throw; // a signal: said once, below
    } catch (const od::Exception& e) {
      throw EFailure(e.what());
    }
    if (!sizeTold && encoder->EncodedFrames() >= sizeFrames) {
      sizeTold = true;
      const double estimate = static_cast<double>(encoder->EncodedBytes()) /
                              static_cast<double>(encoder->EncodedFrames()) *
                              static_cast<double>(frames);
      if (estimate > static_cast<double>(GifWarnBytes)) {
        progress.Clear();
        Warn(out + ": this GIF will be about " + SizeText(static_cast<std::size_t>(estimate)) +
             ", more than most places take (25 MB); a smaller --size, a lower --fps or fewer "
             "--seconds make it smaller, and MP4 or WebM much smaller");
      }
    }
    progress.Show(k + 1);
  }
  try {
    encoder->Finish();
    encoder.reset();
    output->Commit();
  } catch (const od::ECancelled&) {
    throw; // a signal: said once, below
  } catch (const od::Exception& e) {
    throw EFailure(e.what());
  }
  progress.Show(frames, true);
  const std::string kindText = kind == od::TVideoKind::Mp4    ? "H.264"
                               : kind == od::TVideoKind::WebM ? "VP9"
                                                              : "GIF";
  const std::string soundText =
      options.Audio ? (kind == od::TVideoKind::Mp4 ? " + AAC" : " + Opus") : "";
  std::error_code sizeError;
  const auto size = std::filesystem::file_size(out, sizeError);
  Wrote(a, out, sizeError ? 0 : static_cast<std::size_t>(size),
        std::to_string(w) + "x" + std::to_string(h) + ", " + std::to_string(frames) +
            " frames at " + std::to_string(fps) + " fps, " + kindText + soundText);
  return 0;
}

// A signal may cancel the work at any step (loading the saver, the tune, a frame's conversion
// on the workers), and some steps report it as a failure of their file: every way ends the
// same, with the output's name and nothing written.
int RunVideo(const TArgs& a) {
  try {
    return RecordVideo(a);
  } catch (const EUsage&) {
    throw;
  } catch (const std::exception&) {
    if (!od::TerminationRequested()) throw;
    throw FileFailure(a.Require("-o"), "stopped by a signal; nothing is written");
  }
}

} // namespace

const TCommand VideoCommand = {
    "video",
    "records a saver's run with its tune into an MP4, WebM or GIF video",
    "odpack video SAVER | --project P [--greetings G] [--tune T] -o OUT.mp4|.webm|.gif [--size "
    "WxH] [--fps N] "
    "[--seconds S | --pages] [--speed PCT] [--seed N] [--crf Q] [--no-audio] [-q]",
    "Records the full-screen run of a saver at a screen size into a video: the same frames the\n"
    "run draws, the pages fading in and out on the video's clock, and the tune rendered with\n"
    "the saver's sound font. The run steps its water 60 times a second; a video of fewer\n"
    "frames per second shows every 2nd, 3rd... of those steps, so the water moves as fast.",
    {{"SAVER", "", "The saver to record: its project, pages and tune."}},
    {{"--project", "P", "A project file to record instead of a saver."},
     {"--greetings", "G", "The greeting pages shown over the --project (none without it)."},
     {"--tune", "T", "The MIDI tune of the --project (silence without it)."},
     {"-o", "OUT",
      "The video to write: H.264 + AAC in .mp4, VP9 + Opus in .webm, or an animated .gif."},
     {"--size", "WxH",
      "The screen size to record at (default 1280x720); even sides for MP4 and WebM."},
     {"--fps", "N",
      "Frames per second, a divisor of 60 (default 60; a GIF 30 at most, default 20)."},
     {"--seconds", "S", "How long the video is (default 30)."},
     {"--pages", "", "Records until the last page has faded out once (or pulsed once)."},
     {"--speed", "PCT", "The speed of the water in percent (default 100)."},
     {"--seed", "N",
      "Fixes the random numbers of the rain and snow, for a video made again alike."},
     {"--crf", "Q",
      "The encoder's quality, lower is better (H.264 default 20; 0 is lossless H.264 of the RGB "
      "pixels, which not every player takes; VP9 default 32)."},
     {"--no-audio", "", "Leaves the tune out."},
     QuietOption()},
    RunVideo};

} // namespace odpack
