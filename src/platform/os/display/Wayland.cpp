#include "Wayland.h"

#include "Errors.h"
#include "Log.h"
#include "SdlBackend.h"
#include "System.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace od {

namespace wayland {

TSizing SizeFor(int designWidth, int designHeight, int logicalWidth, int logicalHeight,
                double scale, bool viewport) {
  TSizing s;
  scale = std::clamp(scale, 0.25, 16.0);
  const double whole = std::round(scale);
  const bool integral = std::fabs(scale - whole) < 1e-6;
  auto pixels = [&](int logical) { return static_cast<int>(std::lround(logical * scale)); };
  if (designWidth <= 0 || designHeight <= 0) {
    // Full screen: the buffer is the output's pixels, the design the buffer.
    s.LogicalWidth = std::max(logicalWidth, 1);
    s.LogicalHeight = std::max(logicalHeight, 1);
    if (integral) {
      s.BufferScale = static_cast<int>(whole);
      s.BufferWidth = s.LogicalWidth * s.BufferScale;
      s.BufferHeight = s.LogicalHeight * s.BufferScale;
    } else if (viewport) {
      s.Viewport = true;
      s.BufferWidth = pixels(s.LogicalWidth);
      s.BufferHeight = pixels(s.LogicalHeight);
    } else {
      // No way to show a fractional buffer: the next whole scale, which the compositor shrinks.
      s.BufferScale = static_cast<int>(std::ceil(scale));
      s.BufferWidth = s.LogicalWidth * s.BufferScale;
      s.BufferHeight = s.LogicalHeight * s.BufferScale;
    }
    return s;
  }
  // A dialog: its pixel design scaled by a whole number, crisp, in the middle of the surface.
  s.Zoom = std::max(1, static_cast<int>(std::floor(scale + 0.5)));
  const int needW = designWidth * s.Zoom, needH = designHeight * s.Zoom;
  if (integral || !viewport) {
    s.BufferScale = integral ? static_cast<int>(whole) : s.Zoom;
    const int ownW = (needW + s.BufferScale - 1) / s.BufferScale;
    const int ownH = (needH + s.BufferScale - 1) / s.BufferScale;
    s.LogicalWidth = std::max(logicalWidth, ownW);
    s.LogicalHeight = std::max(logicalHeight, ownH);
    s.BufferWidth = s.LogicalWidth * s.BufferScale;
    s.BufferHeight = s.LogicalHeight * s.BufferScale;
  } else {
    s.Viewport = true;
    const int ownW = static_cast<int>(std::ceil(needW / scale - 1e-9));
    const int ownH = static_cast<int>(std::ceil(needH / scale - 1e-9));
    s.LogicalWidth = std::max(logicalWidth, ownW);
    s.LogicalHeight = std::max(logicalHeight, ownH);
    s.BufferWidth = std::max(pixels(s.LogicalWidth), needW);
    s.BufferHeight = std::max(pixels(s.LogicalHeight), needH);
  }
  s.OffsetX = (s.BufferWidth - needW) / 2;
  s.OffsetY = (s.BufferHeight - needH) / 2;
  return s;
}

namespace {

class TWindow;

// An output as the compositor describes it: its mode in pixels, its whole-number scale, and
// where xdg-output puts it in the desktop's logical space with its logical size.
struct TOutput {
  uint32_t Name = 0; // the registry's, never reused
  wl_output* Output = nullptr;
  zxdg_output_v1* Xdg = nullptr;
  int X = 0, Y = 0, LogicalWidth = 0, LogicalHeight = 0;
  int ModeWidth = 0, ModeHeight = 0, RefreshMhz = 0, Scale = 1;
  int32_t Transform = WL_OUTPUT_TRANSFORM_NORMAL;
  bool Ready = false; // it has said all once
  ~TOutput() {
    if (Xdg) zxdg_output_v1_destroy(Xdg);
    if (Output) {
      if (wl_output_get_version(Output) >= 3)
        wl_output_release(Output);
      else
        wl_output_destroy(Output);
    }
  }
  // Its pixels, turned as the output is.
  int PixelWidth() const { return Transform % 2 ? ModeHeight : ModeWidth; }
  int PixelHeight() const { return Transform % 2 ? ModeWidth : ModeHeight; }
  // Pixels per logical unit: exact from xdg-output's logical size (fractional scales), else
  // the whole-number scale.
  double PixelScale() const {
    if (LogicalWidth > 0 && PixelWidth() > 0)
      return static_cast<double>(PixelWidth()) / LogicalWidth;
    return std::max(Scale, 1);
  }
};

// A seat and its devices as they are now: a keyboard or a pointer may come and go at any time,
// the keymap change with the device typing, or fail to compile.
struct TSeat {
  uint32_t Name = 0;
  wl_seat* Seat = nullptr;
  wl_keyboard* Keyboard = nullptr;
  wl_pointer* Pointer = nullptr;
  xkb_keymap* Keymap = nullptr;
  xkb_state* State = nullptr;
  TWindow* KeyboardFocus = nullptr;
  TWindow* PointerFocus = nullptr;
  uint32_t PointerSerial = 0;
  double PointerX = 0, PointerY = 0; // in the focus's surface, logical
  uint32_t Buttons = 0;              // held, as our shift flags
  TShiftState HeldModifiers = 0;     // from the keys, where no keymap says
  bool KeyboardIsNew = false;        // it came after the start: keys held at its entry are new
  // The held key that repeats (evdev code; 0: none), as the compositor's repeat info says:
  // after DelayMs, Rate presses a second (0: keys do not repeat).
  uint32_t RepeatKey = 0;
  int RepeatRate = 25, RepeatDelayMs = 600;
  std::chrono::steady_clock::time_point RepeatDue;
  uint32_t LastClickTime = 0, LastClickButton = 0;
  int LastClickX = 0, LastClickY = 0, Clicks = 0;
  void DropKeyboard();
  void DropPointer();
  ~TSeat() {
    DropKeyboard();
    DropPointer();
    if (Seat) {
      if (wl_seat_get_version(Seat) >= 5)
        wl_seat_release(Seat);
      else
        wl_seat_destroy(Seat);
    }
  }
};

// What the connection holds. Main thread only (the wake's descriptor excepted).
struct TClient {
  wl_display* Display = nullptr;
  wl_registry* Registry = nullptr;
  wl_compositor* Compositor = nullptr;
  wl_subcompositor* Subcompositor = nullptr;
  wl_shm* Shm = nullptr;
  xdg_wm_base* WmBase = nullptr;
  zxdg_output_manager_v1* OutputManager = nullptr;
  wp_viewporter* Viewporter = nullptr;
  wp_fractional_scale_manager_v1* FractionalScales = nullptr;
  zxdg_decoration_manager_v1* Decorations = nullptr;
  xdg_activation_v1* Activation = nullptr;
  // The last input's serial and seat, which an activation names as its cause.
  uint32_t InputSerial = 0;
  wl_seat* InputSeat = nullptr;
  std::vector<std::unique_ptr<TOutput>> Outputs;
  std::vector<std::unique_ptr<TSeat>> Seats;
  std::vector<TWindow*> Windows;
  xkb_context* Xkb = nullptr;
  wl_cursor_theme* CursorTheme = nullptr;
  wl_surface* CursorSurface = nullptr;
  std::deque<TDisplayEvent> Events;
  bool DisplaysChanged = false;
  bool Started = false; // the first descriptions are in
  uint32_t LastWindowId = 0;
  bool PointerShown = true;
  TPointerShape Shape = TPointerShape::Arrow;
  std::string Name;
};
TClient Client;
int WakeFd = -1; // an eventfd that posted events write to; any thread

void WakeLoop() {
  if (WakeFd >= 0) {
    const uint64_t one = 1;
    (void)!write(WakeFd, &one, sizeof one);
  }
}

[[noreturn]] void Lost() {
  EndOnLostConnection(Client.Name.c_str());
}

void Push(const TInputEvent& input) {
  TDisplayEvent e;
  e.Kind = TDisplayEvent::TKind::Input;
  e.Input = input;
  Client.Events.push_back(e);
}

void Roundtrip() {
  if (wl_display_roundtrip(Client.Display) < 0) Lost();
}

TOutput* OutputOf(wl_output* output) {
  for (auto& o : Client.Outputs)
    if (o->Output == output) return o.get();
  return nullptr;
}

TOutput* OutputNamed(uint32_t name) {
  for (auto& o : Client.Outputs)
    if (o->Name == name) return o.get();
  return nullptr;
}

void BufferFreed(TWindow* owner);

// A picture in shared memory that the compositor reads; Busy while it holds it.
struct TBuffer {
  wl_buffer* Buffer = nullptr;
  TWindow* Owner = nullptr; // told when the compositor gives it back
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

// Copies area of picture into buffer, each pixel as a z x z block, the area's top left at
// (left, top) of the buffer; what falls outside the buffer is left out.
void PutZoomed(TBuffer& buffer, const TPixelView& picture, const TRect& area, int z, int left,
               int top) {
  for (int y = area.Top; y < area.Bottom; ++y) {
    const uint32_t* from = picture.Row(y) + area.Left;
    for (int zy = 0; zy < z; ++zy) {
      const int by = top + (y - area.Top) * z + zy;
      if (by < 0 || by >= buffer.Height) continue;
      uint32_t* row = buffer.Pixels + static_cast<std::ptrdiff_t>(by) * buffer.Width;
      if (z == 1) {
        const int first = std::max(0, -left), end = std::min(area.Width(), buffer.Width - left);
        if (end > first)
          std::memcpy(row + left + first, from + first, static_cast<std::size_t>(end - first) * 4);
        continue;
      }
      for (int x = 0; x < area.Width(); ++x) {
        const int bx = left + x * z, a = std::max(bx, 0), b = std::min(bx + z, buffer.Width);
        if (a < b) std::fill(row + a, row + b, from[x]);
      }
    }
  }
}

void OnRelease(void* data, wl_buffer*) {
  auto* buffer = static_cast<TBuffer*>(data);
  buffer->Busy = false;
  if (buffer->Owner) BufferFreed(buffer->Owner);
}
const wl_buffer_listener BufferListener{OnRelease};

std::unique_ptr<TBuffer> MakeBuffer(int width, int height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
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
  wl_shm_pool* pool = wl_shm_create_pool(Client.Shm, fd, static_cast<int32_t>(buffer->Bytes));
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

// The plain colour around a dialog that a compositor shows larger than it is.
constexpr uint32_t Surround = 0x00202020;

// A toplevel of ours: a full-screen window on one output, a dialog or a box. Its role (the
// xdg toplevel) is made when it is shown and goes when it is hidden; pictures drawn before
// wait in its buffer.
class TWindow : public TDisplayWindow {
public:
  TWindow(bool fullScreen, const std::string& caption, int width, int height, uint32_t outputName,
          bool titled = false)
      : FFullScreen(fullScreen), FTitled(titled && !fullScreen), FCaption(caption),
        FOutputName(outputName), FId(++Client.LastWindowId) {
    FToldRate = RefreshRate();
    // Without a decoration manager no compositor frame is to be had: the bar at once.
    if (FTitled && !Client.Decorations) FBar = BarHeight;
    FWidth = width;
    FHeight = height;
    FDesignWidth = fullScreen ? 0 : width;
    FDesignHeight = fullScreen ? 0 : height;
    FSurface = wl_compositor_create_surface(Client.Compositor);
    wl_surface_add_listener(FSurface, &SurfaceListener, this);
    if (Client.Viewporter) FViewport = wp_viewporter_get_viewport(Client.Viewporter, FSurface);
    if (Client.FractionalScales) {
      FFractional =
          wp_fractional_scale_manager_v1_get_fractional_scale(Client.FractionalScales, FSurface);
      wp_fractional_scale_v1_add_listener(FFractional, &FractionalListener, this);
    }
    Layout(false);
    Client.Windows.push_back(this);
  }
  ~TWindow() override {
    Client.Windows.erase(std::remove(Client.Windows.begin(), Client.Windows.end(), this),
                         Client.Windows.end());
    for (auto& seat : Client.Seats) {
      if (seat->KeyboardFocus == this) {
        // A held key repeats no further: not into the window below, which the key was not for.
        seat->KeyboardFocus = nullptr;
        seat->RepeatKey = 0;
      }
      if (seat->PointerFocus == this) seat->PointerFocus = nullptr;
    }
    HideHint();
    DropRole();
    if (FFrameCallback) wl_callback_destroy(FFrameCallback);
    if (FFractional) wp_fractional_scale_v1_destroy(FFractional);
    if (FViewport) wp_viewport_destroy(FViewport);
    FBuffers.clear();
    wl_surface_destroy(FSurface);
    wl_display_flush(Client.Display);
  }

  uint32_t Id() const override { return FId; }
  wl_surface* Surface() const { return FSurface; }
  bool FullScreen() const { return FFullScreen; }
  uint32_t OutputName() const { return FOutputName; }

  void ShowFullScreen(int& pointerX, int& pointerY) override {
    MakeRole();
    // Where the pointer is comes with its entry (a PointerFound then).
    pointerX = pointerY = -1000000;
  }
  void Show() override {
    MakeRole();
    Commit({});
  }
  void Hide() override { DropRole(); }
  // The keyboard is the compositor's to give: where it offers activation the window asks for
  // it, naming the last input as the cause (a compositor may refuse one without); elsewhere
  // nothing is done, and the compositor gives it as it sees fit (a new toplevel usually gets
  // it).
  void TakeFocus() override {
    if (!Client.Activation || !FToplevel) return;
    xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(Client.Activation);
    xdg_activation_token_v1_add_listener(token, &TokenListener,
                                         reinterpret_cast<void*>(static_cast<uintptr_t>(FId)));
    if (Client.InputSeat)
      xdg_activation_token_v1_set_serial(token, Client.InputSerial, Client.InputSeat);
    xdg_activation_token_v1_set_app_id(token, "ondaris");
    xdg_activation_token_v1_set_surface(token, FSurface);
    xdg_activation_token_v1_commit(token);
    wl_display_flush(Client.Display);
  }

  TPixelRows Rows(int /*waitMs*/) override {
    if (!Direct()) return {};
    TBuffer* back = Back();
    return back ? back->Rows() : TPixelRows{};
  }
  void Put(const std::vector<TRect>& rects) override { Commit(rects); }
  bool Upload(const TPixelView& picture, const TRect& area, int /*waitMs*/) override {
    TBuffer* back = Back();
    if (!back) return false;
    const TRect r =
        Intersect(area, Intersect({0, 0, picture.Width, picture.Height}, {0, 0, FWidth, FHeight}));
    if (r.Empty() || !picture.Bits) return true;
    const int z = FSizing.Zoom, ox = FSizing.OffsetX, oy = FSizing.OffsetY;
    PutZoomed(*back, picture, r, z, ox + r.Left * z, oy + r.Top * z);
    Commit({Bounds(ox + r.Left * z, oy + r.Top * z, r.Width() * z, r.Height() * z)}, true);
    return true;
  }
  // A full-screen window's buffers each keep what was drawn into them last (its frames redraw
  // what differs from that, as on X): none is copied into another. A dialog's hold what the
  // window shows.
  bool RowsShowTheWindow() const override { return !FFullScreen; }
  // Frames follow the surface's frame callbacks: one picture at a time, drawn once the
  // compositor has drawn the one before, so no buffer it still holds is drawn into and two
  // buffers are all a window takes.
  bool PacedByDisplay() const override { return FFullScreen; }
  bool FrameWanted() const override { return !FFrameCallback; }
  uint64_t Puts() const override { return FPuts; }
  void ShowBlack() override {
    if (TBuffer* back = Back()) {
      std::fill(back->Pixels, back->Pixels + back->Bytes / 4, 0u);
      Commit({}, true);
    }
  }
  // The compositor keeps the picture itself.
  void ShowAgain() override {}
  TFrameSizes FrameSizes() const override { return {}; }
  void CentreFrame() override {}
  void ClientOrigin(int& x, int& y) const override { x = y = 0; }
  TRect DisplayArea() const override {
    if (!FFullScreen) return {};
    return {0, 0, FWidth, FHeight};
  }

  int TitleBarHeight() const override { return FBar; }
  void ShowTitleBar(const TPixelView& picture) override {
    if (FBar <= 0 || !picture.Bits) return;
    TBuffer* back = Back();
    if (!back) return;
    const int z = FSizing.Zoom, ox = FSizing.OffsetX, top = FSizing.OffsetY - FBar * z;
    const int width = std::min(picture.Width, FDesignWidth),
              height = std::min(picture.Height, FBar);
    PutZoomed(*back, picture, {0, 0, width, height}, z, ox, top);
    Commit({Bounds(ox, top, width * z, height * z)}, true);
  }
  // Whether a point of the design (above it: negative) is on the bar, and a press there:
  // the close button asks to close, the rest moves the window.
  bool OnTitleBar(int y) const { return FBar > 0 && y < 0 && y >= -FBar; }
  void PressTitleBar(int x, wl_seat* seat, uint32_t serial) {
    if (x >= FDesignWidth - FBar) {
      TInputEvent e;
      e.Kind = TInputKind::CloseRequest;
      e.WindowId = FId;
      Push(e);
    } else if (FToplevel && seat) {
      xdg_toplevel_move(FToplevel, seat, serial);
    }
  }

  // Input from the surface's logical units into the design's pixels.
  void ToDesign(double sx, double sy, int& x, int& y) const {
    const double bx = sx * FSizing.BufferWidth / std::max(FSizing.LogicalWidth, 1);
    const double by = sy * FSizing.BufferHeight / std::max(FSizing.LogicalHeight, 1);
    x = static_cast<int>(std::floor((bx - FSizing.OffsetX) / FSizing.Zoom));
    y = static_cast<int>(std::floor((by - FSizing.OffsetY) / FSizing.Zoom));
  }

  // The hint over this window (one at a time): at (x, y) of the design's pixels.
  void ShowHint(const TPixelView& picture, int x, int y) {
    HideHint();
    if (!Client.Subcompositor || !picture.Bits || !FConfigured) return;
    const int z = FSizing.Zoom;
    FHintBuffer = MakeBuffer(picture.Width * z, picture.Height * z);
    if (!FHintBuffer) return;
    PutZoomed(*FHintBuffer, picture, {0, 0, picture.Width, picture.Height}, z, 0, 0);
    FHintSurface = wl_compositor_create_surface(Client.Compositor);
    FHintPlace = wl_subcompositor_get_subsurface(Client.Subcompositor, FHintSurface, FSurface);
    const double perPixel = static_cast<double>(FSizing.LogicalWidth) / FSizing.BufferWidth;
    wl_subsurface_set_position(FHintPlace,
                               static_cast<int>(std::lround((FSizing.OffsetX + x * z) * perPixel)),
                               static_cast<int>(std::lround((FSizing.OffsetY + y * z) * perPixel)));
    wl_subsurface_set_desync(FHintPlace);
    // Input goes through it to the window below, as it does past a hint.
    wl_region* none = wl_compositor_create_region(Client.Compositor);
    wl_surface_set_input_region(FHintSurface, none);
    wl_region_destroy(none);
    if (FSizing.Viewport && Client.Viewporter) {
      FHintViewport = wp_viewporter_get_viewport(Client.Viewporter, FHintSurface);
      wp_viewport_set_destination(
          FHintViewport, std::max(1, static_cast<int>(std::lround(FHintBuffer->Width * perPixel))),
          std::max(1, static_cast<int>(std::lround(FHintBuffer->Height * perPixel))));
    } else {
      wl_surface_set_buffer_scale(FHintSurface, FSizing.BufferScale);
    }
    wl_surface_attach(FHintSurface, FHintBuffer->Buffer, 0, 0);
    wl_surface_damage(FHintSurface, 0, 0, FHintBuffer->Width, FHintBuffer->Height);
    wl_surface_commit(FHintSurface);
    // Its place takes effect with the owner's next state; the owner's picture is unchanged.
    wl_surface_commit(FSurface);
    wl_display_flush(Client.Display);
  }
  void HideHint() {
    if (!FHintSurface) return;
    if (FHintViewport) wp_viewport_destroy(FHintViewport);
    wl_subsurface_destroy(FHintPlace);
    wl_surface_destroy(FHintSurface);
    FHintViewport = nullptr;
    FHintPlace = nullptr;
    FHintSurface = nullptr;
    FHintBuffer.reset();
    if (FConfigured) wl_surface_commit(FSurface);
    wl_display_flush(Client.Display);
  }

  // The scale changed for an output it is on, or the output itself: sized again; a new rate
  // of a full-screen window's output is told as a resize is.
  void OutputChanged() {
    Layout(true);
    const int rate = RefreshRate();
    if (FFullScreen && rate != FToldRate) {
      FToldRate = rate;
      TInputEvent e;
      e.Kind = TInputKind::Resized;
      e.WindowId = FId;
      Push(e);
    }
  }
  int RefreshRate() const override {
    const TOutput* output = OutputNamed(FFullScreen ? FOutputName : FEnteredOutput);
    return output ? (output->RefreshMhz + 500) / 1000 : 0;
  }

private:
  // The role (an xdg toplevel), made once for each showing; waits for its first configure.
  void MakeRole() {
    if (FToplevel) return;
    FXdgSurface = xdg_wm_base_get_xdg_surface(Client.WmBase, FSurface);
    xdg_surface_add_listener(FXdgSurface, &XdgSurfaceListener, this);
    FToplevel = xdg_surface_get_toplevel(FXdgSurface);
    xdg_toplevel_add_listener(FToplevel, &ToplevelListener, this);
    xdg_toplevel_set_title(FToplevel, FCaption.c_str());
    xdg_toplevel_set_app_id(FToplevel, "ondaris");
    if (FFullScreen) {
      TOutput* output = OutputNamed(FOutputName);
      xdg_toplevel_set_fullscreen(FToplevel, output ? output->Output : nullptr);
    } else {
      // A fixed size: the compositor lets it float at that size rather than tiling it.
      xdg_toplevel_set_min_size(FToplevel, FSizing.LogicalWidth, FSizing.LogicalHeight);
      xdg_toplevel_set_max_size(FToplevel, FSizing.LogicalWidth, FSizing.LogicalHeight);
      if (Client.Decorations) {
        FDecoration =
            zxdg_decoration_manager_v1_get_toplevel_decoration(Client.Decorations, FToplevel);
        zxdg_toplevel_decoration_v1_add_listener(FDecoration, &DecorationListener, this);
        zxdg_toplevel_decoration_v1_set_mode(FDecoration,
                                             ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
      }
    }
    wl_surface_commit(FSurface);
    // The first configure says the size; until it comes no picture may be attached.
    using TClock = std::chrono::steady_clock;
    const TClock::time_point giveUp = TClock::now() + std::chrono::seconds(5);
    while (!FConfigured && TClock::now() < giveUp && !TerminationRequested())
      Roundtrip();
  }
  void DropRole() {
    if (FDecoration) zxdg_toplevel_decoration_v1_destroy(FDecoration);
    if (FToplevel) xdg_toplevel_destroy(FToplevel);
    if (FXdgSurface) xdg_surface_destroy(FXdgSurface);
    const bool had = FToplevel != nullptr;
    FDecoration = nullptr;
    FToplevel = nullptr;
    FXdgSurface = nullptr;
    FConfigured = false;
    FConfiguredWidth = FConfiguredHeight = 0;
    if (had) {
      wl_surface_attach(FSurface, nullptr, 0, 0);
      wl_surface_commit(FSurface);
      // A buffer shown before is the compositor's no longer, and the next showing starts anew.
      FFront = FBeforeFront = nullptr;
      FFrontChanges.clear();
      for (auto& b : FBuffers)
        b->Busy = false;
      wl_display_flush(Client.Display);
    }
  }

  // The sizes from what the compositor said, and the buffers' when they change; a full-screen
  // window whose pixels change reports it (Resized), a dialog is drawn again (Exposed).
  void Layout(bool tell) {
    TOutput* output = OutputNamed(FFullScreen ? FOutputName : FEnteredOutput);
    if (!output && !Client.Outputs.empty()) output = Client.Outputs.front().get();
    double scale = output ? output->PixelScale() : 1.0;
    if (FPreferredScale > 0) scale = FPreferredScale / 120.0;
    int logicalW = FConfiguredWidth, logicalH = FConfiguredHeight;
    if (FFullScreen && (logicalW <= 0 || logicalH <= 0) && output) {
      logicalW = output->LogicalWidth > 0 ? output->LogicalWidth
                                          : output->PixelWidth() / std::max(output->Scale, 1);
      logicalH = output->LogicalHeight > 0 ? output->LogicalHeight
                                           : output->PixelHeight() / std::max(output->Scale, 1);
    }
    if (FFullScreen && (logicalW <= 0 || logicalH <= 0)) {
      logicalW = FWidth;
      logicalH = FHeight;
    }
    TSizing sizing = SizeFor(FDesignWidth, FDesignHeight + (FDesignHeight > 0 ? FBar : 0), logicalW,
                             logicalH, scale, Client.Viewporter != nullptr);
    // The design's picture lies below the bar.
    if (FDesignHeight > 0) sizing.OffsetY += FBar * sizing.Zoom;
    if (FFullScreen && output && FPreferredScale == 0 && logicalW == output->LogicalWidth &&
        logicalH == output->LogicalHeight && output->PixelWidth() > 0 && !sizing.Viewport &&
        sizing.BufferScale == 1) {
      // The output's own pixels exactly.
      sizing.BufferWidth = output->PixelWidth();
      sizing.BufferHeight = output->PixelHeight();
    }
    const bool changed =
        sizing.BufferWidth != FSizing.BufferWidth || sizing.BufferHeight != FSizing.BufferHeight ||
        sizing.LogicalWidth != FSizing.LogicalWidth ||
        sizing.LogicalHeight != FSizing.LogicalHeight ||
        sizing.BufferScale != FSizing.BufferScale || sizing.Viewport != FSizing.Viewport ||
        sizing.Zoom != FSizing.Zoom || sizing.OffsetY != FSizing.OffsetY;
    FSizing = sizing;
    if (!changed) return;
    if (FFullScreen) {
      const bool resized = FWidth != sizing.BufferWidth || FHeight != sizing.BufferHeight;
      FWidth = sizing.BufferWidth;
      FHeight = sizing.BufferHeight;
      if (tell && resized) {
        TInputEvent e;
        e.Kind = TInputKind::Resized;
        e.WindowId = FId;
        Push(e);
      }
    } else {
      if (FToplevel && !FFullScreen) {
        xdg_toplevel_set_min_size(FToplevel, sizing.LogicalWidth, sizing.LogicalHeight);
        xdg_toplevel_set_max_size(FToplevel, sizing.LogicalWidth, sizing.LogicalHeight);
      }
      // The picture is drawn again at the new size.
      FBack = nullptr;
      if (tell) {
        TInputEvent e;
        e.Kind = TInputKind::Exposed;
        e.WindowId = FId;
        Push(e);
      }
    }
  }

  bool Direct() const {
    return FSizing.Zoom == 1 && FSizing.OffsetX == 0 && FSizing.OffsetY == 0 &&
           FSizing.BufferWidth == FWidth && FSizing.BufferHeight == FHeight;
  }

  // The buffer to draw into, holding what the window shows; waits for one when three are held.
  TBuffer* Back() {
    const int width = FSizing.BufferWidth, height = FSizing.BufferHeight;
    if (FBack && FBack->Width == width && FBack->Height == height) return FBack;
    TBuffer* next = FreeBuffer(width, height);
    if (!next) return nullptr;
    const bool sameSize = FFront && FFront->Width == width && FFront->Height == height;
    if (next == FFront) {
      // It holds what the window shows.
    } else if (FFullScreen) {
      // It holds what was drawn into it last (new ones are black).
    } else if (FBack && FBack != next && FBack->Width == width && FBack->Height == height) {
      CopyArea(*FBack, *next, {0, 0, width, height});
    } else if (!sameSize) {
      std::fill(next->Pixels, next->Pixels + next->Bytes / 4, FFullScreen ? 0u : Surround);
    } else if (next == FBeforeFront && !FFrontChanges.empty()) {
      // It differs from the picture on the screen only where that picture changed.
      for (const TRect& r : FFrontChanges)
        CopyArea(*FFront, *next, r);
    } else {
      CopyArea(*FFront, *next, {0, 0, width, height});
    }
    FBack = next;
    return next;
  }
  TBuffer* FreeBuffer(int width, int height) {
    // Buffers of another size go once the compositor gives them back (also while waiting
    // here: a window that grew may have all three held at the old size).
    auto dropStale = [&] {
      FBuffers.erase(std::remove_if(FBuffers.begin(), FBuffers.end(),
                                    [&](const std::unique_ptr<TBuffer>& b) {
                                      const bool stale =
                                          (b->Width != width || b->Height != height) && !b->Busy &&
                                          b.get() != FFront;
                                      if (stale && b.get() == FBeforeFront) FBeforeFront = nullptr;
                                      if (stale && b.get() == FBack) FBack = nullptr;
                                      return stale;
                                    }),
                     FBuffers.end());
    };
    for (int tries = 0; tries < 100; ++tries) {
      if (wl_display_dispatch_pending(Client.Display) < 0) Lost();
      dropStale();
      if (FFront && !FFront->Busy && FFront->Width == width && FFront->Height == height)
        return FFront;
      for (auto& b : FBuffers)
        if (!b->Busy && b.get() != FFront && b->Width == width && b->Height == height)
          return b.get();
      if (FBuffers.size() < 3) {
        std::unique_ptr<TBuffer> made = MakeBuffer(width, height);
        if (!made) return nullptr;
        made->Owner = this;
        FBuffers.push_back(std::move(made));
        return FBuffers.back().get();
      }
      Roundtrip();
    }
    LogOnce("ondaris: the compositor holds every picture of a window; frames wait for it");
    // A dialog draws only when something changes: it is drawn whole again once a picture
    // comes back (a kiosk compositor under load held all three as the dialog grew).
    FPictureOwed = !FFullScreen;
    return nullptr;
  }

public:
  void BufferFreed() {
    if (!FPictureOwed) return;
    FPictureOwed = false;
    TInputEvent e;
    e.Kind = TInputKind::Exposed;
    e.WindowId = FId;
    Push(e);
  }

private:
  // Shows the back buffer, the rectangles (of design pixels, or of buffer pixels when inBuffer)
  // as what changed; all of it when none. A window not configured yet keeps it.
  void Commit(const std::vector<TRect>& changed, bool inBuffer = false) {
    if (!FConfigured) return;
    if (!FBack) {
      if (!FFront || FFront->Busy) return;
      FBack = FFront; // shown again after being hidden
    }
    if (FBack->Width != FSizing.BufferWidth || FBack->Height != FSizing.BufferHeight) return;
    if (FSizing.Viewport && FViewport) {
      wp_viewport_set_destination(FViewport, FSizing.LogicalWidth, FSizing.LogicalHeight);
      wl_surface_set_buffer_scale(FSurface, 1);
    } else {
      if (FViewport) wp_viewport_set_destination(FViewport, -1, -1);
      wl_surface_set_buffer_scale(FSurface, FSizing.BufferScale);
    }
    if (FToplevel && FXdgSurface)
      xdg_surface_set_window_geometry(FXdgSurface, 0, 0, FSizing.LogicalWidth,
                                      FSizing.LogicalHeight);
    wl_surface_attach(FSurface, FBack->Buffer, 0, 0);
    bool whole = changed.empty() || !FFront || FFront->Width != FBack->Width ||
                 FFront->Height != FBack->Height;
    const int z = inBuffer ? 1 : FSizing.Zoom;
    const int ox = inBuffer ? 0 : FSizing.OffsetX, oy = inBuffer ? 0 : FSizing.OffsetY;
    FChangedInBuffer.clear();
    if (!whole)
      for (const TRect& r : changed)
        FChangedInBuffer.push_back(
            Bounds(ox + r.Left * z, oy + r.Top * z, r.Width() * z, r.Height() * z));
    // Damage is told again with every picture until the compositor has drawn one (its frame
    // callback): some compositors (cage) read only the last picture's damage when they draw,
    // and would go on showing what was there before wherever a picture in between changed.
    // After a configure the compositor may place the surface anew: the next pictures go whole.
    if (FWholeCommits > 0) {
      --FWholeCommits;
      whole = true;
    }
    if (whole || FUnshownWhole || FUnshown.size() + FChangedInBuffer.size() > 32) {
      FUnshownWhole = true;
      FUnshown.clear();
    } else {
      FUnshown.insert(FUnshown.end(), FChangedInBuffer.begin(), FChangedInBuffer.end());
    }
    if (FUnshownWhole) {
      // The whole surface, in its own units (a larger rectangle may overflow the compositor's
      // sums and damage nothing).
      wl_surface_damage(FSurface, 0, 0, FSizing.LogicalWidth, FSizing.LogicalHeight);
    } else {
      // In the surface's own units, widened to whole ones: some compositors (cage) heed no
      // damage given in the buffer's pixels.
      const double sx = static_cast<double>(FSizing.LogicalWidth) / FSizing.BufferWidth;
      const double sy = static_cast<double>(FSizing.LogicalHeight) / FSizing.BufferHeight;
      for (const TRect& r : FUnshown) {
        const int left = static_cast<int>(std::floor(r.Left * sx));
        const int top = static_cast<int>(std::floor(r.Top * sy));
        const int right = static_cast<int>(std::ceil(r.Right * sx));
        const int bottom = static_cast<int>(std::ceil(r.Bottom * sy));
        wl_surface_damage(FSurface, left, top, right - left, bottom - top);
      }
    }
    if (!FFrameCallback) {
      FFrameCallback = wl_surface_frame(FSurface);
      wl_callback_add_listener(FFrameCallback, &FrameListener, this);
    }
    wl_surface_commit(FSurface);
    if (wl_display_flush(Client.Display) < 0 && errno != EAGAIN) Lost();
    FBack->Busy = true;
    ++FPuts;
    FBeforeFront = FBack != FFront ? FFront : nullptr;
    FFront = FBack;
    // Kept from frame to frame: a frame allocates nothing once the lists have grown.
    FFrontChanges.swap(FChangedInBuffer);
    FBack = nullptr;
  }

  static void OnFrameDone(void* data, wl_callback* callback, uint32_t) {
    auto* self = static_cast<TWindow*>(data);
    wl_callback_destroy(callback);
    self->FFrameCallback = nullptr;
    self->FUnshown.clear();
    self->FUnshownWhole = false;
    // The loop looks again at the frames due (PacedByDisplay).
    Client.Events.push_back({});
  }
  static constexpr wl_callback_listener FrameListener{OnFrameDone};

  static void OnEnter(void* data, wl_surface*, wl_output* output) {
    auto* self = static_cast<TWindow*>(data);
    if (TOutput* o = OutputOf(output)) {
      if (self->FEnteredOutput == o->Name) return;
      self->FEnteredOutput = o->Name;
      if (!self->FFullScreen) self->Layout(true);
    }
  }
  static void OnLeave(void*, wl_surface*, wl_output*) {}
  static constexpr wl_surface_listener SurfaceListener{OnEnter, OnLeave};

  static void OnPreferredScale(void* data, wp_fractional_scale_v1*, uint32_t scale) {
    auto* self = static_cast<TWindow*>(data);
    if (self->FPreferredScale == scale) return;
    self->FPreferredScale = scale;
    self->Layout(true);
  }
  static constexpr wp_fractional_scale_v1_listener FractionalListener{OnPreferredScale};

  static void OnDecorationConfigure(void* data, zxdg_toplevel_decoration_v1*, uint32_t mode) {
    static_cast<TWindow*>(data)->FFrameOwn = mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE;
  }
  static constexpr zxdg_toplevel_decoration_v1_listener DecorationListener{OnDecorationConfigure};

  static void OnXdgConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    auto* self = static_cast<TWindow*>(data);
    xdg_surface_ack_configure(surface, serial);
    // A dialog draws its own title bar where the compositor draws no frame, unless it fills
    // the screen (a kiosk's, maximised or full-screen: nothing to move or close it to).
    if (self->FTitled)
      self->FBar =
          (!Client.Decorations || self->FFrameOwn) && !self->FPendingFilled ? BarHeight : 0;
    self->FWholeCommits = 3;
    self->FConfiguredWidth = self->FPendingWidth;
    self->FConfiguredHeight = self->FPendingHeight;
    const bool first = !self->FConfigured;
    self->FConfigured = true;
    self->Layout(!first);
    if (first && !self->FFullScreen) {
      // What was drawn while it was hidden goes on the screen now.
      self->FBack = nullptr;
      TInputEvent e;
      e.Kind = TInputKind::Exposed;
      e.WindowId = self->FId;
      Push(e);
    }
  }
  static constexpr xdg_surface_listener XdgSurfaceListener{OnXdgConfigure};

  static void OnTokenDone(void* data, xdg_activation_token_v1* token, const char* text) {
    // The window that asked, if it is still there and shown.
    const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
    for (TWindow* w : Client.Windows)
      if (w->FId == id && w->FToplevel)
        xdg_activation_v1_activate(Client.Activation, text, w->FSurface);
    xdg_activation_token_v1_destroy(token);
  }
  static constexpr xdg_activation_token_v1_listener TokenListener{OnTokenDone};

  static void OnToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height,
                                  wl_array* states) {
    auto* self = static_cast<TWindow*>(data);
    self->FPendingWidth = std::max(width, 0);
    self->FPendingHeight = std::max(height, 0);
    self->FPendingFilled = false;
    const std::size_t count = states ? states->size / sizeof(uint32_t) : 0;
    for (std::size_t i = 0; i < count; ++i) {
      const uint32_t state = static_cast<const uint32_t*>(states->data)[i];
      if (state == XDG_TOPLEVEL_STATE_MAXIMIZED || state == XDG_TOPLEVEL_STATE_FULLSCREEN)
        self->FPendingFilled = true;
    }
  }
  static void OnClose(void* data, xdg_toplevel*) {
    TInputEvent e;
    e.Kind = TInputKind::CloseRequest;
    e.WindowId = static_cast<TWindow*>(data)->FId;
    Push(e);
  }
  static void OnBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
  static void OnCapabilities(void*, xdg_toplevel*, wl_array*) {}
  static constexpr xdg_toplevel_listener ToplevelListener{OnToplevelConfigure, OnClose, OnBounds,
                                                          OnCapabilities};

  static constexpr int BarHeight = 22; // design pixels
  bool FFullScreen;
  bool FTitled;                // a dialog, which has a title bar where it must draw one
  int FBar = 0;                // its own title bar's height now, design pixels (0: none)
  bool FFrameOwn = false;      // the decoration manager leaves the frame to us
  bool FPendingFilled = false; // the configure coming makes it fill the screen
  std::string FCaption;
  uint32_t FOutputName;
  uint32_t FId;
  int FDesignWidth = 0, FDesignHeight = 0;
  wl_surface* FSurface = nullptr;
  xdg_surface* FXdgSurface = nullptr;
  xdg_toplevel* FToplevel = nullptr;
  zxdg_toplevel_decoration_v1* FDecoration = nullptr;
  wp_viewport* FViewport = nullptr;
  wp_fractional_scale_v1* FFractional = nullptr;
  bool FConfigured = false;
  int FPendingWidth = 0, FPendingHeight = 0, FConfiguredWidth = 0, FConfiguredHeight = 0;
  uint32_t FPreferredScale = 0; // 120ths, 0 before the compositor says
  uint32_t FEnteredOutput = 0;
  int FToldRate = 0;
  TSizing FSizing;
  std::vector<std::unique_ptr<TBuffer>> FBuffers;
  TBuffer* FBack = nullptr;
  TBuffer* FFront = nullptr;
  TBuffer* FBeforeFront = nullptr;
  std::vector<TRect> FFrontChanges; // in buffer pixels; empty: all of it
  std::vector<TRect> FChangedInBuffer;
  uint64_t FPuts = 0;
  int FWholeCommits = 0;     // commits still to damage all of the surface
  bool FPictureOwed = false; // a dialog's picture was dropped for want of a buffer
  // The damage of the pictures since the compositor last drew one, in buffer pixels.
  std::vector<TRect> FUnshown;
  bool FUnshownWhole = false;
  wl_callback* FFrameCallback = nullptr;
  wl_surface* FHintSurface = nullptr;
  wl_subsurface* FHintPlace = nullptr;
  wp_viewport* FHintViewport = nullptr;
  std::unique_ptr<TBuffer> FHintBuffer;
};

void BufferFreed(TWindow* owner) {
  owner->BufferFreed();
}

TWindow* WindowOf(wl_surface* surface) {
  if (!surface) return nullptr;
  for (TWindow* w : Client.Windows)
    if (w->Surface() == surface) return w;
  return nullptr;
}

// --- the pointer's shape ---------------------------------------------------------------

void SetCursor(TSeat& seat) {
  if (!seat.Pointer || !seat.PointerFocus) return;
  if (!Client.PointerShown) {
    wl_pointer_set_cursor(seat.Pointer, seat.PointerSerial, nullptr, 0, 0);
    return;
  }
  if (!Client.CursorTheme) Client.CursorTheme = wl_cursor_theme_load(nullptr, 24, Client.Shm);
  if (!Client.CursorTheme) return;
  wl_cursor* cursor = nullptr;
  const char* const hands[] = {"hand2", "pointer", "hand1", "pointing_hand"};
  if (Client.Shape == TPointerShape::Hand)
    for (const char* name : hands)
      if ((cursor = wl_cursor_theme_get_cursor(Client.CursorTheme, name))) break;
  if (!cursor) cursor = wl_cursor_theme_get_cursor(Client.CursorTheme, "left_ptr");
  if (!cursor || cursor->image_count == 0) return;
  wl_cursor_image* image = cursor->images[0];
  wl_buffer* buffer = wl_cursor_image_get_buffer(image);
  if (!buffer) return;
  if (!Client.CursorSurface) Client.CursorSurface = wl_compositor_create_surface(Client.Compositor);
  wl_pointer_set_cursor(seat.Pointer, seat.PointerSerial, Client.CursorSurface,
                        static_cast<int32_t>(image->hotspot_x),
                        static_cast<int32_t>(image->hotspot_y));
  wl_surface_attach(Client.CursorSurface, buffer, 0, 0);
  wl_surface_damage(Client.CursorSurface, 0, 0, static_cast<int32_t>(image->width),
                    static_cast<int32_t>(image->height));
  wl_surface_commit(Client.CursorSurface);
}

// --- the keyboard ------------------------------------------------------------------------

// The keys that the program uses, by their evdev codes, for a keyboard whose keymap is missing
// or failed to compile.
int32_t EvdevKey(uint32_t code, bool shift, char& text) {
  text = 0;
  static const char* const rows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static const uint32_t starts[] = {KEY_1, KEY_Q, KEY_A, KEY_Z};
  for (int r = 0; r < 4; ++r) {
    const uint32_t length = static_cast<uint32_t>(std::strlen(rows[r]));
    if (code >= starts[r] && code < starts[r] + length) {
      const char c = rows[r][code - starts[r]];
      text = shift && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      return c;
    }
  }
  switch (code) {
  case KEY_SPACE:
    text = ' ';
    return ' ';
  case KEY_TAB:
    return vkTab;
  case KEY_ENTER:
  case KEY_KPENTER:
    return vkReturn;
  case KEY_ESC:
    return vkEscape;
  case KEY_LEFT:
    return vkLeft;
  case KEY_RIGHT:
    return vkRight;
  case KEY_UP:
    return vkUp;
  case KEY_DOWN:
    return vkDown;
  case KEY_HOME:
    return vkHome;
  case KEY_END:
    return vkEnd;
  default:
    return vkOther;
  }
}

int32_t KeyOfSym(xkb_keysym_t sym) {
  switch (sym) {
  case XKB_KEY_Tab:
  case XKB_KEY_ISO_Left_Tab:
    return vkTab;
  case XKB_KEY_Return:
  case XKB_KEY_KP_Enter:
    return vkReturn;
  case XKB_KEY_Escape:
    return vkEscape;
  case XKB_KEY_Left:
  case XKB_KEY_KP_Left:
    return vkLeft;
  case XKB_KEY_Right:
  case XKB_KEY_KP_Right:
    return vkRight;
  case XKB_KEY_Up:
  case XKB_KEY_KP_Up:
    return vkUp;
  case XKB_KEY_Down:
  case XKB_KEY_KP_Down:
    return vkDown;
  case XKB_KEY_Home:
  case XKB_KEY_KP_Home:
    return vkHome;
  case XKB_KEY_End:
  case XKB_KEY_KP_End:
    return vkEnd;
  default: {
    const uint32_t c = xkb_keysym_to_utf32(sym);
    return c >= 32 && c < 127 ? static_cast<int32_t>(c) : vkOther;
  }
  }
}

TShiftState Modifiers(const TSeat& seat) {
  TShiftState s = 0;
  if (seat.State) {
    if (xkb_state_mod_name_is_active(seat.State, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE) > 0)
      s |= ssShift;
    if (xkb_state_mod_name_is_active(seat.State, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0)
      s |= ssCtrl;
    if (xkb_state_mod_name_is_active(seat.State, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0)
      s |= ssAlt;
  } else {
    s = seat.HeldModifiers;
  }
  return s | static_cast<TShiftState>(seat.Buttons);
}

void TSeat::DropKeyboard() {
  if (Keyboard) {
    if (wl_keyboard_get_version(Keyboard) >= 3)
      wl_keyboard_release(Keyboard);
    else
      wl_keyboard_destroy(Keyboard);
  }
  if (KeyboardFocus) {
    TInputEvent e;
    e.Kind = TInputKind::FocusLost;
    e.WindowId = KeyboardFocus->Id();
    Push(e);
  }
  if (State) xkb_state_unref(State);
  if (Keymap) xkb_keymap_unref(Keymap);
  Keyboard = nullptr;
  State = nullptr;
  Keymap = nullptr;
  KeyboardFocus = nullptr;
  HeldModifiers = 0;
  RepeatKey = 0;
}

void TSeat::DropPointer() {
  if (Pointer) {
    if (wl_pointer_get_version(Pointer) >= 3)
      wl_pointer_release(Pointer);
    else
      wl_pointer_destroy(Pointer);
  }
  Pointer = nullptr;
  PointerFocus = nullptr;
  Buttons = 0;
}

void OnKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  auto& seat = *static_cast<TSeat*>(data);
  if (seat.State) xkb_state_unref(seat.State);
  if (seat.Keymap) xkb_keymap_unref(seat.Keymap);
  seat.State = nullptr;
  seat.Keymap = nullptr;
  // A keymap that cannot be read or compiled leaves the evdev codes to go by.
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size < (64u << 20) && Client.Xkb) {
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      const char* text = static_cast<const char*>(map);
      seat.Keymap =
          xkb_keymap_new_from_buffer(Client.Xkb, text, strnlen(text, size),
                                     XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
      munmap(map, size);
    }
    if (seat.Keymap) seat.State = xkb_state_new(seat.Keymap);
  }
  close(fd);
}

void OnKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state);

void OnKeyboardEnter(void* data, wl_keyboard* keyboard, uint32_t serial, wl_surface* surface,
                     wl_array* keys) {
  auto& seat = *static_cast<TSeat*>(data);
  seat.KeyboardFocus = WindowOf(surface);
  if (!seat.KeyboardFocus) return;
  TInputEvent e;
  e.Kind = TInputKind::FocusGained;
  e.WindowId = seat.KeyboardFocus->Id();
  Push(e);
  // The keys held as a keyboard that came during the run first enters were pressed on it
  // since (typed before its entry reached us): presses. The seat's keyboard of before may
  // hold keys pressed before our windows came (the Return that started the program), which
  // are not.
  const bool isNew = seat.KeyboardIsNew;
  seat.KeyboardIsNew = false;
  if (!isNew || !keys) return;
  const std::size_t count = keys->size / sizeof(uint32_t);
  for (std::size_t i = 0; i < count; ++i)
    OnKey(data, keyboard, serial, 0, static_cast<const uint32_t*>(keys->data)[i],
          WL_KEYBOARD_KEY_STATE_PRESSED);
}

void OnKeyboardLeave(void* data, wl_keyboard*, uint32_t, wl_surface* surface) {
  auto& seat = *static_cast<TSeat*>(data);
  TWindow* w = WindowOf(surface);
  if (w) {
    TInputEvent e;
    e.Kind = TInputKind::FocusLost;
    e.WindowId = w->Id();
    Push(e);
  }
  if (seat.KeyboardFocus == w) seat.KeyboardFocus = nullptr;
  seat.HeldModifiers = 0;
  seat.RepeatKey = 0;
}

// Whether a held key repeats: as its keymap says; without one, all but the modifiers.
bool KeyRepeats(const TSeat& seat, uint32_t key) {
  if (seat.Keymap) return xkb_keymap_key_repeats(seat.Keymap, key + 8) != 0;
  switch (key) {
  case KEY_LEFTSHIFT:
  case KEY_RIGHTSHIFT:
  case KEY_LEFTCTRL:
  case KEY_RIGHTCTRL:
  case KEY_LEFTALT:
  case KEY_RIGHTALT:
  case KEY_LEFTMETA:
  case KEY_RIGHTMETA:
  case KEY_CAPSLOCK:
  case KEY_NUMLOCK:
    return false;
  default:
    return true;
  }
}

void KeyInput(TSeat& seat, uint32_t key, bool down);

void OnKey(void* data, wl_keyboard*, uint32_t serial, uint32_t, uint32_t key, uint32_t state) {
  auto& seat = *static_cast<TSeat*>(data);
  Client.InputSerial = serial;
  Client.InputSeat = seat.Seat;
  const bool down = state == WL_KEYBOARD_KEY_STATE_PRESSED;
  // The last key pressed repeats while it is held, as keys do on X (the compositor leaves the
  // repeating to its clients).
  if (down && seat.RepeatRate > 0 && KeyRepeats(seat, key)) {
    seat.RepeatKey = key;
    seat.RepeatDue = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(std::max(seat.RepeatDelayMs, 0));
  } else if (down || key == seat.RepeatKey) {
    seat.RepeatKey = 0;
  }
  KeyInput(seat, key, down);
}

void KeyInput(TSeat& seat, uint32_t key, bool down) {
  if (!seat.State) {
    TShiftState flag = 0;
    if (key == KEY_LEFTSHIFT || key == KEY_RIGHTSHIFT) flag = ssShift;
    if (key == KEY_LEFTCTRL || key == KEY_RIGHTCTRL) flag = ssCtrl;
    if (key == KEY_LEFTALT || key == KEY_RIGHTALT) flag = ssAlt;
    if (flag)
      seat.HeldModifiers = down ? (seat.HeldModifiers | flag) : (seat.HeldModifiers & ~flag);
  }
  // Keys go to the window that has the keyboard; a key with none of ours focused (a window
  // just made, whose entry has not come) goes to the last of ours.
  TWindow* w = seat.KeyboardFocus;
  if (!w && !Client.Windows.empty()) w = Client.Windows.back();
  if (!w) return;
  TInputEvent e;
  e.Kind = down ? TInputKind::KeyDown : TInputKind::KeyUp;
  e.WindowId = w->Id();
  e.Shift = Modifiers(seat);
  char text[32] = {};
  if (seat.State) {
    const xkb_keycode_t code = key + 8;
    const xkb_keysym_t* syms = nullptr;
    // The key as SDL names it: the symbol of its first level, whatever the modifiers.
    const xkb_layout_index_t layout = xkb_state_key_get_layout(seat.State, code);
    const int count = xkb_keymap_key_get_syms_by_level(
        seat.Keymap, code, layout == XKB_LAYOUT_INVALID ? 0 : layout, 0, &syms);
    e.Key = count > 0 ? KeyOfSym(syms[0]) : vkOther;
    if (down) xkb_state_key_get_utf8(seat.State, code, text, sizeof text);
  } else {
    char c = 0;
    e.Key = EvdevKey(key, (seat.HeldModifiers & ssShift) != 0, c);
    text[0] = down ? c : 0;
  }
  Push(e);
  if (down && static_cast<unsigned char>(text[0]) >= 32 && text[0] != 127) {
    TInputEvent t;
    t.Kind = TInputKind::Text;
    t.WindowId = w->Id();
    t.Shift = e.Shift;
    std::memcpy(t.Text, text, sizeof t.Text);
    t.Text[sizeof t.Text - 1] = '\0';
    Push(t);
  }
}

void OnModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                 uint32_t locked, uint32_t group) {
  auto& seat = *static_cast<TSeat*>(data);
  // Without a keymap (none yet, or one that failed) there is no state to update.
  if (seat.State) xkb_state_update_mask(seat.State, depressed, latched, locked, 0, 0, group);
}

void OnRepeatInfo(void* data, wl_keyboard*, int32_t rate, int32_t delay) {
  auto& seat = *static_cast<TSeat*>(data);
  seat.RepeatRate = std::clamp(rate, 0, 1000);
  seat.RepeatDelayMs = std::clamp(delay, 0, 10000);
  if (seat.RepeatRate == 0) seat.RepeatKey = 0;
}

// The repeats that are due, as presses; the time until the next one (-1: none held).
int RepeatKeys() {
  using TClock = std::chrono::steady_clock;
  const TClock::time_point now = TClock::now();
  long long wait = -1;
  for (auto& seat : Client.Seats) {
    if (!seat->RepeatKey || seat->RepeatRate <= 0) continue;
    const auto interval = std::chrono::microseconds(1000000 / seat->RepeatRate);
    if (now >= seat->RepeatDue) {
      KeyInput(*seat, seat->RepeatKey, true);
      // One press per interval; a loop that was late does not make up for it in a burst.
      seat->RepeatDue += interval;
      if (seat->RepeatDue <= now) seat->RepeatDue = now + interval;
    }
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(seat->RepeatDue - now).count() + 1;
    wait = wait < 0 ? left : std::min(wait, left);
  }
  return static_cast<int>(std::min<long long>(wait, 1000000));
}

const wl_keyboard_listener KeyboardListener{OnKeymap, OnKeyboardEnter, OnKeyboardLeave,
                                            OnKey,    OnModifiers,     OnRepeatInfo};

// --- the pointer ---------------------------------------------------------------------------

void PointerInput(TSeat& seat, TInputKind kind) {
  TWindow* w = seat.PointerFocus;
  if (!w) return;
  TInputEvent e;
  e.Kind = kind;
  e.WindowId = w->Id();
  w->ToDesign(seat.PointerX, seat.PointerY, e.X, e.Y);
  e.Shift = Modifiers(seat);
  Push(e);
}

void OnPointerEnter(void* data, wl_pointer*, uint32_t serial, wl_surface* surface, wl_fixed_t x,
                    wl_fixed_t y) {
  auto& seat = *static_cast<TSeat*>(data);
  seat.PointerFocus = WindowOf(surface);
  seat.PointerSerial = serial;
  seat.PointerX = wl_fixed_to_double(x);
  seat.PointerY = wl_fixed_to_double(y);
  if (!seat.PointerFocus) return;
  SetCursor(seat);
  // A full-screen window learns where the pointer is (no movement); a dialog sees it come in.
  if (seat.PointerFocus->FullScreen()) {
    TDisplayEvent e;
    e.Kind = TDisplayEvent::TKind::PointerFound;
    e.Input.WindowId = seat.PointerFocus->Id();
    seat.PointerFocus->ToDesign(seat.PointerX, seat.PointerY, e.Input.X, e.Input.Y);
    Client.Events.push_back(e);
  } else {
    PointerInput(seat, TInputKind::MouseMove);
  }
}

void OnPointerLeave(void* data, wl_pointer*, uint32_t, wl_surface* surface) {
  auto& seat = *static_cast<TSeat*>(data);
  if (TWindow* w = WindowOf(surface)) {
    TInputEvent e;
    e.Kind = TInputKind::MouseLeave;
    e.WindowId = w->Id();
    Push(e);
  }
  seat.PointerFocus = nullptr;
}

void OnMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  auto& seat = *static_cast<TSeat*>(data);
  seat.PointerX = wl_fixed_to_double(x);
  seat.PointerY = wl_fixed_to_double(y);
  PointerInput(seat, TInputKind::MouseMove);
}

