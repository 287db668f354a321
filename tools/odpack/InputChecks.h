// What odpack checks before it packs a file: the saver itself accepts what it is given, so a
// bad input has to be found here, while the saver is being made. Every check throws
// EFailure with the file and the reason; warnings go to standard error and the work goes on.
#pragma once

#include "Bitmap.h"
#include "CommandLine.h"
#include "GreetingPages.h"
#include "JPEGImage.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace odpack {

// What the first bytes of a file say it is ("a JPEG picture", "a project file"...), or ""
// when they say nothing known.
std::string KindOfContent(const std::string& bytes);
std::string KindOfFile(const std::string& fileName);

// A picture's failure to decode in the user's words where the JPEG library's have some
// ("lake.jpg is cut short: the file ends before the picture does (JPEG error #120: Premature
// end of JPEG file)"), else "WHAT: the library's message".
EFailure PictureFailure(const std::string& what, const std::exception& e);

// A JPEG that the saver can show, decoded completely. `what` names it in messages
// ("lake.jpg", or "lake.odp: its scene").
od::TBitmap DecodeJPEG(const od::TJPEGImage& jpeg, const std::string& what);
// The scene of a new project: a JPEG file's bytes, decoded completely.
od::TBitmap CheckScene(const std::string& fileName, const std::string& bytes);

// Runs load, a load of a project file; its errors become "FILE: MESSAGE", or say what the
// file is when it is some other kind of file.
void OnProjectFile(const std::string& fileName, const std::function<void()>& load);

struct TProjectSummary {
  int SceneWidth = 0, SceneHeight = 0;
  int Waves = 0;       // wave sources that have water in the mask
  int32_t Weather = 0; // the weather record's Kind
};
// A project file that loads, whose pictures decode completely and whose mask fits its scene.
TProjectSummary CheckProjectFile(const std::string& fileName);
// "scene 1024x768, 4 waves, snow"
std::string ProjectDetails(const TProjectSummary& summary);
// Which of the four wave sources a mask picture gives water to, and how many.
std::array<bool, 4> UsedSources(const od::TBitmap& mask);
int WaterSources(const od::TBitmap& mask);

// A greeting pages file: 0 to 20 pages (none shows the scene alone), its page documents
// right after its head. Returns the head.
od::TGreetingsHead CheckGreetingsFile(const std::string& fileName);
// "4 pages, loop"
std::string GreetingsDetails(int32_t pages, bool loop, bool pulse);

// A page document: RTF that is not empty; what WarnOfPage names is a warning.
void CheckPageDocument(const std::string& fileName, const std::string& document, int page = 0);
// Warns of what a page document (RTF) does not show as written: unbalanced braces, no text, a
// table (shown as text), pictures (left out), character sets and code pages read as another,
// fonts that are not installed (and the family that draws them), lines that fall below a
// 16:9, a 4:3 or a portrait screen, and characters no installed font has.
void WarnOfPage(const std::string& fileName, const std::string& document, int page = 0);
// The first line of a page document that holds text, in UTF-8 and shortened to a line of the
// terminal; "(no text)" when none does.
std::string PageFirstLine(const std::string& document);

// A Standard MIDI File whose every track lies within the file and parses, and which lasts
// longer than nothing.
void CheckTune(const std::string& fileName, const std::string& bytes);
// How long a tune that CheckTune accepts plays once, in seconds, with its tempo changes.
double TuneSeconds(const std::string& fileName, const std::string& bytes);

// A bare engine: a program that carries the engine mark and no package yet.
void CheckEngine(const std::string& fileName, const std::string& bytes);

} // namespace odpack
