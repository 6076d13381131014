// A genv program for the script and recording tests: it prints every record it
// reads, one a line, until input ends. Options:
//   --timer MS      start the timer
//   --retime K MS   after the K-th tick, start the timer again with MS
//   --slow MS       spend MS real milliseconds on each record
//   --draw          draw each record (a mark that moves with the mouse, a colour per key,
//                   a bar per tick) and refresh; then scribble over the window unshown
//   --refresh       refresh after each record without drawing
//   --time          after each record, print gin.time()
//   --held          after each record, print whether a, Left Shift and the left button are held
//   --held-key CODE after each record, print whether the key of CODE is held
//   --typed         after a key record that typed a character, print it
//   --exit-after N  return from main after N records, input still open
//   --stop-after N  after N records read no more, for ever (a program that hangs)
//   --show-mouse    show the mouse pointer
//   --no-window     never open the window
#include "graphics.hpp"

#include <SDL/SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace genv;

int main(int argc, char* argv[])
{
    int period = 0, retime_after = -1, retime = 0, slow = 0, held_key = 0, exit_after = -1, stop_after = -1;
    bool typed = false;
    bool draw = false, window = true, refresh_only = false, held = false, clock = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--timer") && i + 1 < argc) period = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--retime") && i + 2 < argc) {
            retime_after = std::atoi(argv[++i]);
            retime = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--slow") && i + 1 < argc) slow = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--draw")) draw = true;
        else if (!std::strcmp(argv[i], "--no-window")) window = false;
        else if (!std::strcmp(argv[i], "--refresh")) refresh_only = true;
        else if (!std::strcmp(argv[i], "--held")) held = true;
        else if (!std::strcmp(argv[i], "--time")) clock = true;
        else if (!std::strcmp(argv[i], "--typed")) typed = true;
        else if (!std::strcmp(argv[i], "--held-key") && i + 1 < argc) held_key = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--exit-after") && i + 1 < argc) exit_after = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--stop-after") && i + 1 < argc) stop_after = std::atoi(argv[++i]);
    }
    // The SDL it runs on, for the tests run on both.
    std::printf("main %d\n", SDL_Linked_Version()->patch);
    std::fflush(stdout);
    if (window) gout.open(200, 100);
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--show-mouse")) gout.showmouse(true);
    if (period) gin.timer(period);
    int ticks = 0, mx = 0, my = 0, key = 0, read = 0;
    event ev;
    for (;;) {
        if (read == stop_after) {
            std::printf("stopped\n");
            std::fflush(stdout);
            for (;;) SDL_Delay(100);
        }
        if (read++ == exit_after) {
            std::printf("exit\n");
            return 0;
        }
        if (!(gin >> ev)) break;
        if (ev.type == ev_key) std::printf("key %d\n", ev.keycode);
        if (typed && !gin.typed().empty()) std::printf("typed %s\n", gin.typed().c_str());
        if (ev.type == ev_mouse) std::printf("mouse %d %d %d\n", ev.pos_x, ev.pos_y, ev.button);
        if (ev.type == ev_timer) std::printf("timer %d\n", ev.time);
        if (clock) std::printf("time %d\n", gin.time());
        if (held) std::printf("held %d %d %d\n", gin.key_down('a'), gin.key_down(key_lshift), gin.button_down(btn_left));
        if (held_key) std::printf("held-key %d %d\n", held_key, gin.key_down(held_key));
        std::fflush(stdout);
        if (ev.type == ev_timer && ++ticks == retime_after) gin.timer(retime);
        if (ev.type == ev_key) key = ev.keycode;
        if (ev.type == ev_mouse) mx = ev.pos_x, my = ev.pos_y;
        if (slow) SDL_Delay(Uint32(slow));
        if (refresh_only) gout << refresh;
        if (!draw) continue;
        gout << color(key * 37, key * 91, key * 53) << move_to(0, 0) << box(200, 100);
        gout << color(255, 255, 255) << move_to(ticks % 200, 90) << box(1, 10);
        gout << move_to(mx % 200, my % 100) << box(3, 3) << refresh;
        gout << color(255, 0, 0) << move_to(0, 0) << box(200, 100);  // never shown
    }
    std::printf("end\n");
    return 0;
}