void OnButton(void* data, wl_pointer*, uint32_t serial, uint32_t time, uint32_t button,
              uint32_t state) {
  auto& seat = *static_cast<TSeat*>(data);
  Client.InputSerial = serial;
  Client.InputSeat = seat.Seat;
  TWindow* w = seat.PointerFocus;
  const bool down = state == WL_POINTER_BUTTON_STATE_PRESSED;
  TMouseButton which = TMouseButton::Other;
  uint32_t flag = 0;
  if (button == BTN_LEFT) which = TMouseButton::Left, flag = ssLeft;
  if (button == BTN_RIGHT) which = TMouseButton::Right, flag = ssRight;
  if (button == BTN_MIDDLE) which = TMouseButton::Middle, flag = ssMiddle;
  seat.Buttons = down ? (seat.Buttons | flag) : (seat.Buttons & ~flag);
  if (!w) return;
  TInputEvent e;
  e.Kind = down ? TInputKind::MouseDown : TInputKind::MouseUp;
  e.WindowId = w->Id();
  w->ToDesign(seat.PointerX, seat.PointerY, e.X, e.Y);
  // The window's own title bar answers its presses; the dialog sees none of them.
  if (w->OnTitleBar(e.Y)) {
    if (down && which == TMouseButton::Left) w->PressTitleBar(e.X, seat.Seat, serial);
    return;
  }
  e.Button = which;
  e.Shift = Modifiers(seat);
  if (down) {
    // Presses in a row: the same button, soon and near the last.
    const bool again = seat.LastClickButton == button && time - seat.LastClickTime <= 500 &&
                       std::abs(e.X - seat.LastClickX) <= 4 && std::abs(e.Y - seat.LastClickY) <= 4;
    seat.Clicks = again ? seat.Clicks + 1 : 1;
    seat.LastClickButton = button;
    seat.LastClickTime = time;
    seat.LastClickX = e.X;
    seat.LastClickY = e.Y;
  }
  e.Clicks = seat.Clicks;
  Push(e);
}

void OnAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void OnFrame(void*, wl_pointer*) {}
void OnAxisSource(void*, wl_pointer*, uint32_t) {}
void OnAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void OnAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
void OnAxisValue120(void*, wl_pointer*, uint32_t, int32_t) {}

const wl_pointer_listener PointerListener{OnPointerEnter, OnPointerLeave, OnMotion,     OnButton,
                                          OnAxis,         OnFrame,        OnAxisSource, OnAxisStop,
                                          OnAxisDiscrete, OnAxisValue120};

// --- seats ---------------------------------------------------------------------------------

void OnCapabilities(void* data, wl_seat* wlSeat, uint32_t caps) {
  auto& seat = *static_cast<TSeat*>(data);
  const bool keyboard = caps & WL_SEAT_CAPABILITY_KEYBOARD;
  const bool pointer = caps & WL_SEAT_CAPABILITY_POINTER;
  if (keyboard && !seat.Keyboard) {
    seat.KeyboardIsNew = Client.Started;
    seat.Keyboard = wl_seat_get_keyboard(wlSeat);
    wl_keyboard_add_listener(seat.Keyboard, &KeyboardListener, &seat);
  } else if (!keyboard && seat.Keyboard) {
    seat.DropKeyboard();
  }
  if (pointer && !seat.Pointer) {
    seat.Pointer = wl_seat_get_pointer(wlSeat);
    wl_pointer_add_listener(seat.Pointer, &PointerListener, &seat);
  } else if (!pointer && seat.Pointer) {
    seat.DropPointer();
  }
}
void OnSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener SeatListener{OnCapabilities, OnSeatName};

