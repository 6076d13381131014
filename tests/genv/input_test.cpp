// Reading SDL events through gin, and the periodic timer. Events are pushed into
// SDL's queue by hand; the end of input is tested in input_end/, as it is final.
#include "graphics.hpp"
#include "input_probe.hpp"
#include "keys.hpp"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using genv::event;
using genv::gin;

record key_record(int keycode) { return {keycode, 0, 0, 0, 0, genv::ev_key}; }
record mouse_record(int x, int y, int button) { return {0, x, y, button, 0, genv::ev_mouse}; }
record timer_record(int time) { return {0, 0, 0, 0, time, genv::ev_timer}; }

SDL_Event blank(Uint8 type)
{
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = type;
    return e;
}

SDL_Event key(Uint8 type, int sym, Uint16 unicode)
{
    SDL_Event e = blank(type);
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = 42;
    e.key.keysym.sym = SDLKey(sym);
    e.key.keysym.unicode = unicode;
    return e;
}

SDL_Event motion(Uint16 x, Uint16 y, Uint8 held = 0)
{
    SDL_Event e = blank(SDL_MOUSEMOTION);
    e.motion.state = held;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = 3;
    e.motion.yrel = -4;
    return e;
}

SDL_Event click(Uint8 type, Uint8 button, Uint16 x, Uint16 y)
{
    SDL_Event e = blank(type);
    e.button.button = button;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    return e;
}

SDL_Event user(int code, Uint8 type = SDL_USEREVENT)
{
    SDL_Event e = blank(type);
    e.user.code = code;
    return e;
}

void push(SDL_Event e)
{
    ASSERT_EQ(SDL_PushEvent(&e), 0);
}

// A user event queued after the event under test, so that a read that wrongly
// skips that event returns this one instead of waiting for ever.
constexpr int marker_code = 777;

int queued(Uint32 mask = SDL_ALLEVENTS)
{
    SDL_Event buf[128];
    return SDL_PeepEvents(buf, 128, SDL_PEEKEVENT, mask);
}

void drain()
{
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_ALLEVENTS) > 0) {}
}

// Reads one event into a record full of garbage: every field the read does not
// set must come back 0.
record read()
{
    event ev;
    std::memset(&ev, 0x5A, sizeof ev);
    genv::grinput& in = gin >> ev;
    EXPECT_EQ(&in, &gin);
    EXPECT_TRUE(in) << "input ended";
    return fields(ev);
}

class Input : public ::testing::Test {
protected:
    void SetUp() override
    {
        gin.timer(0);
        drain();
    }
    void TearDown() override { drain(); }
};

struct key_case {
    const char* name;
    Uint8 type;
    int sym;
    Uint16 unicode;  // what SDL supplies with the key
    int keycode;
};

const key_case key_cases[] = {
    {"Up", SDL_KEYDOWN, SDLK_UP, 0, 65536},
    {"Up released", SDL_KEYUP, SDLK_UP, 0, -65536},
    {"F12", SDL_KEYDOWN, SDLK_F12, 0, 131084},
    {"left Shift", SDL_KEYDOWN, SDLK_LSHIFT, 0, 65547},
    {"left Shift released", SDL_KEYUP, SDLK_LSHIFT, 0, -65547},
    {"Delete with its character", SDL_KEYDOWN, SDLK_DELETE, 127, 65541},
    {"Delete with a letter", SDL_KEYDOWN, SDLK_DELETE, 'x', 65541},
    {"Delete released", SDL_KEYUP, SDLK_DELETE, 0, -65541},
    {"Enter", SDL_KEYDOWN, SDLK_RETURN, 13, 13},
    {"Backspace", SDL_KEYDOWN, SDLK_BACKSPACE, 8, 8},
    {"Escape", SDL_KEYDOWN, SDLK_ESCAPE, 27, 27},
    {"Tab", SDL_KEYDOWN, SDLK_TAB, 9, 9},
    {"a", SDL_KEYDOWN, SDLK_a, 'a', 97},
    {"A with Shift", SDL_KEYDOWN, SDLK_a, 'A', 65},
    {"a released with its character", SDL_KEYUP, SDLK_a, 'a', -97},
    {"o with double acute", SDL_KEYDOWN, SDLK_UNKNOWN, 0x0151, 245},
    {"euro sign", SDL_KEYDOWN, SDLK_e, 0x20AC, 128},
    {"euro sign released", SDL_KEYUP, SDLK_e, 0x20AC, -128},
    {"a with diaeresis", SDL_KEYDOWN, SDLK_WORLD_68, 0x00E4, 228},
    {"a with tilde", SDL_KEYDOWN, SDLK_UNKNOWN, 0x00E3, 227},
    {"Cyrillic Zhe", SDL_KEYDOWN, SDLK_UNKNOWN, 0x0416, 1046},
    {"Cyrillic Zhe released", SDL_KEYUP, SDLK_UNKNOWN, 0x0416, -1046},
};

