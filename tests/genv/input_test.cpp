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

SDL_Event key(Uint8 type, int sym, Uint16 unicode, int mod = 0, Uint8 scancode = 42)
{
    SDL_Event e = blank(type);
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = SDLKey(sym);
    e.key.keysym.mod = SDLMod(mod);
    e.key.keysym.unicode = unicode;
    return e;
}

SDL_Event press(int sym, Uint16 unicode, int mod = 0, Uint8 scancode = 42)
{
    return key(SDL_KEYDOWN, sym, unicode, mod, scancode);
}

// A release as SDL 1.2 gives it: without a character.
SDL_Event release(int sym, int mod = 0, Uint8 scancode = 42)
{
    return key(SDL_KEYUP, sym, 0, mod, scancode);
}

SDL_Event focus(Uint8 gain, Uint8 state)
{
    SDL_Event e = blank(SDL_ACTIVEEVENT);
    e.active.gain = gain;
    e.active.state = state;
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

// What each SDL 1.2 supplies for a modified key, through gin: one code on both,
// and the text typed only where the key typed text.
TEST_F(Input, ModifiedKeysGiveOneCodeAndTheirTypedText)
{
    const struct {
        const char* name;
        SDL_Event sdl;
        int keycode;
        std::string typed;
    } cases[] = {
        {"Ctrl+S on classic SDL", press(SDLK_s, 19, KMOD_LCTRL), 's', ""},
        {"Ctrl+S on the compatibility layer", press(SDLK_s, 's', KMOD_LCTRL), 's', ""},
        {"Ctrl+Space", press(SDLK_SPACE, 0, KMOD_RCTRL), genv::key_space, ""},
        {"Shift+Enter on the compatibility layer", press(SDLK_RETURN, 10, KMOD_LSHIFT), genv::key_enter, ""},
        {"Shift+Tab on classic SDL", press(SDLK_TAB, 0, KMOD_LSHIFT), genv::key_tab, ""},
        {"S", press(SDLK_s, 'S', KMOD_LSHIFT), 'S', "S"},
        {"o with double acute", press(SDLK_UNKNOWN, 0x0151), 0xF5, "\u0151"},
        {"e with grave, whose code is c with caron's", press(SDLK_UNKNOWN, 0x00E8), 0xE8, "\u00E8"},
        {"c with caron", press(SDLK_UNKNOWN, 0x010D), 0xE8, "\u010D"},
        {"pound sign, whose code is L with stroke's", press(SDLK_UNKNOWN, 0x00A3), 0xA3, "\u00A3"},
        {"Up", press(SDLK_UP, 0), genv::key_up, ""},
        {"a released with its character", key(SDL_KEYUP, SDLK_a, 'a'), -'a', ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        push(c.sdl);
        push(motion(1, 2));
        push(user(marker_code));
        EXPECT_EQ(read(), key_record(c.keycode));
        EXPECT_EQ(gin.typed(), c.typed);
        EXPECT_EQ(read(), mouse_record(1, 2, 0));
        EXPECT_EQ(gin.typed(), "") << "typed() is of the event just read";
        drain();
    }
}

// Held keys as of the events read. Each case starts with nothing held, feeds its
// events through gin, then asks about the keys that must be held and not.
struct held_case {
    const char* name;
    std::vector<SDL_Event> events;
    std::vector<int> held;
    std::vector<int> not_held;
};

const held_case held_cases[] = {
    {"w", {press(SDLK_w, 'w')}, {'w', 'W'}, {'s', 'S', 'q', genv::key_up, 0, -'w'}},
    {"W with Shift", {press(SDLK_LSHIFT, 0), press(SDLK_w, 'W', KMOD_LSHIFT)}, {'w', 'W', genv::key_lshift}, {genv::key_rshift}},
    {"w released: its release gives no record", {press(SDLK_w, 'w'), release(SDLK_w)}, {}, {'w', 'W'}},
    {"W released after Shift", {press(SDLK_LSHIFT, 0), press(SDLK_w, 'W', KMOD_LSHIFT), release(SDLK_LSHIFT), release(SDLK_w)}, {}, {'w', 'W', genv::key_lshift}},
    {"two letters, one released", {press(SDLK_a, 'a'), press(SDLK_d, 'd'), release(SDLK_a)}, {'d'}, {'a'}},
    {"a digit typing its Shift character", {press('1', '!', KMOD_LSHIFT)}, {'1', '!'}, {'2'}},
    {"Up and left Ctrl", {press(SDLK_UP, 0), press(SDLK_LCTRL, 0)}, {genv::key_up, genv::key_lctrl}, {genv::key_down, genv::key_rctrl}},
    {"Up released", {press(SDLK_UP, 0), release(SDLK_UP)}, {}, {genv::key_up}},
    {"Ctrl+S", {press(SDLK_LCTRL, 0), press(SDLK_s, 19, KMOD_LCTRL)}, {genv::key_lctrl, 's', 'S'}, {19}},
    {"Enter, Space, Escape, Backspace, Tab", {press(SDLK_RETURN, 13), press(SDLK_SPACE, ' '), press(SDLK_ESCAPE, 27), press(SDLK_BACKSPACE, 8), press(SDLK_TAB, 9)},
     {genv::key_enter, genv::key_space, genv::key_escape, genv::key_backspace, genv::key_tab}, {'a'}},
    {"Shift+Tab, which classic SDL gives no character", {press(SDLK_TAB, 0, KMOD_LSHIFT)}, {genv::key_tab}, {}},
    {"F12 and Delete", {press(SDLK_F12, 0), press(SDLK_DELETE, 127)}, {genv::key_f12, genv::key_delete}, {genv::key_f11}},
    // Keys SDL has no symbol for are told apart by their scancodes.
    {"o with double acute, either case", {press(SDLK_UNKNOWN, 0x0151, 0, 34)}, {0xF5, 0xD5}, {'o'}},
    {"O with double acute released", {press(SDLK_UNKNOWN, 0x0150, KMOD_LSHIFT, 34), release(SDLK_UNKNOWN, 0, 34)}, {}, {0xF5, 0xD5}},
    {"two keys without a symbol, one released", {press(SDLK_UNKNOWN, 0x0151, 0, 34), press(SDLK_UNKNOWN, 0x00E9, 0, 47), release(SDLK_UNKNOWN, 0, 34)}, {0xE9, 0xC9}, {0xF5}},
    {"A with ogonek and L with caron, either case", {press(SDLK_UNKNOWN, 0x0105, 0, 30), press(SDLK_UNKNOWN, 0x013D, KMOD_LSHIFT, 31)}, {0xB9, 0xA5, 0xBE, 0xBC}, {0xB3}},
    {"a release of a key never pressed", {release(SDLK_a)}, {}, {'a'}},
    {"a key of a symbol out of SDL's range", {press(SDLK_LAST + 5, 'x', 0, 9)}, {'x'}, {}},
    // The window hears no releases once the focus is elsewhere.
    {"keys when the window loses the focus", {press(SDLK_w, 'w'), press(SDLK_LEFT, 0), focus(0, SDL_APPINPUTFOCUS)}, {}, {'w', genv::key_left}},
    {"a key pressed after the focus came back", {focus(0, SDL_APPINPUTFOCUS), focus(1, SDL_APPINPUTFOCUS), press(SDLK_w, 'w')}, {'w'}, {}},
    {"keys when the pointer leaves the window", {press(SDLK_w, 'w'), focus(0, SDL_APPMOUSEFOCUS)}, {'w'}, {}},
};

class Held : public Input {
protected:
    void SetUp() override
    {
        Input::SetUp();
        feed({focus(0, SDL_APPINPUTFOCUS)});
    }

    // Reads the events through gin, up to a marker after them.
    static void feed(const std::vector<SDL_Event>& events)
    {
        for (const SDL_Event& e : events) push(e);
        push(user(marker_code));
        while (read() != timer_record(marker_code)) {}
    }
};

TEST_F(Held, KeysAsOfTheEventsRead)
{
    for (const held_case& c : held_cases) {
        SCOPED_TRACE(c.name);
        feed({focus(0, SDL_APPINPUTFOCUS)});
        feed(c.events);
        for (int k : c.held) EXPECT_TRUE(gin.key_down(k)) << "key " << k;
        for (int k : c.not_held) EXPECT_FALSE(gin.key_down(k)) << "key " << k;
    }
}

// The state follows what the program has read, not what waits in the queue.
TEST_F(Held, QueuedEventsCountOnlyOnceRead)
{
    push(press(SDLK_w, 'w'));
    push(press(SDLK_LCTRL, 0));
    push(click(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, 1));
    push(release(SDLK_w));
    EXPECT_FALSE(gin.key_down('w'));
    EXPECT_EQ(read(), key_record('w'));
    EXPECT_TRUE(gin.key_down('w'));
    EXPECT_FALSE(gin.key_down(genv::key_lctrl));
    EXPECT_EQ(read(), key_record(genv::key_lctrl));
    EXPECT_TRUE(gin.key_down(genv::key_lctrl));
    EXPECT_FALSE(gin.button_down(genv::btn_left));
    EXPECT_EQ(read(), mouse_record(1, 1, 1));
    EXPECT_TRUE(gin.button_down(genv::btn_left));
    // The release of w gives no record: the read that passes it goes on to the next event.
    EXPECT_TRUE(gin.key_down('w'));
    push(user(marker_code));
    EXPECT_EQ(read(), timer_record(marker_code));
    EXPECT_FALSE(gin.key_down('w'));
    EXPECT_TRUE(gin.key_down(genv::key_lctrl));
}

TEST_F(Held, Buttons)
{
    const struct {
        const char* name;
        std::vector<SDL_Event> events;
        std::vector<int> held;
        std::vector<int> not_held;
    } cases[] = {
        {"left", {click(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 5, 5)}, {genv::btn_left}, {genv::btn_middle, genv::btn_right, 0, -1, 33}},
        {"left released", {click(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 5, 5), click(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 6, 6)}, {}, {genv::btn_left}},
        {"right and middle, right released", {click(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 5, 5), click(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 5, 5), click(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 5, 5)},
         {genv::btn_middle}, {genv::btn_right, genv::btn_left}},
        {"a wheel turn: a press and a release", {click(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELUP, 5, 5), click(SDL_MOUSEBUTTONUP, SDL_BUTTON_WHEELUP, 5, 5)}, {}, {genv::btn_wheelup}},
        {"button 8", {click(SDL_MOUSEBUTTONDOWN, 8, 5, 5)}, {8}, {7}},
        {"a drag that leaves the window", {click(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 5, 5), focus(0, SDL_APPMOUSEFOCUS)}, {genv::btn_left}, {}},
        {"the focus lost", {click(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 5, 5), focus(0, SDL_APPINPUTFOCUS)}, {}, {genv::btn_left}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        feed({focus(0, SDL_APPINPUTFOCUS)});
        feed(c.events);
        for (int b : c.held) EXPECT_TRUE(gin.button_down(b)) << "button " << b;
        for (int b : c.not_held) EXPECT_FALSE(gin.button_down(b)) << "button " << b;
    }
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

// gin.time() and ev.time read one clock: SDL's tick count.
TEST_F(Timer, TimeIsTheClockOfTicks)
{
    const int before = int(SDL_GetTicks());
    const int now = gin.time();
    const int after = int(SDL_GetTicks());
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    SDL_Delay(30);
    EXPECT_GE(gin.time() - now, 30);

    gin.timer(10);
    record r = read();
    gin.timer(0);
    EXPECT_EQ(r[5], genv::ev_timer);
    EXPECT_GE(r[4], after);
    EXPECT_LE(r[4], gin.time());
}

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
