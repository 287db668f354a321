// The application's loop as the main thread's events of background work: what ties
// BackgroundWork to the window loop without BackgroundWork knowing that loop.
#pragma once

#include "BackgroundWork.h"

namespace od {

// Its events are the application's coded events (TApplication::RegisterCodedEvent), each
// registered while it lives.
class TApplicationEvents final : public TMainThreadEvents {
public:
  std::unique_ptr<TEvent> Register(std::function<void(int32_t code)> handler) override;
};

// The one the program's background works report through. Thread rule: as TApplication's:
// events are registered and dropped on the main thread, posted from any.
TMainThreadEvents& ApplicationEvents();

} // namespace od