// --- outputs -------------------------------------------------------------------------------

void OutputReady(TOutput& output) {
  output.Ready = true;
  Client.DisplaysChanged = true;
  for (TWindow* w : Client.Windows)
    if (w->OutputName() == output.Name || !w->FullScreen()) w->OutputChanged();
}

void OnGeometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                const char*, int32_t transform) {
  static_cast<TOutput*>(data)->Transform = transform;
}
void OnMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height,
            int32_t refresh) {
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  auto& o = *static_cast<TOutput*>(data);
  o.ModeWidth = width;
  o.ModeHeight = height;
  o.RefreshMhz = refresh;
}
void OnOutputDone(void* data, wl_output*) {
  OutputReady(*static_cast<TOutput*>(data));
}
void OnScale(void* data, wl_output*, int32_t factor) {
  static_cast<TOutput*>(data)->Scale = std::max(factor, 1);
}
void OnOutputName(void*, wl_output*, const char*) {}
void OnOutputDescription(void*, wl_output*, const char*) {}
const wl_output_listener OutputListener{OnGeometry, OnMode,       OnOutputDone,
                                        OnScale,    OnOutputName, OnOutputDescription};

void OnLogicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto& o = *static_cast<TOutput*>(data);
  o.X = x;
  o.Y = y;
}
void OnLogicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
  auto& o = *static_cast<TOutput*>(data);
  o.LogicalWidth = width;
  o.LogicalHeight = height;
}
void OnXdgOutputDone(void* data, zxdg_output_v1* xdg) {
  // From version 3 on, the output's own done ends a change.
  if (zxdg_output_v1_get_version(xdg) < 3) OutputReady(*static_cast<TOutput*>(data));
}
void OnXdgOutputName(void*, zxdg_output_v1*, const char*) {}
void OnXdgOutputDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener XdgOutputListener{OnLogicalPosition, OnLogicalSize, OnXdgOutputDone,
                                                OnXdgOutputName, OnXdgOutputDescription};

