// Scripted runs: reading a script before main starts, and playing it on a virtual clock.
#include "script.hpp"
#include "audio.hpp"
#include "files.hpp"
#include "graphics.hpp"
#include "keys.hpp"
#include "pixel_access.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace genv {

namespace {

// The keys a script names, each name as graphics.hpp has it without its prefix.
const struct {
    const char* name;
    int code;
} key_names[] = {
    {"Up", key_up}, {"Down", key_down}, {"Right", key_right}, {"Left", key_left}, {"Insert", key_insert},
    {"Delete", key_delete}, {"Home", key_home}, {"End", key_end}, {"PageUp", key_pageup},
    {"PageDown", key_pagedown}, {"RShift", key_rshift}, {"LShift", key_lshift}, {"LCtrl", key_lctrl},
    {"RCtrl", key_rctrl}, {"LAlt", key_lalt}, {"RAlt", key_ralt}, {"LSuper", key_lsuper},
    {"RSuper", key_rsuper}, {"Menu", key_menu}, {"NumLock", key_numlock}, {"CapsLock", key_capslock},
    {"ScrollLock", key_scrolllock}, {"F1", key_f1}, {"F2", key_f2}, {"F3", key_f3}, {"F4", key_f4},
    {"F5", key_f5}, {"F6", key_f6}, {"F7", key_f7}, {"F8", key_f8}, {"F9", key_f9}, {"F10", key_f10},
    {"F11", key_f11}, {"F12", key_f12}, {"F13", key_f13}, {"F14", key_f14}, {"F15", key_f15},
    {"Backspace", key_backspace}, {"Tab", key_tab}, {"Enter", key_enter}, {"Escape", key_escape},
    {"Space", key_space},
};

const char* const button_names[] = {"left", "middle", "right", "wheelup", "wheeldown"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c; }

// Names and commands are compared in any case.
bool same_name(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

enum class op { down, up, move, press, release, wait, shot, close };

// One thing the script does: one SDL event to hand over, a wait, or a shot.
struct step {
    op what;
    int line;
    int sym = 0;        // down, up: the key's SDL symbol
    int unicode = 0;    // down: the character SDL supplies with the press
    int button = 0;     // press, release
    int x = 0, y = 0;   // move, press, release
    int ms = 0;         // wait
    std::string file;   // shot
};

// The window's picture as refresh last showed it.
class frame : public canvas {
public:
    // Copies the pixels of a 32-bit surface, making room only when the size changes.
    void take(SDL_Surface* s)
    {
        if (width() != s->w || height() != s->h) open(unsigned(s->w), unsigned(s->h));
        pixel_access from(s), to(surface);
        for (int y = 0; from && to && y < s->h; ++y) std::memcpy(&to.at(0, y), &from.at(0, y), std::size_t(s->w) * 4);
    }
    // What a window shows before its first refresh: black.
    void blank(int w, int h) { open(unsigned(w), unsigned(h)); }
};

struct player {
    std::string file;
    std::vector<step> steps;
    std::size_t next = 0;
    long long clock = 0;
    bool waiting = false;
    long long wait_end = 0;
    int period = 0;      // of the virtual timer; 0 when it is stopped
    long long due = 0;   // its next tick
    int shots_left = 0;
    bool shown = false;  // whether refresh has shown a picture of the window's present size
    int mod = KMOD_NONE;  // the modifier keys the script holds
    frame picture;
};

bool playing = false;

player& the_player()
{
    static player p;
    return p;
}

[[noreturn]] void refuse(const std::string& file, int line, const std::string& what)
{
    if (line > 0)
        std::fprintf(stderr, "%s:%d: %s\n", file.c_str(), line, what.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", file.c_str(), what.c_str());
    std::exit(2);
}

// Reads one script line into steps; an empty string when it is understood, else what is wrong.
class line_reader {
public:
    line_reader(std::vector<step>& steps, int line) : steps(steps), line(line) {}

    std::string read(const std::string& text)
    {
        std::size_t i = 0;
        const std::string given = word(text, i);
        if (given.empty() || given[0] == '#') return "";
        std::string command = given;
        for (char& c : command) c = lower(c);
        if (command == "type" || command == "shot") {
            // The text or file name runs to the end of the line, or to a comment: a # after a blank.
            std::string rest = text.substr(std::min(text.size(), i + 1));
            for (std::size_t k = 0; k < rest.size(); ++k)
                if (rest[k] == '#' && (k == 0 || rest[k - 1] == ' ' || rest[k - 1] == '\t')) rest.resize(k);
            while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
            if (rest.empty()) return command + " needs " + (command == "type" ? "a text" : "a file name");
            if (command == "shot") {
                step s = make(op::shot);
                s.file = rest;
                steps.push_back(s);
                return "";
            }
            for (std::size_t k = 0; k < rest.size();) {
                std::size_t start = k;
                next_utf8(rest, k);
                if (std::string e = key(rest.substr(start, k - start), true, true); !e.empty()) return e;
            }
            return "";
        }
        // The words a command takes; a comment may follow them.
        const std::size_t takes = command == "move" ? 2 : command == "click" || command == "press" ||
                                  command == "release" ? 3 : command == "close" ? 0 : 1;
        std::vector<std::string> args;
        for (std::string a = word(text, i); !a.empty() && (args.size() < takes || a[0] != '#'); a = word(text, i))
            args.push_back(a);
        if (command == "key" || command == "down" || command == "up") {
            if (args.size() != 1) return command + " takes one key";
            return key(args[0], command != "up", command != "down");
        }
        if (command == "move") {
            if (args.size() != 2) return "move takes X Y";
            step s = make(op::move);
            if (!position(args[0], s.x) || !position(args[1], s.y)) return std::string("move: ") + position_error;
            steps.push_back(s);
            return "";
        }
        if (command == "click" || command == "press" || command == "release") {
            if (args.size() != 3) return command + " takes BUTTON X Y";
            step s = make(op::press);
            for (int b = 0; b < 5; ++b)
                if (same_name(args[0].c_str(), button_names[b])) s.button = b + 1;
            if (!s.button) return "unknown button \"" + args[0] + "\" (left, middle, right, wheelup, wheeldown)";
            if (!position(args[1], s.x) || !position(args[2], s.y)) return command + ": " + position_error;
            if (command != "release") steps.push_back(s);
            s.what = op::release;
            if (command != "press") steps.push_back(s);
            return "";
        }
        if (command == "wait") {
            step s = make(op::wait);
            if (args.size() != 1 || !number(args[0], INT_MAX, s.ms)) return "wait takes milliseconds, 0 to 2147483647";
            steps.push_back(s);
            return "";
        }
        if (command == "close") {
            if (!args.empty()) return "close takes nothing";
            steps.push_back(make(op::close));
            return "";
        }
        return "unknown command \"" + given + "\"";
    }

private:
    std::vector<step>& steps;
    int line;
    static constexpr const char* position_error = "a position is 0 to 2147483647";

    step make(op what) const
    {
        step s{};
        s.what = what;
        s.line = line;
        return s;
    }

    static std::string word(const std::string& text, std::size_t& i)
    {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        return text.substr(start, i - start);
    }

    static bool number(const std::string& s, int most, int& out)
    {
        if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        long long v = std::stoll(s);
        if (v > most) return false;
        out = int(v);
        return true;
    }

    // Any number: a position past the window is held to its edge when it is played.
    static bool position(const std::string& s, int& out) { return number(s, INT_MAX, out); }

    // A key by its character or its name; down and up say which of its events to add.
    std::string key(const std::string& k, bool down, bool up)
    {
        int sym = 0, unicode = 0;
        std::size_t i = 0;
        const unsigned c = next_utf8(k, i);
        if (c != not_utf8 && i == k.size()) {
            // SDL 1.2 carries a key's character in 16 bits; control characters have names.
            if (c < 0x20 || (c >= 0x7F && c < 0xA0))
                return "a control character is no key: use its name (Enter, Tab, Backspace, Escape)";
            if (c > 0xFFFF) return "a character past U+FFFF cannot be typed (SDL 1.2 keys carry 16 bits)";
            unicode = int(c);
            // SDL names a letter's key by the small letter, the keys of Latin-1 by their characters,
            // and has no symbol for the others.
            sym = c >= 'A' && c <= 'Z' ? int(c | 0x20) : c <= 0xFF ? int(c) : SDLK_UNKNOWN;
        } else if (int code = key_by_name(k.c_str()); code > 0xFFFF) {
            for (const key_row& r : keysym_tbl)
                if (r.to == code) sym = r.from;
        } else if (code != 0) {
            sym = unicode = code;  // Backspace, Tab, Enter, Escape and Space are their characters' keys
        } else {
            return "unknown key \"" + k + "\"";
        }
        step s = make(op::down);
        s.sym = sym;
        s.unicode = unicode;
        if (down) steps.push_back(s);
        s.what = op::up;
        s.unicode = 0;  // SDL 1.2 supplies the character with the press only
        if (up) steps.push_back(s);
        return "";
    }
};

// Longer lines are refused, so that a runaway file or a device cannot fill the memory.
constexpr std::size_t longest_line = 65536;

// Reads the script; its file's identity goes to the recording, which must be another file.
regular_file read_script(player& p)
{
    regular_file script = open_regular(p.file, false);
    if (script.irregular) refuse(p.file, 0, "the script is not a regular file (a FIFO, a device or a folder)");
    if (!script.file) refuse(p.file, 0, "cannot read the script: " + script.error);
    std::FILE* in = script.file;
    long long total = 0;
    int line = 0;
    bool closed = false;
    std::string text;
    for (int c = 0; c != EOF;) {
        text.clear();
        while ((c = std::getc(in)) != EOF && c != '\n') {
            if (text.size() == longest_line) refuse(p.file, line + 1, "a line longer than 65536 bytes");
            text += char(c);
        }
        if (c == EOF && text.empty()) break;
        ++line;
        // A byte-order mark, as editors on Windows start UTF-8 with, is no part of the first line.
        if (line == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
        // Blanks at either end, a Windows line end among them, are no part of a command.
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
        std::size_t before = p.steps.size();
        std::string what;
        if (text.find('\0') != std::string::npos) what = "a NUL byte in the line";
        for (std::size_t i = 0; what.empty() && i < text.size();)
            if (next_utf8(text, i) == not_utf8) what = "the line is not UTF-8";
        if (what.empty()) what = line_reader(p.steps, line).read(text);
        if (what.empty() && closed && p.steps.size() > before)
            what = "nothing can follow close: the program's input has ended there";
        for (std::size_t k = before; what.empty() && k < p.steps.size(); ++k) {
            if (p.steps[k].what == op::close) closed = true;
            if (p.steps[k].what == op::shot) ++p.shots_left;
            // ev.time holds the clock in an int.
            if (p.steps[k].what == op::wait && (total += p.steps[k].ms) > INT_MAX)
                what = "the waits add up to more than 2147483647 ms";
        }
        if (!what.empty()) refuse(p.file, line, what);
    }
    if (std::ferror(in)) refuse(p.file, 0, "cannot read the script");
    std::fclose(in);
    script.file = nullptr;
    return script;
}

void push(SDL_Event& e)
{
    // The reader asks for more only once SDL's queue is empty, so there is room.
    SDL_PushEvent(&e);
}

void push_key(const step& s, player& p)
{
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    const bool down = s.what == op::down;
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = SDLKey(s.sym);
    e.key.keysym.unicode = Uint16(s.unicode);
    // As SDL does, a modifier's own event already carries its new state.
    int bit = 0;
    switch (s.sym) {
    case SDLK_LSHIFT: bit = KMOD_LSHIFT; break;
    case SDLK_RSHIFT: bit = KMOD_RSHIFT; break;
    case SDLK_LCTRL: bit = KMOD_LCTRL; break;
    case SDLK_RCTRL: bit = KMOD_RCTRL; break;
    case SDLK_LALT: bit = KMOD_LALT; break;
    case SDLK_RALT: bit = KMOD_RALT; break;
    default: break;
    }
    p.mod = down ? p.mod | bit : p.mod & ~bit;
    e.key.keysym.mod = SDLMod(p.mod);
    push(e);
}

void push_mouse(const step& s)
{
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    // Held to the window's far edge, as SDL holds a real pointer, before SDL's 16 bits could wrap
    // a large position round to another place; without a window, to the most those bits hold.
    const SDL_Surface* window = SDL_GetVideoSurface();
    const bool sized = window && window->w > 0 && window->h > 0;
    const Uint16 x = Uint16(std::min(s.x, sized ? window->w - 1 : 65535));
    const Uint16 y = Uint16(std::min(s.y, sized ? window->h - 1 : 65535));
    if (s.what == op::move) {
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
    } else {
        const bool down = s.what == op::press;
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = Uint8(s.button);
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
    }
    push(e);
}

void push_close()
{
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_QUIT;
    push(e);
}

void take_shot(const step& s, player& p)
{
    --p.shots_left;
    const int w = gout.width(), h = gout.height();
    if (w == 0 || h == 0) {
        std::fprintf(stderr, "%s:%d: shot %s: no window is open\n", p.file.c_str(), s.line, s.file.c_str());
        return;
    }
    if (!p.shown || p.picture.width() != w || p.picture.height() != h) p.picture.blank(w, h);
    if (!p.picture.save(s.file))
        std::fprintf(stderr, "%s:%d: shot %s could not be written\n", p.file.c_str(), s.line, s.file.c_str());
}

}  // namespace

void start_script_and_record()
{
    const std::string file = environment("GENV_SCRIPT");
    regular_file script;
    if (!file.empty()) {
        player& p = the_player();
        p.file = file;
        script = read_script(p);
        playing = true;
        // A scripted run needs no display; one that wants to be watched names its driver.
        const char* driver = std::getenv("SDL_VIDEODRIVER");
        if (!driver || !*driver) SDL_putenv(const_cast<char*>("SDL_VIDEODRIVER=dummy"));
    }
    start_recording(playing ? &script : nullptr);
    start_audio_file(playing ? &script : nullptr);
}

bool scripted() { return playing; }

int script_clock() { return int(the_player().clock); }

void play_script()
{
    player& p = the_player();
    for (;;) {
        if (p.waiting) {
            // Every tick due by the wait's end comes at its due time, one per read.
            if (p.period > 0 && p.due <= p.wait_end) {
                p.clock = p.due;
                audio_to(p.clock);
                p.due += p.period;
                push_tick();
                return;
            }
            p.clock = p.wait_end;
            audio_to(p.clock);
            p.waiting = false;
        }
        // The script's end closes the window, as a close line does.
        if (p.next == p.steps.size()) return push_close();
        const step& s = p.steps[p.next++];
        switch (s.what) {
        case op::down:
        case op::up: return push_key(s, p);
        case op::move:
        case op::press:
        case op::release: return push_mouse(s);
        case op::close: return push_close();
        case op::wait:
            p.waiting = true;
            p.wait_end = p.clock + s.ms;
            break;
        case op::shot: take_shot(s, p); break;
        }
    }
}

void script_timer(int ms)
{
    player& p = the_player();
    p.period = std::max(ms, 0);
    p.due = p.clock + p.period;
}

void script_shown(SDL_Surface* screen)
{
    player& p = the_player();
    if (p.shots_left == 0) return;
    p.picture.take(screen);
    p.shown = true;
}

int key_by_name(const char* name)
{
    for (const auto& k : key_names)
        if (same_name(name, k.name)) return k.code;
    return 0;
}

const char* key_name(int code)
{
    for (const auto& k : key_names)
        if (k.code == code) return k.name;
    return nullptr;
}

}  // namespace genv
