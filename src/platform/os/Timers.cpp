#include "Timers.h"

#include "Application.h"
#include "Errors.h"

#include <SDL.h>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace od {

uint32_t TimerPeriodEighths(uint32_t intervalMs) {
  const uint64_t eighths = static_cast<uint64_t>(intervalMs) * 8;
  return static_cast<uint32_t>(
      std::clamp<uint64_t>(eighths, 125, UINT32_MAX)); // 125 / 8 ms = 1/64 s
}

namespace {

// Window timers on SDL's timer thread. A tick is posted to the user-interface thread only when
// the previous one has been handled, so a slow handler is never flooded.
class TSystemTimers : public TTimerService {
public:
  static TSystemTimers& Instance() {
    static TSystemTimers timers;
    return timers;
  }

  uintptr_t Start(uint32_t intervalMs, std::function<void()> tick) override {
    if (!FEvent) {
      if (SDL_InitSubSystem(SDL_INIT_TIMER) != 0)
        throw Exception(std::string("no timers: ") + SDL_GetError());
      FEvent =
          TApplication::Instance().RegisterCodedEvent([this](int32_t code) { Dispatch(code); });
    }
    auto entry = std::make_unique<TEntry>();
    entry->Tick = std::move(tick);
    entry->Period = TimerPeriodEighths(intervalMs);
    std::lock_guard<std::mutex> lock(FLock);
    const uintptr_t handle = FNext++;
    TEntry& e = *entry;
    FEntries[handle] = std::move(entry);
    e.Id = SDL_AddTimer(FirstInterval(e), Callback, reinterpret_cast<void*>(handle));
    return handle;
  }

  void Stop(uintptr_t handle) override {
    SDL_TimerID id = 0;
    {
      std::lock_guard<std::mutex> lock(FLock);
      auto it = FEntries.find(handle);
      if (it == FEntries.end()) return;
      id = it->second->Id;
      it->second->Stopped = true;
      if (!it->second->InTick) FEntries.erase(it);
    }
    if (id) SDL_RemoveTimer(id);
  }

private:
  // The application is made first, so that it outlives the timers' event handle.
  TSystemTimers() { TApplication::Instance(); }

  struct TEntry {
    std::function<void()> Tick;
    SDL_TimerID Id = 0;
    uint32_t Period = 0; // eighths of a millisecond
    uint32_t Carry = 0;
    uint32_t PostedAt = 0; // SDL ticks of the tick waiting to be handled
    bool Pending = false, InTick = false, Stopped = false;
  };

  static uint32_t FirstInterval(TEntry& e) {
    e.Carry += e.Period;
    const uint32_t ms = e.Carry / 8;
    e.Carry %= 8;
    return std::max<uint32_t>(ms, 1);
  }

  static Uint32 Callback(Uint32, void* param) {
    TSystemTimers& self = Instance();
    const auto handle = reinterpret_cast<uintptr_t>(param);
    std::lock_guard<std::mutex> lock(self.FLock);
    auto it = self.FEntries.find(handle);
    if (it == self.FEntries.end() || it->second->Stopped) return 0;
    TEntry& e = *it->second;
    // A tick that has waited a second was lost: post again.
    const uint32_t now = SDL_GetTicks();
    if (!e.Pending || now - e.PostedAt > 1000) {
      e.Pending = true;
      e.PostedAt = now;
      self.FEvent.Post(static_cast<int32_t>(handle));
    }
    return FirstInterval(e);
  }

  void Dispatch(int32_t code) {
    const auto handle = static_cast<uintptr_t>(static_cast<uint32_t>(code));
    TEntry* e = nullptr;
    {
      std::lock_guard<std::mutex> lock(FLock);
      auto it = FEntries.find(handle);
      if (it == FEntries.end() || it->second->Stopped) return;
      e = it->second.get();
      e->Pending = false;
      e->InTick = true;
    }
    // The tick may stop its own timer: the entry then goes once the tick has returned.
    e->Tick();
    std::lock_guard<std::mutex> lock(FLock);
    e->InTick = false;
    if (e->Stopped) FEntries.erase(handle);
  }

  std::mutex FLock;
  std::map<uintptr_t, std::unique_ptr<TEntry>> FEntries;
  uintptr_t FNext = 1;
  TEventHandle FEvent;
};

} // namespace

TTimerService& SystemTimers() {
  return TSystemTimers::Instance();
}

} // namespace od
