// Pushes key events decoded from the input into SDL's queue, reads them with
// gin >> ev and checks each code against the key and character tables, looked
// up here by a plain linear search, and the rules for Enter, Backspace, Tab,
// Escape and Ctrl shortcuts, with the sign of a release. Every key is
// followed by a user event, so a key that yields no record cannot block the read.
#include "graphics.hpp"
#include "keys.hpp"

#include <SDL/SDL.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

template <std::size_t N>
const genv::key_row* linear_find(const std::array<genv::key_row, N>& tbl, int key)
{
    for (const genv::key_row& r : tbl)
        if (r.from == key) return &r;
    return nullptr;
}

int expected_code(int sym, unsigned unicode, unsigned mod, bool press)
{
    const bool ctrl = (mod & KMOD_CTRL) != 0, alt = (mod & KMOD_ALT) != 0;
    const bool control_char = unicode < 0x20 || unicode == 0x7F;
    int code = 0;
    if (const genv::key_row* r = linear_find(genv::keysym_tbl, sym))
        code = r->to;
    else if (!press && unicode == 0)
        code = 0;
    else if (sym == SDLK_RETURN || sym == SDLK_KP_ENTER)
        code = 13;
    else if (sym == SDLK_BACKSPACE || sym == SDLK_TAB || sym == SDLK_ESCAPE)
        code = sym;
    else if (ctrl && sym >= 0x20 && sym <= 0x7E && (!alt || control_char))
        code = sym;
    else if (unicode == 0)
        code = 0;
    else if (const genv::key_row* r = linear_find(genv::charcode_tbl, int(unicode)))
        code = r->to;
    else
        code = int(unicode);
    return press ? code : -code;
}

void push(SDL_Event& e)
{
    if (SDL_PushEvent(&e) != 0) {
        std::fprintf(stderr, "fuzz_keys: SDL refused an event\n");
        std::abort();
    }
}

void expect(const genv::event& ev, const genv::event& want, int sym, unsigned unicode, bool press)
{
    if (ev.keycode != want.keycode || ev.pos_x != want.pos_x || ev.pos_y != want.pos_y ||
        ev.button != want.button || ev.time != want.time || ev.type != want.type || !genv::gin) {
        std::fprintf(stderr,
                     "fuzz_keys: %s of sym %d, unicode 0x%X: read {keycode %d, time %d, type %d}, "
                     "expected {keycode %d, time %d, type %d}\n",
                     press ? "press" : "release", sym, unicode, ev.keycode, ev.time, ev.type, want.keycode,
                     want.time, want.type);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    static int sentinel = 0;
    while (in.remaining_bytes() > 0) {
        // Any value an SDLKey can hold; table rows and near misses come up more often than by chance.
        int sym = in.ConsumeIntegralInRange(0, 511);
        unsigned unicode = in.ConsumeIntegral<std::uint16_t>();
        switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: break;
        case 1: sym = genv::keysym_tbl[in.ConsumeIntegralInRange<std::size_t>(0, genv::keysym_tbl.size() - 1)].from; break;
        case 2:
            unicode = unsigned(genv::charcode_tbl[in.ConsumeIntegralInRange<std::size_t>(0, genv::charcode_tbl.size() - 1)].from +
                               in.ConsumeIntegralInRange(-1, 1));
            break;
        default: unicode = 0; break;
        }
        const bool press = in.ConsumeBool();
        // No modifier, or any of Shift, Ctrl and Alt, left or right.
        const unsigned mod = in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::uint16_t>() & 0x3C3;

        SDL_Event key = {};
        key.key.type = press ? SDL_KEYDOWN : SDL_KEYUP;
        key.key.state = press ? SDL_PRESSED : SDL_RELEASED;
        key.key.keysym.scancode = in.ConsumeIntegral<std::uint8_t>();
        key.key.keysym.sym = SDLKey(sym);
        key.key.keysym.mod = SDLMod(mod);
        key.key.keysym.unicode = Uint16(unicode);
        push(key);
        SDL_Event user = {};
        user.user.type = SDL_USEREVENT;
        user.user.code = ++sentinel;
        push(user);

        const genv::event tick = {0, 0, 0, 0, user.user.code, genv::ev_timer};
        const int code = expected_code(sym, unicode, mod, press);
        genv::event ev;
        if (code != 0) {
            genv::gin >> ev;
            expect(ev, genv::event{code, 0, 0, 0, 0, genv::ev_key}, sym, unicode, press);
            if (press && !genv::gin.key_down(code)) {
                std::fprintf(stderr, "fuzz_keys: press of sym %d, unicode 0x%X gave %d, which is not held\n", sym,
                             unicode, code);
                std::abort();
            }
        }
        // After a key without a code, the read skips it and returns the user event.
        genv::gin >> ev;
        expect(ev, tick, sym, unicode, press);
    }
    return 0;
}
