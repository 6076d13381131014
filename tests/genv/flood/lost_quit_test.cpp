// A close that finds SDL's queue full: SDL drops the quit it cannot queue, and
// the reader must end input all the same. SIGTERM makes SDL post a quit just as
// a window close does. The end of input is final, hence a process of its own.
#include "graphics.hpp"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace {

using genv::gin;

TEST(LostQuit, QuitDroppedByAFullQueueStillEndsInput)
{
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_ALLEVENTS) > 0) {}
    std::memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEMOTION;
    int queued = 0;
    while (SDL_PushEvent(&e) == 0) ASSERT_LT(++queued, 10000) << "SDL's queue has no end";

    ASSERT_EQ(std::raise(SIGTERM), 0);
    ASSERT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUITMASK), 0) << "SDL queued the quit after all";

    genv::event ev;
    for (int read = 0; gin >> ev; ++read) {
        ASSERT_EQ(ev.type, genv::ev_mouse);
        // A read with nothing queued would wait for ever: the quit was lost.
        ASSERT_GT(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_ALLEVENTS), 0)
            << "input goes on after the quit, " << read + 1 << " events read";
    }
    EXPECT_FALSE(gin);
}

}  // namespace
