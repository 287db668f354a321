// The one mapping of the display system's input to ours, which every window uses.
#include "SdlBackend.h"

#include <SDL.h>
#include <gtest/gtest.h>

using namespace od;

TEST(TranslateInput, KeysMapAlikeForEveryWindow) {
  const struct {
    SDL_Keycode Sym;
    int32_t Key;
  } cases[] = {
      {SDLK_RETURN, vkReturn}, {SDLK_KP_ENTER, vkReturn}, {SDLK_ESCAPE, vkEscape},
      {SDLK_TAB, vkTab},       {SDLK_SPACE, ' '},         {SDLK_a, 'a'},
      {SDLK_LEFT, vkLeft},     {SDLK_DOWN, vkDown},       {SDLK_HOME, vkHome},
      {SDLK_END, vkEnd},       {SDLK_F1, vkOther},        {SDLK_LSHIFT, vkOther},
  };
  for (const auto& c : cases) {
    // Zeroed first, so the fields a case leaves unset have a known value.
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = 7;
    e.key.keysym.sym = c.Sym;
    const TInputEvent in = TranslateInput(e);
    EXPECT_EQ(in.Kind, TInputKind::KeyDown) << SDL_GetKeyName(c.Sym);
    EXPECT_EQ(in.WindowId, 7u);
    EXPECT_EQ(in.Key, c.Key) << SDL_GetKeyName(c.Sym);
  }
}

TEST(TranslateInput, ButtonsMotionAndWindowEvents) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = 3;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.clicks = 2;
  e.button.x = 10;
  e.button.y = 20;
  TInputEvent in = TranslateInput(e);
  EXPECT_EQ(in.Kind, TInputKind::MouseDown);
  EXPECT_EQ(in.Button, TMouseButton::Right);
  EXPECT_EQ(in.Clicks, 2);
  EXPECT_EQ(in.X, 10);
  EXPECT_EQ(in.Y, 20);

  // SDL_Event is a union, so without this reset the button press's bytes would be read as parts of
  // the motion event.
  e = {};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = 5;
  e.motion.y = 6;
  // For motion this is a mask of the buttons held, not one button's number; the left bit must come
  // out as ssLeft and leave ssRight clear.
  e.motion.state = SDL_BUTTON_LMASK;
  in = TranslateInput(e);
  EXPECT_EQ(in.Kind, TInputKind::MouseMove);
  EXPECT_TRUE(in.Shift & ssLeft);
  EXPECT_FALSE(in.Shift & ssRight);

  // These share one SDL event type and differ only in the window.event code. SDL_WINDOWEVENT_MOVED
  // stands for the codes that must give None.
  const struct {
    Uint8 Event;
    TInputKind Kind;
  } windows[] = {{SDL_WINDOWEVENT_EXPOSED, TInputKind::Exposed},
                 {SDL_WINDOWEVENT_CLOSE, TInputKind::CloseRequest},
                 {SDL_WINDOWEVENT_FOCUS_GAINED, TInputKind::FocusGained},
                 {SDL_WINDOWEVENT_LEAVE, TInputKind::MouseLeave},
                 {SDL_WINDOWEVENT_MOVED, TInputKind::None}};
  for (const auto& w : windows) {
    e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = w.Event;
    // The cast makes a failure print the code as a number, since a Uint8 would be streamed as a
    // character.
    EXPECT_EQ(TranslateInput(e).Kind, w.Kind) << int(w.Event);
  }
}
