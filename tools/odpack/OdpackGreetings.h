// odpack greetings, odpack info --greetings and odpack render-page.
#pragma once

#include "OdpackArgs.h"

#include <string>

namespace odpack {

extern const TCommand GreetingsCommand;
extern const TCommand RenderPageCommand;
int InfoGreetings(const std::string& fileName);

} // namespace odpack
