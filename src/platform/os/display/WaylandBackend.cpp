// The Wayland backend's start: our own client (Wayland.h), with SDL's event queue alone for
// our posted events and the quit; SDL's video plays no part on Wayland.
#include "DisplayBackend.h"
#include "Wayland.h"

namespace od {

namespace {

std::unique_ptr<TDisplayBackend> StartWayland(bool /*forced*/) {
  return wayland::Start();
}

} // namespace

// SDL_VIDEODRIVER=wayland starts our client too (DisplayBackend.cpp), never SDL's driver.
const TDisplayBootstrap WaylandBootstrap{"wayland", StartWayland, nullptr};

} // namespace od