TEST_F(Input, KeysGiveTheirCodes)
{
    for (const key_case& c : key_cases) {
        SCOPED_TRACE(c.name);
        push(key(c.type, c.sym, c.unicode));
        push(user(marker_code));
        EXPECT_EQ(read(), key_record(c.keycode));
        drain();
    }
}

TEST_F(Input, EveryRowOfTheKeyTableComesThroughAnEvent)
{
    for (const genv::key_row& r : genv::keysym_tbl) {
        SCOPED_TRACE("SDL key " + std::to_string(r.from));
        push(key(SDL_KEYDOWN, r.from, 0));
        push(key(SDL_KEYUP, r.from, 0));
        push(user(marker_code));
        EXPECT_EQ(read(), key_record(r.to));
        EXPECT_EQ(read(), key_record(-r.to));
        drain();
    }
}

TEST_F(Input, KeyWithoutCodeIsSwallowed)
{
    // SDL supplies a character key's character with the press only.
    push(key(SDL_KEYDOWN, SDLK_a, 'a'));
    push(key(SDL_KEYUP, SDLK_a, 0));
    push(key(SDL_KEYDOWN, SDLK_UNKNOWN, 0));
    push(motion(10, 20));
    push(key(SDL_KEYUP, SDLK_b, 0));
    push(user(1234));
    EXPECT_EQ(read(), key_record(97));
    EXPECT_EQ(read(), mouse_record(10, 20, 0));
    EXPECT_EQ(read(), timer_record(1234));
    EXPECT_EQ(queued(), 0);
}

struct mouse_case {
    const char* name;
    SDL_Event sdl;
    record ev;
};

TEST_F(Input, MouseGivesPositionAndButton)
{
    const mouse_case cases[] = {
        {"motion", motion(10, 20), mouse_record(10, 20, 0)},
        {"motion with the left button held", motion(10, 20, SDL_BUTTON_LMASK), mouse_record(10, 20, 0)},
        {"left press", click(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 20), mouse_record(10, 20, 1)},
        {"left release", click(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 10, 20), mouse_record(10, 20, -1)},
        {"right press", click(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 0, 499), mouse_record(0, 499, 3)},
        {"wheel up", click(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELUP, 7, 8), mouse_record(7, 8, 4)},
        {"wheel up released", click(SDL_MOUSEBUTTONUP, SDL_BUTTON_WHEELUP, 7, 8), mouse_record(7, 8, -4)},
        {"wheel down", click(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELDOWN, 7, 8), mouse_record(7, 8, 5)},
        // SDL's coordinates are unsigned 16-bit.
        {"motion far out", motion(40000, 65535), mouse_record(40000, 65535, 0)},
        {"press far out", click(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 32768, 65535), mouse_record(32768, 65535, 2)},
    };
    for (const mouse_case& c : cases) {
        SCOPED_TRACE(c.name);
        push(c.sdl);
        push(user(marker_code));
        EXPECT_EQ(read(), c.ev);
        drain();
    }
}

TEST_F(Input, UserEventReadsAsTimerWithItsCode)
{
    for (int code : {1234, 0, -5, 2147483647}) {
        SCOPED_TRACE(code);
        push(user(code));
        EXPECT_EQ(read(), timer_record(code));
    }
    EXPECT_EQ(queued(), 0);
}

