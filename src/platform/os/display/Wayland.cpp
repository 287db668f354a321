#include "Wayland.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace od::wayland {

namespace {

// The display system's connection, and what we bound on it for ourselves. Our objects' events
// arrive on a queue of our own, so that dispatching them never runs the display system's
// handlers out of turn.
struct TConnection {
  wl_display* Display = nullptr;
  wl_event_queue* Queue = nullptr;
  wl_shm* Shm = nullptr;
  wl_compositor* Compositor = nullptr;
  wl_subcompositor* Subcompositor = nullptr;
};
TConnection Connection;

void OnGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, wl_shm_interface.name) == 0)
    Connection.Shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  else if (std::strcmp(interface, wl_compositor_interface.name) == 0)
    Connection.Compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
  else if (std::strcmp(interface, wl_subcompositor_interface.name) == 0)
    Connection.Subcompositor = static_cast<wl_subcompositor*>(
        wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
}
void OnGlobalRemoved(void*, wl_registry*, uint32_t) {}
const wl_registry_listener RegistryListener{OnGlobal, OnGlobalRemoved};

// The window's Wayland display and surface; false for windows of other video systems.
bool SurfaceOf(SDL_Window* window, wl_display*& display, wl_surface*& surface) {
  if (!window) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND) return false;
  display = info.info.wl.display;
  surface = info.info.wl.surface;
  return display && surface;
}

// Binds what we need on the display system's connection, once.
bool Connect(wl_display* display) {
  if (Connection.Display)
    return Connection.Display == display && Connection.Shm && Connection.Compositor;
  Connection.Display = display;
  Connection.Queue = wl_display_create_queue(display);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), Connection.Queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  wl_registry_add_listener(registry, &RegistryListener, nullptr);
  wl_display_roundtrip_queue(display, Connection.Queue);
  wl_registry_destroy(registry);
  return Connection.Shm && Connection.Compositor;
}

// A picture in shared memory that the compositor reads; Busy while it holds it.
struct TBuffer {
  wl_buffer* Buffer = nullptr;
  uint32_t* Pixels = nullptr;
  std::size_t Bytes = 0;
  int Width = 0, Height = 0;
  bool Busy = false;

  TBuffer() = default;
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;
  ~TBuffer() {
    if (Buffer) wl_buffer_destroy(Buffer);
    if (Pixels) munmap(Pixels, Bytes);
  }
  TPixelRows Rows() const { return {Pixels, Width, Height, Width}; }
};

void OnRelease(void* data, wl_buffer*) {
  static_cast<TBuffer*>(data)->Busy = false;
}
const wl_buffer_listener BufferListener{OnRelease};

std::unique_ptr<TBuffer> MakeBuffer(int width, int height) {
  if (width <= 0 || height <= 0 || !Connection.Shm) return nullptr;
  auto buffer = std::make_unique<TBuffer>();
  buffer->Width = width;
  buffer->Height = height;
  buffer->Bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  const int fd = memfd_create("ondaris-window", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(buffer->Bytes)) != 0) {
    close(fd);
    return nullptr;
  }
  void* pixels = mmap(nullptr, buffer->Bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  buffer->Pixels = static_cast<uint32_t*>(pixels);
  wl_shm_pool* pool = wl_shm_create_pool(Connection.Shm, fd, static_cast<int32_t>(buffer->Bytes));
  // Our pixel words are XRGB in memory order: the compositor takes them as they are.
  buffer->Buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_buffer_add_listener(buffer->Buffer, &BufferListener, buffer.get());
  return buffer;
}

void CopyArea(const TBuffer& from, TBuffer& to, const TRect& area) {
  const TRect r =
      Intersect(area, Intersect({0, 0, from.Width, from.Height}, {0, 0, to.Width, to.Height}));
  for (int y = r.Top; y < r.Bottom; ++y)
    std::memcpy(to.Pixels + static_cast<std::ptrdiff_t>(y) * to.Width + r.Left,
                from.Pixels + static_cast<std::ptrdiff_t>(y) * from.Width + r.Left,
                static_cast<std::size_t>(r.Width()) * 4);
}

