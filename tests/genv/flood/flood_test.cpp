// Events pushed until SDL's queue refuses one more, while a 1 ms timer ticks:
// the reader gets every accepted event back in order with ticks between them,
// the timer outlives the ticks the full queue lost, and a quit pushed after the
// flood still ends input. The end of input is final, hence a process of its own.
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

struct flood_event {
    SDL_Event sdl;
    record expected;
};

// The i-th event of the flood, carrying its number: a key press, a mouse motion
// or a button change in turn. The characters lie outside Windows-1250 and the key
// outside the key table, so each key's code is its character.
flood_event nth(int i)
{
    flood_event f;
    std::memset(&f.sdl, 0, sizeof f.sdl);
    SDL_Event& e = f.sdl;
    switch (i % 3) {
    case 0:
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = SDLK_a;
        e.key.keysym.unicode = Uint16(0x3000 + i);
        f.expected = {0x3000 + i, 0, 0, 0, 0, genv::ev_key};
        break;
    case 1:
        e.type = SDL_MOUSEMOTION;
        e.motion.x = Uint16(i);
        e.motion.y = Uint16(1000 + i);
        f.expected = {0, i, 1000 + i, 0, 0, genv::ev_mouse};
        break;
    default: {
        const bool pressed = i / 3 % 2 == 0;
        const int button = 1 + i % 5;
        e.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.state = pressed ? SDL_PRESSED : SDL_RELEASED;
        e.button.button = Uint8(button);
        e.button.x = Uint16(2000 + i);
        e.button.y = Uint16(60000 + i);
        f.expected = {0, 2000 + i, 60000 + i, pressed ? button : -button, 0, genv::ev_mouse};
        break;
    }
    }
    return f;
}

int queued(Uint32 mask)
{
    SDL_Event buf[256];
    return SDL_PeepEvents(buf, 256, SDL_PEEKEVENT, mask);
}

// Waits, without reading, until the queue holds more than `than` events of the
// mask; false after 10 s. Keeps a read from blocking for ever when a fault
// has stopped the timer.
bool wait_queued(Uint32 mask, int than)
{
    for (Uint32 start = SDL_GetTicks(); SDL_GetTicks() - start < 10000; SDL_Delay(1))
        if (queued(mask) > than) return true;
    return false;
}

const Uint32 ticks_only = SDL_EVENTMASK(SDL_USEREVENT);

TEST(Flood, FullQueueDrainsInOrderAndQuitStillEndsInput)
{
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_ALLEVENTS) > 0) {}

    // The timer starts behind the first event, and half a queue on a tick is
    // waiting (one at most, as the timer leaves no more unread), so a tick
    // surely stands between the flood's events; then events until SDL refuses one.
    std::vector<record> pushed;
    bool refused = false;
    for (int i = 0; i < 10000 && !refused; ++i) {
        if (i == 1) gin.timer(1);
        if (i == 60) {
            ASSERT_TRUE(wait_queued(ticks_only, 0)) << "no timer tick within 10 s";
        }
        flood_event f = nth(i);
        if (SDL_PushEvent(&f.sdl) == 0)
            pushed.push_back(f.expected);
        else
            refused = true;
    }
    ASSERT_TRUE(refused) << "SDL's queue took 10000 events";
    ASSERT_GE(pushed.size(), 60u);
    // Held full for 50 ms, the queue refuses every tick fired meanwhile.
    const int full = queued(SDL_ALLEVENTS);
    SDL_Delay(50);
    ASSERT_EQ(queued(SDL_ALLEVENTS), full);
    const int held_until = int(SDL_GetTicks());

    event ev;
    std::size_t next = 0;
    int ticks = 0, last_time = 0;
    auto read_tick = [&] {
        ASSERT_EQ(ev.type, genv::ev_timer) << "record " << testing::PrintToString(fields(ev));
        EXPECT_EQ(fields(ev), (record{0, 0, 0, 0, ev.time, genv::ev_timer}));
        EXPECT_GE(ev.time, last_time) << "ticks out of order";
        last_time = ev.time;
        ++ticks;
    };
    while (next < pushed.size()) {
        ASSERT_TRUE(gin >> ev);
        if (ev.type == genv::ev_timer) {
            read_tick();
        } else {
            ASSERT_EQ(fields(ev), pushed[next]) << "event " << next << " of " << pushed.size();
            ++next;
        }
    }
    EXPECT_GE(ticks, 1) << "no tick came between the flood's events";

    // The timer runs on after the ticks it lost.
    while (last_time <= held_until) {
        ASSERT_TRUE(wait_queued(SDL_ALLEVENTS, 0)) << "no tick within 10 s after the queue was full";
        ASSERT_TRUE(gin >> ev);
        read_tick();
    }

    SDL_Event quit;
    std::memset(&quit, 0, sizeof quit);
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 0);
    int after = 0;
    while (gin >> ev) {
        read_tick();
        ASSERT_LT(++after, 200) << "the quit was not read";
    }
    EXPECT_EQ(fields(ev), record{});
    EXPECT_FALSE(gin);
    EXPECT_FALSE(gin >> ev);
}

}  // namespace
