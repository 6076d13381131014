// Recorded runs: the script of what the user does, written as the program reads it.
#include "script.hpp"
#include "clock.hpp"
#include "files.hpp"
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
    long long whole = 0;    // the bytes of the lines written in full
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

// A recording that cannot be written ends the run at once: what the user does from
// then on would be lost unseen. The file is cut back to its last whole line, which replays.
[[noreturn]] void fail(recorder& r, int error, bool exiting)
{
    cut_file(r.out, r.whole);
    std::fclose(r.out);
    r.out = nullptr;
    std::fprintf(stderr, "%s: cannot write the recording: %s\n", r.file.c_str(), std::strerror(error));
    if (!exiting) std::exit(2);
    // Already on the way out with the program's own status: only the standard streams are left to write.
    std::fflush(nullptr);
    std::_Exit(2);
}

void write_line(recorder& r, const std::string& text, bool exiting = false)
{
    // Unbuffered, so that each line is written at once (a program that crashes leaves its
    // session up to there) and a failed write leaves nothing behind to be written at the close.
    const std::string line = text + "\n";
    errno = 0;
    if (std::fputs(line.c_str(), r.out) == EOF) fail(r, errno ? errno : EIO, exiting);
    r.whole += (long long)line.size();
}

void catch_up(recorder& r, bool exiting = false)
{
    if (r.at > r.written) write_line(r, "wait " + std::to_string(r.at - r.written), exiting);
    r.written = r.at;
}

void finish()
{
    recorder& r = the_recorder();
    if (!r.out) return;
    if (!r.closed) catch_up(r, true);
    errno = 0;
    if (std::fclose(r.out) != 0) {
        std::fprintf(stderr, "%s: cannot write the recording: %s\n", r.file.c_str(), std::strerror(errno ? errno : EIO));
        std::fflush(nullptr);
        std::_Exit(2);
    }
    r.out = nullptr;
}

// The name as the first line shows it: a byte that is not UTF-8, or a control character
// that would end or break the line, becomes U+FFFD, so that the recording replays whatever its name.
std::string shown_name(const std::string& name)
{
    std::string shown;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t start = i;
        const unsigned c = next_utf8(name, i);
        shown += c == not_utf8 || c < 0x20 || c == 0x7F ? std::string("\xEF\xBF\xBD") : name.substr(start, i - start);
    }
    return shown;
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

void start_recording(const regular_file* script)
{
    const std::string file = environment("GENV_RECORD");
    if (file.empty()) return;
    recorder& r = the_recorder();
    r.file = file;
    const auto refuse = [&](const std::string& what) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), what.c_str());
        std::exit(2);
    };
    regular_file out = open_regular(file, true);
    if (out.irregular) refuse("the recording must be a regular file (not a FIFO, a device or a folder)");
    if (!out.file) refuse("cannot write the recording: " + out.error);
    r.out = out.file;
    // Compared before anything is cut: the script must survive a recording named for it.
    if (script && script->device == out.device && script->index == out.index)
        refuse("the recording is the script itself: record into another file");
    std::setvbuf(r.out, nullptr, _IONBF, 0);
    if (!cut_file(r.out, 0)) refuse(std::string("cannot write the recording: ") + std::strerror(errno));
    std::atexit(finish);
    on = true;
    write_line(r, "# A session recorded by genv: replay it with GENV_SCRIPT=" + shown_name(r.file));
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