// A window's buffers: the one drawn into (Back), the one last shown (Front) with what changed
// in it, and the one shown before it, which differs from Front only there.
struct TWindowBuffers {
  SDL_Window* Window = nullptr;
  wl_surface* Surface = nullptr;
  std::vector<std::unique_ptr<TBuffer>> Buffers;
  TBuffer* Back = nullptr;
  TBuffer* Front = nullptr;
  TBuffer* BeforeFront = nullptr;
  std::vector<TRect> FrontChanges; // empty: all of it
  // The hint over this window.
  wl_surface* HintSurface = nullptr;
  wl_subsurface* HintPlace = nullptr;
  std::unique_ptr<TBuffer> HintBuffer;
};
std::vector<std::unique_ptr<TWindowBuffers>> Windows;

TWindowBuffers* Find(SDL_Window* window) {
  for (auto& w : Windows)
    if (w->Window == window) return w.get();
  return nullptr;
}

TWindowBuffers* FindOrMake(SDL_Window* window) {
  if (TWindowBuffers* w = Find(window)) return w;
  wl_display* display = nullptr;
  wl_surface* surface = nullptr;
  if (!SurfaceOf(window, display, surface) || !Connect(display)) return nullptr;
  auto w = std::make_unique<TWindowBuffers>();
  w->Window = window;
  w->Surface = surface;
  Windows.push_back(std::move(w));
  return Windows.back().get();
}

// Learns which buffers the compositor has let go of.
void TakeReleases() {
  if (Connection.Display) wl_display_dispatch_queue_pending(Connection.Display, Connection.Queue);
}

// A buffer of the size that the compositor does not hold; waits for one when three are held.
TBuffer* FreeBuffer(TWindowBuffers& w, int width, int height) {
  // Buffers of another size are of no more use.
  w.Buffers.erase(std::remove_if(w.Buffers.begin(), w.Buffers.end(),
                                 [&](const std::unique_ptr<TBuffer>& b) {
                                   const bool stale = (b->Width != width || b->Height != height) &&
                                                      !b->Busy && b.get() != w.Front;
                                   if (stale && b.get() == w.BeforeFront) w.BeforeFront = nullptr;
                                   return stale;
                                 }),
                  w.Buffers.end());
  for (int tries = 0; tries < 100; ++tries) {
    TakeReleases();
    // The picture on the screen itself, once the compositor has let go of it: it needs nothing
    // copied.
    if (w.Front && !w.Front->Busy && w.Front->Width == width && w.Front->Height == height)
      return w.Front;
    for (auto& b : w.Buffers)
      if (!b->Busy && b.get() != w.Front && b->Width == width && b->Height == height)
        return b.get();
    if (w.Buffers.size() < 3) {
      std::unique_ptr<TBuffer> made = MakeBuffer(width, height);
      if (!made) return nullptr;
      w.Buffers.push_back(std::move(made));
      return w.Buffers.back().get();
    }
    if (wl_display_roundtrip_queue(Connection.Display, Connection.Queue) < 0) return nullptr;
  }
  return nullptr;
}

void Commit(TWindowBuffers& w, TBuffer& buffer, const std::vector<TRect>& changed) {
  wl_surface_attach(w.Surface, buffer.Buffer, 0, 0);
  if (changed.empty()) {
    wl_surface_damage(w.Surface, 0, 0, buffer.Width, buffer.Height);
  } else {
    for (const TRect& r : changed)
      wl_surface_damage(w.Surface, r.Left, r.Top, r.Width(), r.Height());
  }
  wl_surface_commit(w.Surface);
  wl_display_flush(Connection.Display);
  buffer.Busy = true;
}

} // namespace

TPixelRows WindowRows(SDL_Window* window, int width, int height) {
  TWindowBuffers* w = FindOrMake(window);
  if (!w) return {};
  if (w->Back && w->Back->Width == width && w->Back->Height == height) return w->Back->Rows();
  TBuffer* next = FreeBuffer(*w, width, height);
  if (!next) return {};
  if (next == w->Front) {
    // It holds what the window shows.
  } else if (w->Back && w->Back != next) {
    // Drawn into but never shown (the size changed): what it holds is what the window shows.
    CopyArea(*w->Back, *next, {0, 0, width, height});
  } else if (!w->Front) {
    std::fill(next->Pixels, next->Pixels + next->Bytes / 4, 0u);
  } else if (next == w->BeforeFront && !w->FrontChanges.empty()) {
    // It differs from the picture on the screen only where that picture changed.
    for (const TRect& r : w->FrontChanges)
      CopyArea(*w->Front, *next, r);
  } else {
    CopyArea(*w->Front, *next, {0, 0, width, height});
  }
  w->Back = next;
  return next->Rows();
}