TEST_F(Input, OtherEventsGiveNoRecord)
{
    const struct {
        const char* name;
        Uint8 type;
    } cases[] = {
        {"no event", SDL_NOEVENT},
        {"activation", SDL_ACTIVEEVENT},
        {"joystick axis", SDL_JOYAXISMOTION},
        {"joystick ball", SDL_JOYBALLMOTION},
        {"joystick hat", SDL_JOYHATMOTION},
        {"joystick button down", SDL_JOYBUTTONDOWN},
        {"joystick button up", SDL_JOYBUTTONUP},
        {"system", SDL_SYSWMEVENT},
        {"reserved", SDL_EVENT_RESERVEDA},
        {"resize", SDL_VIDEORESIZE},
        {"exposure", SDL_VIDEOEXPOSE},
        {"first user type after SDL_USEREVENT", SDL_USEREVENT + 1},
        {"last user type", SDL_NUMEVENTS - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SDL_Event e = user(99, c.type);
        // SDL copies a system event's message when it queues it; its layout is the
        // window system's, so a zeroed block larger than any of them stands in.
        alignas(16) unsigned char msg[1024] = {};
        if (c.type == SDL_SYSWMEVENT) e.syswm.msg = reinterpret_cast<SDL_SysWMmsg*>(msg);
        if (c.type == SDL_VIDEORESIZE) {
            e.resize.w = 640;
            e.resize.h = 480;
        }
        push(e);
        push(user(marker_code));
        EXPECT_EQ(read(), timer_record(marker_code));
        EXPECT_EQ(queued(), 0);
        drain();
    }
}

// The timer's ticks come from SDL's timer thread, so these tests wait for them
// with deadlines far beyond any normal delay and bound only what SDL guarantees.
class Timer : public Input {
protected:
    void TearDown() override
    {
        gin.timer(0);
        settle();
    }

    // Lets a tick that was being fired while the timer stopped reach the queue,
    // then reads the ticks left, as a program would.
    static void settle()
    {
        SDL_Delay(100);
        while (!queued_ticks().empty()) read();
    }

    // Waits until at least n ticks are queued; false if they never came.
    static bool wait_for_ticks(std::size_t n)
    {
        Uint32 start = SDL_GetTicks();
        while (queued_ticks().size() < n) {
            if (SDL_GetTicks() - start > 10000) return false;
            SDL_Delay(5);
        }
        return true;
    }
};

TEST_F(Timer, TicksCarryTheTickCountAtFiring)
{
    const int count = 5;
    int before = int(SDL_GetTicks());
    gin.timer(40);
    std::vector<int> times;
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(wait_for_ticks(1));
        int seen = int(SDL_GetTicks());
        SDL_Delay(20);  // reading later must not change the time
        record r = read();
        EXPECT_EQ(r, timer_record(r[4]));
        EXPECT_GE(r[4], before);
        EXPECT_LE(r[4], seen);
        times.push_back(r[4]);
    }
    for (int i = 1; i < count; ++i) EXPECT_LE(times[i - 1], times[i]) << "tick " << i;
    // SDL may fire a 40 ms timer up to one 10 ms slice early, and reads the time a
    // little after deciding to fire, so only ticks two apart are surely a period apart.
    for (int i = 2; i < count; ++i) EXPECT_GE(times[i] - times[i - 2], 30) << "tick " << i;
}

TEST_F(Timer, TicksComeAtThePeriodOnAverage)
{
    for (int ms : {20, 40}) {
        gin.timer(ms);
        const tick_pace pace = mean_tick_spacing(2000, ms);
        gin.timer(0);
        settle();
        EXPECT_TRUE(keeps_period(pace, ms)) << "a " << ms << " ms timer ticked " << pace.genv
                                            << " ms apart on average, a plain SDL timer beside it " << pace.reference;
    }
}

TEST_F(Timer, StartingAgainLeavesOneTimer)
{
    gin.timer(40);
    gin.timer(40);
    int before = int(SDL_GetTicks());
    int fired = 0;
    while (int(SDL_GetTicks()) - before < 400) {
        read();
        ++fired;
    }
    int after = int(SDL_GetTicks());
    // One 40 ms timer fires at most once per 30 ms, however promptly it is
    // read; two would fire about twice as often.
    EXPECT_LE(fired, (after - before) / 30 + 1);
}

TEST_F(Timer, ZeroOrNegativePeriodStopsIt)
{
    for (int ms : {0, -5}) {
        SCOPED_TRACE(ms);
        gin.timer(40);
        ASSERT_TRUE(wait_for_ticks(1));
        gin.timer(ms);
        settle();
        SDL_Delay(200);
        EXPECT_EQ(queued_ticks().size(), 0u);
    }
}

