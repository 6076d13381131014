// Records the shutdown calls that genv makes at process exit; the last of them
// (TTF_Quit) prints whether they came in the right order.
//   teardown_probe font FILE   opens the window and loads FILE on it
//   teardown_probe plain       never opens the window
#include "genv/graphics.hpp"

#include <SDL/SDL_ttf.h>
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
bool font_mode = false;
bool quit_done = false;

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
    const char* const with_font[] = {"TTF_CloseFont", "SDL_Quit", "TTF_Quit"};
    const char* const plain[] = {"SDL_Quit", "TTF_Quit"};
    const char* const* want = font_mode ? with_font : plain;
    const int n = font_mode ? 3 : 2;
    if (count != n) return false;
    for (int i = 0; i < n; ++i)
        if (std::strcmp(calls[i], want[i]) != 0) return false;
    return !font_mode || (closes == 1 && closed[0] == opened && opened);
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
    __real_TTF_Quit();
}

}  // extern "C"

int main(int argc, char** argv)
{
    std::signal(SIGSEGV, crashed);
    std::signal(SIGABRT, crashed);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "font" && argc > 2) {
        font_mode = true;
        if (!genv::gout.open(64, 48, false) || !genv::gout.load_font(argv[2], 12)) {
            std::printf("teardown: FAIL could not open the window or load %s\n", argv[2]);
            return 0;
        }
        genv::gout << genv::move_to(2, 2);
        genv::gout.draw_text("Farkas");
        genv::gout << genv::refresh;
    } else if (mode != "plain") {
        std::printf("teardown: FAIL usage: teardown_probe font FILE | plain\n");
        return 0;
    }
    if (count != 0) std::printf("teardown: FAIL shut down before main returned\n");
    return 0;
}
