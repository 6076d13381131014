// Recorded runs: the script of what the user does, written as the program reads it.
#include "script.hpp"
#include "clock.hpp"
#include "graphics.hpp"
#include "keys.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace genv {

namespace {

// The recording keeps a script clock of its own: the one a replay will run on.
// Ticks move it to their due times on the replayed timer, so that a replay
// delivers exactly the ticks the program read, however late the real ones came;
// the time between other events is the real one, short of the next tick.
struct recorder {
    std::string file;
    std::FILE* out = nullptr;
    long long at = 0;       // the script's clock at the last event read
    long long written = 0;  // where the waits written so far bring it
    long long real_at = 0;  // the run's own clock then
    int period = 0;         // of the replayed timer; 0 when it is stopped
    long long due = 0;      // its next tick
    bool closed = false;
    std::string pressed[SDLK_LAST];  // how each key's last press was written
};

bool on = false;

recorder& the_recorder()
{
    static recorder r;
    return r;
}

void write_line(recorder& r, const std::string& text)
{
    std::fputs((text + "\n").c_str(), r.out);
    // Line by line, so that a program that crashes leaves its session up to there.
    std::fflush(r.out);
}

void catch_up(recorder& r)
{
    if (r.at > r.written) write_line(r, "wait " + std::to_string(r.at - r.written));
    r.written = r.at;
}

void finish()
{
    recorder& r = the_recorder();
    if (!r.closed) catch_up(r);
    const bool failed = std::ferror(r.out);
    if (std::fclose(r.out) != 0 || failed)
        std::fprintf(stderr, "%s: the recording could not be written completely\n", r.file.c_str());
}

// The key of a key event as a script names it; empty when it has no name there.
std::string key_text(recorder& r, const SDL_keysym& k, bool down)
{
    const int sym = k.sym;
    const unsigned c = down ? k.unicode : 0;
    const char* name = nullptr;
    for (const key_row& row : keysym_tbl)
        if (row.from == sym) name = key_name(row.to);
    // Backspace, Tab, Enter, Escape and Space by name, whatever character comes with them.
    if (!name && (sym == SDLK_BACKSPACE || sym == SDLK_TAB || sym == SDLK_RETURN || sym == SDLK_ESCAPE ||
                  sym == SDLK_SPACE))
        name = key_name(sym);
    std::string text;
    if (name)
        text = name;
    else if (c >= 0x20 && !(c >= 0x7F && c < 0xA0))
        text = utf8(c);
    else if (!down && sym >= 0 && sym < SDLK_LAST && !r.pressed[sym].empty())
        text = r.pressed[sym];  // a release carries no character: it is the key of the press
    else if (sym > ' ' && sym < 0x7F)
        text = std::string(1, char(sym));  // a key held with Ctrl: its own character
    if (down && sym >= 0 && sym < SDLK_LAST) r.pressed[sym] = text;
    return text;
}

std::string button_text(const char* what, const SDL_MouseButtonEvent& b)
{
    static const char* const names[] = {"left", "middle", "right", "wheelup", "wheeldown"};
    if (b.button < 1 || b.button > 5) return "# " + std::string(what) + " of mouse button " + std::to_string(b.button) + ", which a script cannot name";
    return std::string(what) + " " + names[b.button - 1] + " " + std::to_string(b.x) + " " + std::to_string(b.y);
}

}  // namespace

void start_recording()
{
    const char* file = std::getenv("GENV_RECORD");
    if (!file || !*file) return;
    recorder& r = the_recorder();
    r.file = file;
    r.out = std::fopen(file, "w");
    if (!r.out) {
        std::fprintf(stderr, "%s: cannot write the recording: %s\n", file, std::strerror(errno));
        std::exit(2);
    }
    write_line(r, "# A session recorded by genv: replay it with GENV_SCRIPT=" + r.file);
    std::atexit(finish);
    on = true;
}

bool recording() { return on; }

void record_timer(int ms)
{
    recorder& r = the_recorder();
    r.period = std::max(ms, 0);
    r.due = r.at + r.period;
}

void record_event(const SDL_Event& e)
{
    recorder& r = the_recorder();
    if (r.closed) return;
    const long long now = now_ms();
    if (e.type == SDL_USEREVENT) {
        // A replay delivers this tick at its due time.
        if (r.period > 0) {
            r.at = r.due;
            r.due += r.period;
        }
        r.real_at = now;
        return;
    }
    std::string text;
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const bool down = e.type == SDL_KEYDOWN;
        text = key_text(r, e.key.keysym, down);
        if (text.empty())
            text = "# a key a script cannot name (SDL key " + std::to_string(e.key.keysym.sym) + ")";
        else
            text = (down ? "down " : "up ") + text;
        break;
    }
    case SDL_MOUSEMOTION: text = "move " + std::to_string(e.motion.x) + " " + std::to_string(e.motion.y); break;
    case SDL_MOUSEBUTTONDOWN: text = button_text("press", e.button); break;
    case SDL_MOUSEBUTTONUP: text = button_text("release", e.button); break;
    case SDL_QUIT:
        text = "close";
        r.closed = true;
        break;
    default: return;
    }
    // The real time since the last event, but short of the next tick, which came after this.
    long long t = r.at + std::max(0LL, now - r.real_at);
    if (r.period > 0) t = std::min(t, r.due - 1);
    r.at = std::max(t, r.at);
    r.real_at = now;
    catch_up(r);
    write_line(r, text);
}

}  // namespace genv
