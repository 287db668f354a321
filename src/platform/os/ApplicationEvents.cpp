/*
 * Each registration becomes an object whose Post hands the code straight to the application's
 * event handle.
 */
#include "ApplicationEvents.h"

#include "Application.h"

namespace od {

namespace {

class TApplicationEvent final : public TMainThreadEvents::TEvent {
public:
  explicit TApplicationEvent(TEventHandle handle) : FHandle(std::move(handle)) {}
  void Post(int32_t code) override { FHandle.Post(code); }

private:
  TEventHandle FHandle;
};

} // namespace

std::unique_ptr<TMainThreadEvents::TEvent>
TApplicationEvents::Register(std::function<void(int32_t code)> handler) {
  return std::make_unique<TApplicationEvent>(
      TApplication::Instance().RegisterCodedEvent(std::move(handler)));
}

TMainThreadEvents& ApplicationEvents() {
  // Built at the first call and the same object at every later one, so works may keep the
  // reference.
  static TApplicationEvents events;
  return events;
}

} // namespace od
