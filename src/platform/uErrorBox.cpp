#include "uErrorBox.h"

#include "uSystem.h"

#include <SDL.h>
#include <cstdio>

namespace od {

void ShowErrorBox(const std::string& title, const std::string& message, void* parentWindow) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  std::fflush(stderr);
  if (DisplayAvailable())
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(),
                             static_cast<SDL_Window*>(parentWindow));
}

} // namespace od
