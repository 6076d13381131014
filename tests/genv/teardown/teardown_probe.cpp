// Records the shutdown calls that genv makes at process exit; the TTF_Quit that
// shuts SDL_ttf down for good prints whether they came in the right order.
//   teardown_probe font FILE    opens the window and loads FILE on it
//   teardown_probe global FILE  loads FILE on a canvas at namespace scope, which
//                               is destroyed after the window's teardown
//   teardown_probe plain        never opens the window
//   teardown_probe timer        opens the window and leaves the longest timer running
#include "genv/graphics.hpp"

#include <SDL/SDL_ttf.h>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Plain arrays: the record must outlive every object destroyed at exit.
const char* calls[32];
int count = 0;
TTF_Font* opened = nullptr;
TTF_Font* closed[32];
int closes = 0;
enum { plain, font, global } mode = plain;
bool quit_done = false;

// A student's global: constructed before genv's window, so destroyed after it.
genv::canvas student;

void record(const char* name)
{
    // Once SDL_ttf is gone nothing of genv may be shut down any more.
    if (quit_done) {
        std::printf("teardown: FAIL %s after TTF_Quit\n", name);
        std::fflush(stdout);
    }
    if (count < 32) calls[count] = name;
    ++count;
}

// A crash after the verdict line must not pass for a clean exit.
void crashed(int)
{
    const char msg[] = "teardown: FAIL crashed\n";
    (void)!write(1, msg, sizeof msg - 1);
    _exit(1);
}

bool in_order()
{
    // An open font holds a start of SDL_ttf, given back when the font closes.
    const char* const on_window[] = {"TTF_CloseFont", "TTF_Quit", "SDL_Quit", "TTF_Quit"};
    const char* const on_global[] = {"SDL_Quit", "TTF_Quit", "TTF_CloseFont", "TTF_Quit"};
    const char* const without[] = {"SDL_Quit", "TTF_Quit"};
    const char* const* want = mode == font ? on_window : mode == global ? on_global : without;
    const int n = mode == plain ? 2 : 4;
    if (count != n) return false;
    for (int i = 0; i < n; ++i)
        if (std::strcmp(calls[i], want[i]) != 0) return false;
    return mode == plain || (closes == 1 && closed[0] == opened && opened);
}

}  // namespace

extern "C" {

void __real_SDL_Quit();
void __real_TTF_Quit();
void __real_TTF_CloseFont(TTF_Font* font);
TTF_Font* __real_TTF_OpenFontRW(SDL_RWops* src, int freesrc, int size);

TTF_Font* __wrap_TTF_OpenFontRW(SDL_RWops* src, int freesrc, int size)
{
    opened = __real_TTF_OpenFontRW(src, freesrc, size);
    return opened;
}

void __wrap_TTF_CloseFont(TTF_Font* font)
{
    record("TTF_CloseFont");
    if (closes < 32) closed[closes] = font;
    ++closes;
    // Closing a font once SDL_ttf has shut down would crash and hide the verdict.
    if (!quit_done) __real_TTF_CloseFont(font);
}

void __wrap_SDL_Quit()
{
    record("SDL_Quit");
    __real_SDL_Quit();
}

void __wrap_TTF_Quit()
{
    record("TTF_Quit");
    __real_TTF_Quit();
    if (TTF_WasInit() != 0) return;
    quit_done = true;
    if (in_order()) {
        std::printf("teardown: PASS\n");
    } else {
        std::printf("teardown: FAIL calls:");
        for (int i = 0; i < count && i < 32; ++i) std::printf(" %s", calls[i]);
        std::printf(" (%d fonts closed, the loaded one %s)\n", closes,
                    closes > 0 && closed[0] == opened ? "first" : "not first");
    }
    std::fflush(stdout);
}

}  // extern "C"

int main(int argc, char** argv)
{
    std::signal(SIGSEGV, crashed);
    std::signal(SIGABRT, crashed);
    const std::string which = argc > 1 ? argv[1] : "";
    if (which == "global" && argc > 2) {
        mode = global;
        if (!genv::gout.open(64, 48, false) || !student.open(40, 20) || !student.load_font(argv[2], 12)) {
            std::printf("teardown: FAIL could not open the window or load %s\n", argv[2]);
            return 0;
        }
        student.draw_text("Bari");
        genv::gout.blitfrom(student, -1, -1, -1, -1, 0, 0);
        genv::gout << genv::refresh;
    } else if (which == "font" && argc > 2) {
        mode = font;
        if (!genv::gout.open(64, 48, false) || !genv::gout.load_font(argv[2], 12)) {
            std::printf("teardown: FAIL could not open the window or load %s\n", argv[2]);
            return 0;
        }
        genv::gout << genv::move_to(2, 2);
        genv::gout.draw_text("Farkas");
        genv::gout << genv::refresh;
    } else if (which == "timer") {
        if (!genv::gout.open(64, 48, false)) {
            std::printf("teardown: FAIL could not open the window\n");
            return 0;
        }
        genv::gin.timer(INT_MAX);
        SDL_Delay(100);
    } else if (which != "plain") {
        std::printf("teardown: FAIL usage: teardown_probe font FILE | global FILE | plain | timer\n");
        return 0;
    }
    if (count != 0) std::printf("teardown: FAIL shut down before main returned\n");
    return 0;
}