void DescribeOutput(TOutput& o) {
  if (Client.OutputManager && !o.Xdg) {
    o.Xdg = zxdg_output_manager_v1_get_xdg_output(Client.OutputManager, o.Output);
    zxdg_output_v1_add_listener(o.Xdg, &XdgOutputListener, &o);
  }
}

// --- the registry --------------------------------------------------------------------------

void OnPing(void*, xdg_wm_base* base, uint32_t serial) {
  xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener WmBaseListener{OnPing};

template <class T>
T* Bind(wl_registry* registry, uint32_t name, const wl_interface& interface, uint32_t offered,
        uint32_t most) {
  return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, most)));
}

void OnGlobal(void*, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
  const std::string_view i = interface;
  if (i == wl_compositor_interface.name) {
    Client.Compositor = Bind<wl_compositor>(registry, name, wl_compositor_interface, version, 4);
  } else if (i == wl_subcompositor_interface.name) {
    Client.Subcompositor =
        Bind<wl_subcompositor>(registry, name, wl_subcompositor_interface, version, 1);
  } else if (i == wl_shm_interface.name) {
    Client.Shm = Bind<wl_shm>(registry, name, wl_shm_interface, version, 1);
  } else if (i == xdg_wm_base_interface.name) {
    Client.WmBase = Bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, version, 3);
    xdg_wm_base_add_listener(Client.WmBase, &WmBaseListener, nullptr);
  } else if (i == zxdg_output_manager_v1_interface.name) {
    Client.OutputManager =
        Bind<zxdg_output_manager_v1>(registry, name, zxdg_output_manager_v1_interface, version, 3);
    for (auto& o : Client.Outputs)
      DescribeOutput(*o);
  } else if (i == wp_viewporter_interface.name) {
    Client.Viewporter = Bind<wp_viewporter>(registry, name, wp_viewporter_interface, version, 1);
  } else if (i == wp_fractional_scale_manager_v1_interface.name) {
    Client.FractionalScales = Bind<wp_fractional_scale_manager_v1>(
        registry, name, wp_fractional_scale_manager_v1_interface, version, 1);
  } else if (i == xdg_activation_v1_interface.name) {
    Client.Activation =
        Bind<xdg_activation_v1>(registry, name, xdg_activation_v1_interface, version, 1);
  } else if (i == zxdg_decoration_manager_v1_interface.name) {
    Client.Decorations = Bind<zxdg_decoration_manager_v1>(
        registry, name, zxdg_decoration_manager_v1_interface, version, 1);
  } else if (i == wl_output_interface.name) {
    auto o = std::make_unique<TOutput>();
    o->Name = name;
    o->Output = Bind<wl_output>(registry, name, wl_output_interface, version, 3);
    wl_output_add_listener(o->Output, &OutputListener, o.get());
    DescribeOutput(*o);
    Client.Outputs.push_back(std::move(o));
  } else if (i == wl_seat_interface.name) {
    auto seat = std::make_unique<TSeat>();
    seat->Name = name;
    seat->Seat = Bind<wl_seat>(registry, name, wl_seat_interface, version, 5);
    wl_seat_add_listener(seat->Seat, &SeatListener, seat.get());
    Client.Seats.push_back(std::move(seat));
  }
}

