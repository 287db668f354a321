// odpack greetings, odpack info --greetings and odpack render-page.
#pragma once

#include "OdpackArgs.h"
#include "uGProject.h"

#include <string>
#include <vector>

namespace odpack {

extern const TCommand GreetingsCommand;
extern const TCommand RenderPageCommand;
int InfoGreetings(const std::string& fileName);
// The greeting pages file of the page documents in files with the colours and seconds of
// pages, each document checked as odpack greetings checks it.
std::string MakeGreetings(const std::vector<std::string>& files, std::vector<od::TGreetingPage> pages, bool loop,
                          bool pulse);

} // namespace odpack
