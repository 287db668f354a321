// odpack greetings, odpack info --greetings and odpack render-page.
#pragma once

#include "CommandLine.h"
#include "GreetingPages.h"

#include <string>
#include <vector>

namespace odpack {

extern const TCommand GreetingsCommand;
extern const TCommand RenderPageCommand;
int InfoGreetings(const std::string& fileName);
// Where a page comes from: an RTF document, or UTF-8 plain text made into one (each line a
// centred paragraph in Font at HalfPoints, in the language of LanguageId, 0 for none).
struct TPageSource {
  std::string File;
  bool PlainText = false;
  std::string Font = "Arial";
  int HalfPoints = 40;
  int LanguageId = 0;
};

// The RTF document of a plain-text page: UTF-8 text, each line a centred paragraph, every
// script's set in the font, size and language given; what is not ASCII is written as \uN.
// Fails on text that is not UTF-8 or holds control characters other than tabs (the message
// names fileName).
std::string TextPageDocument(const std::string& fileName, const std::string& text,
                             const std::string& font, int halfPoints, int languageId = 0);

// The greeting pages file of the page documents in files with the colours and seconds of
// pages, each document checked as odpack greetings checks it.
std::string MakeGreetings(const std::vector<TPageSource>& sources,
                          std::vector<od::TGreetingPage> pages, bool loop, bool pulse);
std::string MakeGreetings(const std::vector<std::string>& files,
                          std::vector<od::TGreetingPage> pages, bool loop, bool pulse);

} // namespace odpack