void OnGlobalRemoved(void*, wl_registry*, uint32_t name) {
  auto output = std::find_if(Client.Outputs.begin(), Client.Outputs.end(),
                             [&](const std::unique_ptr<TOutput>& o) { return o->Name == name; });
  if (output != Client.Outputs.end()) {
    Client.Outputs.erase(output);
    Client.DisplaysChanged = true;
    return;
  }
  auto seat = std::find_if(Client.Seats.begin(), Client.Seats.end(),
                           [&](const std::unique_ptr<TSeat>& s) { return s->Name == name; });
  if (seat == Client.Seats.end()) return;
  if (Client.InputSeat == (*seat)->Seat) Client.InputSeat = nullptr;
  Client.Seats.erase(seat);
}

const wl_registry_listener RegistryListener{OnGlobal, OnGlobalRemoved};

// --- the backend ---------------------------------------------------------------------------

class TWaylandHint : public TDisplayHint {
public:
  ~TWaylandHint() override { Hide(); }
  void Show(TDisplayWindow& owner, const TPixelView& picture, int x, int y) override {
    Hide();
    // The windows of a backend are all of its own kind; a hint lies over its owner, placed
    // from the owner's client corner (the origin, as a Wayland client knows no other).
    FOwner = static_cast<TWindow*>(&owner);
    FOwner->ShowHint(picture, x, y);
  }
  void Hide() override {
    // An owner that went took its hint along.
    if (FOwner &&
        std::find(Client.Windows.begin(), Client.Windows.end(), FOwner) != Client.Windows.end())
      FOwner->HideHint();
    FOwner = nullptr;
  }

private:
  TWindow* FOwner = nullptr;
};