TEST_F(Timer, QueuedTickIsStillDelivered)
{
    int before = int(SDL_GetTicks());
    gin.timer(40);
    ASSERT_TRUE(wait_for_ticks(1));
    gin.timer(0);
    push(user(-1));  // what the read would get if stopping had emptied the queue
    record r = read();
    EXPECT_EQ(r[5], genv::ev_timer);
    EXPECT_GE(r[4], before) << "the tick was lost";
}

// A program slower than its timer: however long it leaves the queue unread,
// one tick waits there, so keys still find room; the next tick fires only
// after the waiting one is read, and carries the time it fired.
TEST_F(Timer, SlowReaderFindsOneTickWaiting)
{
    int before = int(SDL_GetTicks());
    gin.timer(10);
    SDL_Delay(300);  // thirty periods
    EXPECT_EQ(queued_ticks().size(), 1u);
    for (int i = 0; i < 100; ++i) push(key(SDL_KEYDOWN, 'a', 'a'));
    EXPECT_EQ(queued_ticks().size(), 1u);

    int read_at = int(SDL_GetTicks());
    record r = read();
    EXPECT_EQ(r[5], genv::ev_timer);
    EXPECT_GE(r[4], before);
    EXPECT_LE(r[4], read_at);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(read(), key_record('a')) << "key " << i;

    ASSERT_TRUE(wait_for_ticks(1));
    SDL_Delay(100);
    EXPECT_EQ(queued_ticks().size(), 1u);
    r = read();
    EXPECT_EQ(r[5], genv::ev_timer);
    EXPECT_GE(r[4], read_at) << "the next tick fired before the waiting one was read";
}

// A user event that is not one of our ticks does not count as the waiting tick.
TEST_F(Timer, ForeignUserEventLeavesTheWaitingTick)
{
    push(user(-1));
    gin.timer(10);
    ASSERT_TRUE(wait_for_ticks(2));  // the foreign one, then ours
    EXPECT_EQ(read(), timer_record(-1));
    SDL_Delay(100);
    EXPECT_EQ(queued_ticks().size(), 1u);
}

// The queue emptied behind gin's back takes the waiting tick with it; starting
// the timer again gets ticks going.
TEST_F(Timer, StartingAgainAfterTheQueueWasEmptied)
{
    gin.timer(10);
    ASSERT_TRUE(wait_for_ticks(1));
    drain();
    gin.timer(10);
    EXPECT_TRUE(wait_for_ticks(1)) << "no tick after the queue was emptied";
}

// Starting the timer again while a tick waits unread keeps that one tick
// waiting: a program slower than its timer still gets its ticks one at a time.
TEST_F(Timer, StartingAgainWithATickUnreadKeepsOneWaiting)
{
    gin.timer(10);
    ASSERT_TRUE(wait_for_ticks(1));
    gin.timer(10);
    for (int round = 0; round < 3; ++round) {
        SDL_Delay(100);  // ten periods of a slow program's work
        EXPECT_EQ(queued_ticks().size(), 1u) << "after the work of round " << round;
        EXPECT_EQ(read()[5], genv::ev_timer);
    }
}

// A tick that finds SDL's queue full is lost, and the timer goes on: once the
// program has read the flood that filled the queue, ticks come again.
TEST_F(Timer, TicksComeAgainAfterAFloodFilledTheQueue)
{
    gin.timer(10);
    // The queue must fill while none of our ticks waits in it; a tick that gets in
    // first waits there as it should, and the flood is read and tried again.
    bool refused = false;
    for (int attempt = 0; attempt < 20 && !refused; ++attempt) {
        ASSERT_TRUE(wait_for_ticks(1));
        read();
        SDL_Event k = key(SDL_KEYDOWN, 'a', 'a');
        int pushed = 0;
        while (SDL_PushEvent(&k) == 0) ASSERT_LT(++pushed, 10000) << "SDL's queue took 10000 events";
        SDL_Delay(50);  // five periods, each tick refused
        refused = queued_ticks().empty();
        while (queued() > 0) read();
    }
    ASSERT_TRUE(refused) << "in 20 floods a tick always got into the queue before it was full";
    EXPECT_TRUE(wait_for_ticks(1)) << "no tick after the flood was read";
}

}  // namespace
