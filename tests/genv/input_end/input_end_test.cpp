// Closing the window ends input for the rest of the process, and lets go of the
// keys and buttons held. Built twice: with GENV_KEY_BEFORE_QUIT set, a key event
// without a code comes just before the quit.
#include "graphics.hpp"
#include "../input_probe.hpp"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using genv::event;
using genv::gin;

void push(Uint8 type, void (*fill)(SDL_Event&) = nullptr)
{
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    if (fill) fill(e);
    ASSERT_EQ(SDL_PushEvent(&e), 0);
}

TEST(InputEnd, QuitEndsInputForGood)
{
    ASSERT_TRUE(gin);
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_ALLEVENTS) > 0) {}

    push(SDL_KEYDOWN, [](SDL_Event& k) {
        k.key.keysym.sym = SDLK_w;
        k.key.keysym.unicode = 'w';
    });
    push(SDL_MOUSEBUTTONDOWN, [](SDL_Event& b) {
        b.button.button = SDL_BUTTON_LEFT;
        b.button.state = SDL_PRESSED;
    });
    push(SDL_MOUSEMOTION, [](SDL_Event& m) {
        m.motion.x = 10;
        m.motion.y = 20;
    });
    if (GENV_KEY_BEFORE_QUIT) push(SDL_KEYUP, [](SDL_Event& k) { k.key.keysym.sym = SDLK_a; });
    push(SDL_QUIT);
    // A tick after the quit: it must never be read.
    push(SDL_USEREVENT, [](SDL_Event& u) { u.user.code = 1234; });

    event ev;
    std::vector<record> handled;
    for (;;) {
        std::memset(&ev, 0x5A, sizeof ev);
        genv::grinput& in = gin >> ev;
        ASSERT_EQ(&in, &gin);
        if (!in) break;
        handled.push_back(fields(ev));
        ASSERT_LE(handled.size(), 3u) << "read past the quit";
    }
    ASSERT_EQ(handled.size(), 3u);
    EXPECT_EQ(handled[0], (record{'w', 0, 0, 0, 0, genv::ev_key}));
    EXPECT_EQ(handled[1], (record{0, 0, 0, genv::btn_left, 0, genv::ev_mouse}));
    EXPECT_EQ(handled[2], (record{0, 10, 20, 0, 0, genv::ev_mouse}));
    // The end of input hands back an empty record, also when a key without a code came just before.
    EXPECT_EQ(fields(ev), record{});
    EXPECT_FALSE(gin);
    // No release will come: nothing counts as held any more.
    EXPECT_FALSE(gin.key_down('w'));
    EXPECT_FALSE(gin.button_down(genv::btn_left));

    // Every later read returns at once, without taking anything from the queue;
    // one tick per read keeps a read that wrongly waits from waiting for ever.
    push(SDL_USEREVENT, [](SDL_Event& u) { u.user.code = 1235; });
    push(SDL_USEREVENT, [](SDL_Event& u) { u.user.code = 1236; });
    for (int i = 0; i < 3; ++i) {
        std::memset(&ev, 0x5A, sizeof ev);
        genv::grinput& in = gin >> ev;
        EXPECT_EQ(&in, &gin);
        EXPECT_FALSE(in);
        EXPECT_EQ(fields(ev), record{});
    }
    EXPECT_EQ(queued_ticks(), (std::vector<int>{1234, 1235, 1236}));
}

}  // namespace