class TWaylandBackend : public TDisplayBackend {
public:
  std::vector<TDisplayRect> Displays() override {
    std::vector<TDisplayRect> displays;
    for (auto& o : Client.Outputs)
      if (o->Ready && o->PixelWidth() > 0 && o->PixelHeight() > 0)
        displays.push_back({o->X, o->Y, o->PixelWidth(), o->PixelHeight(),
                            static_cast<int>((o->RefreshMhz + 500) / 1000), o->Name});
    return displays;
  }
  TDisplayRect FirstDisplay() override {
    const std::vector<TDisplayRect> displays = Displays();
    if (displays.empty()) throw Exception("no display: the compositor shows no output");
    return displays.front();
  }
  std::unique_ptr<TDisplayWindow> OpenFullScreen(const std::string& caption,
                                                 const TDisplayRect& display) override {
    return std::make_unique<TWindow>(true, caption, display.Width, display.Height, display.Id);
  }
  std::unique_ptr<TDisplayWindow> OpenWindow(TDisplayWindowKind kind, const std::string& caption,
                                             int width, int height,
                                             TDisplayWindow* /*owner*/) override {
    auto window = std::make_unique<TWindow>(false, caption, width, height, 0, true);
    // A box shows at once; a dialog when it is shown.
    if (kind == TDisplayWindowKind::Box) window->Show();
    return window;
  }
  std::unique_ptr<TDisplayWindow> OpenHostWindow(unsigned long /*windowId*/) override {
    throw Exception(HostWindowsRefused());
  }
  const char* HostWindowsRefused() const override {
    return "drawing into an X11 window needs X11; the display runs on Wayland";
  }
  int DesktopRefreshRate() override {
    const std::vector<TDisplayRect> displays = Displays();
    return displays.empty() ? 0 : displays.front().RefreshRate;
  }
  std::unique_ptr<TDisplayHint> MakeHint() override { return std::make_unique<TWaylandHint>(); }
  void ShowPointer(bool show) override {
    Client.PointerShown = show;
    for (auto& seat : Client.Seats)
      SetCursor(*seat);
    wl_display_flush(Client.Display);
  }
  void SetPointerShape(TPointerShape shape) override {
    if (Client.Shape == shape) return;
    Client.Shape = shape;
    for (auto& seat : Client.Seats)
      SetCursor(*seat);
    wl_display_flush(Client.Display);
  }
  uint32_t KeyboardFocus() const override {
    for (auto& seat : Client.Seats)
      if (seat->KeyboardFocus) return seat->KeyboardFocus->Id();
    return 0;
  }