void ShowRows(SDL_Window* window, const std::vector<TRect>& changed) {
  TWindowBuffers* w = Find(window);
  if (!w || !w->Back) return;
  // A surface without its role yet may take no picture: the first show puts it there.
  if (SDL_GetWindowFlags(w->Window) & SDL_WINDOW_HIDDEN) return;
  Commit(*w, *w->Back, changed);
  // A picture drawn in place leaves no buffer one picture behind.
  w->BeforeFront = w->Back != w->Front ? w->Front : nullptr;
  w->Front = w->Back;
  w->FrontChanges = changed;
  w->Back = nullptr;
}

void ShowDrawn(SDL_Window* window) {
  TWindowBuffers* w = Find(window);
  if (!w) return;
  if (w->Back) {
    ShowRows(window, {});
  } else if (w->Front) {
    // Shown again after being hidden, which took its picture away.
    Commit(*w, *w->Front, {});
  }
}

void Forget(SDL_Window* window) {
  Windows.erase(std::remove_if(Windows.begin(), Windows.end(),
                               [&](const std::unique_ptr<TWindowBuffers>& w) {
                                 if (w->Window != window) return false;
                                 if (w->HintPlace) wl_subsurface_destroy(w->HintPlace);
                                 if (w->HintSurface) wl_surface_destroy(w->HintSurface);
                                 return true;
                               }),
                Windows.end());
  if (Connection.Display) wl_display_flush(Connection.Display);
}

bool ConnectionLost() {
  return Connection.Display && wl_display_get_error(Connection.Display) != 0;
}

void THintWindow::Show(SDL_Window* owner, const TPixelView& picture, int x, int y) {
  Hide();
  TWindowBuffers* w = FindOrMake(owner);
  if (!w || !picture.Bits || !Connection.Subcompositor) return;
  std::unique_ptr<TBuffer> buffer = MakeBuffer(picture.Width, picture.Height);
  if (!buffer) return;
  for (int row = 0; row < picture.Height; ++row)
    std::memcpy(buffer->Pixels + static_cast<std::ptrdiff_t>(row) * picture.Width, picture.Row(row),
                static_cast<std::size_t>(picture.Width) * 4);
  w->HintSurface = wl_compositor_create_surface(Connection.Compositor);
  w->HintPlace =
      wl_subcompositor_get_subsurface(Connection.Subcompositor, w->HintSurface, w->Surface);
  wl_subsurface_set_position(w->HintPlace, x, y);
  wl_subsurface_set_desync(w->HintPlace);
  // Input goes through it to the window below, as it does past a hint.
  wl_region* none = wl_compositor_create_region(Connection.Compositor);
  wl_surface_set_input_region(w->HintSurface, none);
  wl_region_destroy(none);
  wl_surface_attach(w->HintSurface, buffer->Buffer, 0, 0);
  wl_surface_damage(w->HintSurface, 0, 0, picture.Width, picture.Height);
  wl_surface_commit(w->HintSurface);
  // Its place takes effect with the owner's next state: the owner's picture is unchanged.
  wl_surface_commit(w->Surface);
  wl_display_flush(Connection.Display);
  w->HintBuffer = std::move(buffer);
  FOwner = owner;
}

void THintWindow::Hide() {
  TWindowBuffers* w = FOwner ? Find(FOwner) : nullptr;
  FOwner = nullptr;
  if (!w || !w->HintSurface) return;
  wl_subsurface_destroy(w->HintPlace);
  wl_surface_destroy(w->HintSurface);
  w->HintPlace = nullptr;
  w->HintSurface = nullptr;
  w->HintBuffer.reset();
  wl_display_flush(Connection.Display);
}

} // namespace od::wayland