  bool NextEvent(TDisplayEvent& event, int timeoutMs) override {
    using TClock = std::chrono::steady_clock;
    const TClock::time_point due =
        TClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    wl_display* d = Client.Display;
    for (;;) {
      const int repeatWait = RepeatKeys();
      if (Take(event)) return true;
      while (wl_display_prepare_read(d) != 0)
        if (wl_display_dispatch_pending(d) < 0) Lost();
      if (!Client.Events.empty() || Client.DisplaysChanged) {
        wl_display_cancel_read(d);
        continue;
      }
      if (wl_display_flush(d) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(d);
        Lost();
      }
      int wait = -1;
      if (timeoutMs >= 0) {
        // Rounded up: a wait of less than a millisecond rounded down to none would poll the
        // socket again and again until the time has come.
        const long long left =
            std::chrono::duration_cast<std::chrono::microseconds>(due - TClock::now()).count();
        wait = static_cast<int>(std::max<long long>(0, (left + 999) / 1000));
      }
      if (repeatWait >= 0) wait = wait < 0 ? repeatWait : std::min(wait, repeatWait);
      pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {WakeFd, POLLIN, 0}};
      const int n = poll(fds, 2, wait);
      if (n > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
        if (wl_display_read_events(d) < 0) Lost();
      } else {
        wl_display_cancel_read(d);
      }
      if (n > 0 && (fds[1].revents & POLLIN)) {
        uint64_t count = 0;
        (void)!read(WakeFd, &count, sizeof count);
      }
      if (wl_display_dispatch_pending(d) < 0) Lost();
      if (Take(event)) return true;
      if (timeoutMs >= 0 && TClock::now() >= due) return false;
    }
  }

private:
  static bool Take(TDisplayEvent& event) {
    if (NextPosted(event)) return true;
    if (!Client.Events.empty()) {
      event = Client.Events.front();
      Client.Events.pop_front();
      return true;
    }
    if (Client.DisplaysChanged) {
      Client.DisplaysChanged = false;
      event = {};
      event.Kind = TDisplayEvent::TKind::DisplaysChanged;
      return true;
    }
    return false;
  }
};

} // namespace

std::unique_ptr<TDisplayBackend> Start() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  Client.Name = name && *name ? name : "wayland-0";
  std::string error;
  const bool connected = Retried(
      [] {
        Client.Display = wl_display_connect(nullptr);
        return Client.Display != nullptr;
      },
      error, [] { return true; });
  if (!connected) throw Exception("no display: cannot reach Wayland display " + Client.Name);
  StartSdlEvents();
  WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  SetLoopWake(WakeLoop);
  Client.Xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  Client.Registry = wl_display_get_registry(Client.Display);
  wl_registry_add_listener(Client.Registry, &RegistryListener, nullptr);
  Roundtrip();
  if (!Client.Compositor || !Client.Shm || !Client.WmBase)
    throw Exception("no display: the Wayland compositor " + Client.Name +
                    " offers no shell or shared memory for windows");
  // The outputs' and seats' first descriptions, then the logical ones asked for meanwhile.
  Roundtrip();
  Roundtrip();
  Client.DisplaysChanged = false;
  Client.Started = true;
  return std::make_unique<TWaylandBackend>();
}

} // namespace wayland

} // namespace od
