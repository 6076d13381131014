// genv: a small stream-style 2D graphics environment: on SDL 1.2 and SDL_ttf on the
// desktop, on genv's own drawing in a browser and on Windows.
//
//   gout.open(400, 300);
//   gout << move_to(10, 10) << color(255, 0, 0) << box(50, 20) << refresh;
//   event ev;
//   while (gin >> ev) { ... }
//
// Pixels are 32-bit words 0x00RRGGBB; (0, 0) is the top-left corner, y grows
// downwards. Drawing is pen-relative: an operation takes the offset to its last
// pixel and leaves the pen there. A request that would leave the surface is
// refused (moves, boxes) or cut short at the edge (lines); the pen never leaves
// the surface. Nothing throws: failures show as false or as nothing drawn.
#ifndef GENV_GRAPHICS_HPP
#define GENV_GRAPHICS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

struct SDL_Surface;
typedef struct _TTF_Font TTF_Font;

namespace genv {

// Surfaces and pen

// A drawing surface with a pen, a colour and an optional TrueType font.
class canvas {
public:
    // A canvas without a surface; call open before drawing.
    canvas();
    // A canvas with a blank (black) width x height surface, pen at its centre.
    canvas(int width, int height);
    // A deep copy: own pixels, own font opened again from the same file.
    canvas(const canvas& c);
    // Assigning would have to share or silently replace a surface: copy-construct instead.
    canvas& operator=(const canvas&) = delete;
    // Frees the surface and closes the font; safe also after the window is gone (a canvas at namespace scope).
    virtual ~canvas();

    // Replaces the surface by a blank one and puts the pen at its centre; false if SDL refused it
    // or it is past 16,383 wide or 32,768 high (SDL's 16-bit rows and positions reach no further),
    // and then the canvas has no surface and draws nothing. On the window (gout reached as a
    // canvas&) it sets the video mode anew at that size, full screen as before: the window stays the window.
    bool open(unsigned width, unsigned height);
    // Sets the colour from the low 8 bits of each component: 256 gives 0, -1 gives 255.
    void set_color(int r, int g, int b);
    // Moves the pen by (dx, dy); refused with false when the target is outside the surface.
    bool move_point(int dx, int dy);
    // Sets the pixel under the pen.
    void draw_dot();
    // Draws a line from the pen to pen + (dx, dy), stopping at the edge; the pen follows.
    void draw_line(int dx, int dy);
    // Fills the rectangle from the pen to pen + (dx, dy) inclusive if that corner is inside; the pen goes there.
    void draw_box(int dx, int dy);
    // Fills every pixel whose centre lies within r of the pen's (r = 0: the pen's pixel alone, r < 0:
    // nothing), cut at the edges; the pen stays at the centre.
    void draw_circle(int r);
    // The pen's column.
    int x() const { return pen_x; }
    // The pen's row.
    int y() const { return pen_y; }
    // Width of the surface in pixels, 0 without one.
    int width() const;
    // Height of the surface in pixels, 0 without one.
    int height() const;
    // Shows what was drawn; nothing to do for a canvas in memory.
    virtual void refresh() {}

    // Applies meth to an extent counted in pixels including the pen's own: (5, -3) becomes the offset (4, -2).
    template <typename Meth>
    void call_with_rel(Meth meth, int vec_x, int vec_y)
    {
        if (vec_x == 0 && vec_y == 0) return;
        (this->*meth)(vec_x - sgn(vec_x), vec_y - sgn(vec_y));
    }

    // Text

    // Writes text at the pen: a loaded font puts its top edge on the pen's row, the built-in one its baseline.
    // A loaded font takes UTF-8 up to the first zero byte, and draws and measures each ill-formed sequence
    // (a character cut short, a stray byte) and each character past U+FFFF (SDL_ttf holds 16 bits) as U+FFFD.
    // A text SDL_ttf cannot render, or whose copy (2 bytes a byte) would not fit on this thread's stack, draws nothing.
    void draw_text(const std::string& text);
    // Loads a TrueType font from a regular file (a negative size means 16, past 33,554,431 fails); on
    // failure, also for a name holding a NUL byte or a FIFO, the built-in font serves. A copy of the
    // canvas opens its font again anti-aliased, whatever this one was.
    bool load_font(const std::string& file, int size = 16, bool antialias = true);
    // Width of text in pixels: the built-in font measures its longest line, a loaded font the whole text
    // (line breaks included) as draw_text takes it; 0 for a text SDL_ttf cannot take.
    int twidth(const std::string& text) const;
    // Pixels above the baseline.
    int cascent() const;
    // Pixels from the baseline down.
    int cdescent() const;

    // Transfer

    // Copies a rectangle of c (-1 for position 0 or the whole size) to (to_x, to_y) on this canvas,
    // cut to both surfaces; a negative source position moves the landing place alike, and another
    // negative size copies nothing.
    void blitfrom(const canvas& c, int from_x, int from_y, int w, int h, int to_x, int to_y);
    // Makes the black pixels of this canvas see-through when it is copied from. Black stays
    // see-through after set_transparent(false): the first such copy keys the surface for good.
    void set_transparent(bool t) { transparent = t; }
    // Whether black pixels are skipped when this canvas is copied from.
    bool is_transparent() const { return transparent; }
    // Writes the canvas as a PNG file when the name ends in ".png" (any case), as a BMP file otherwise;
    // true only when the whole file was written. The image is written beside the file and renamed over
    // it, so a failed save leaves the old file as it was; a symbolic link keeps pointing at the new
    // image. Only a regular file is replaced (not a FIFO or a device), and a name holding a NUL byte
    // is refused.
    bool save(const std::string& file) const;
    // Replaces the surface by the picture in a PNG, JPEG, GIF or BMP file (BMP also stored top row first
    // or run-length encoded), pen at its centre, as open does. Fully transparent pixels, and pixels a
    // run-length encoded BMP skips, become black, so that set_transparent(true) keys them out; the other
    // pixels keep their colour and lose their alpha. At most 16383 pixels a side and 2^25 in all.
    // False, with the canvas unchanged, for anything else: a missing, unreadable, corrupt, cut short or
    // too large picture, one whose data asks more work than its size needs (PNG data inflating past its
    // rows, a JPEG with a scan that reads nothing new or with more than 100 scans), a name that is not
    // a regular file, and the window (copy a picture onto it with blitfrom).
    bool load_image(const std::string& file);

    // The SDL surface underneath, or null: for programs that mix in SDL calls.
    SDL_Surface* sdl_surface() const { return surface; }

protected:
    template <typename T>
    static int sgn(const T& a) { return (a > 0) - (a < 0); }
    // Whether drawing can happen: a surface of at least one pixel.
    bool drawable() const;

    int pen_x = 0;
    int pen_y = 0;
    SDL_Surface* surface = nullptr;
    std::uint32_t draw_color = 0xFFFFFF;
    bool transparent = false;
    TTF_Font* font = nullptr;
    bool antialias = true;
    std::string font_file;
    int font_size = 16;
};

// Manipulators: gout << move_to(x, y) << color(r, g, b) << box(w, h) << refresh
// Anything callable with a canvas& is one; other things do not compile (see operator<<).

// Sets the pen colour.
struct color {
    int red, green, blue;
    color(int r, int g, int b) : red(r), green(g), blue(b) {}
    void operator()(canvas& out) { out.set_color(red, green, blue); }
};

// Moves the pen to an absolute position; silently refused outside the surface.
struct move_to {
    int pos_x, pos_y;
    move_to(unsigned x, unsigned y) : pos_x(int(x)), pos_y(int(y)) {}
    void operator()(canvas& out)
    {
        // A position past INT_MAX is outside every surface; refusing it here keeps the offset in range.
        if (pos_x >= 0 && pos_y >= 0) out.move_point(pos_x - out.x(), pos_y - out.y());
    }
};

// Fills w x h pixels with the pen as one corner (negative sizes reach left or up).
struct box {
    int vec_x, vec_y;
    box(int x, int y) : vec_x(x), vec_y(y) {}
    void operator()(canvas& out) { out.call_with_rel(&canvas::draw_box, vec_x, vec_y); }
};

// Moves the pen by (dx, dy); silently refused when that is outside the surface.
struct move {
    int vec_x, vec_y;
    move(int dx, int dy) : vec_x(dx), vec_y(dy) {}
    void operator()(canvas& out) { out.move_point(vec_x, vec_y); }
};

// Draws a line from the pen to pen + (dx, dy), cut short at the edge; the pen ends on its last pixel.
struct line {
    int vec_x, vec_y;
    line(int dx, int dy) : vec_x(dx), vec_y(dy) {}
    void operator()(canvas& out) { out.draw_line(vec_x, vec_y); }
};

// Writes a text at the pen, as draw_text does: gout << text("Pontszám: " + std::to_string(n)).
struct text {
    std::string str;
    text(std::string s) : str(std::move(s)) {}
    void operator()(canvas& out) { out.draw_text(str); }
};

// Fills a disc of radius r around the pen, as draw_circle does; the pen stays at the centre.
struct circle {
    int radius;
    circle(int r) : radius(r) {}
    void operator()(canvas& out) { out.draw_circle(radius); }
};

// Sets the pixel under the pen.
inline void dot(canvas& out) { out.draw_dot(); }

// Shows the canvas (on the window: flips it to the screen).
inline void refresh(canvas& out) { out.refresh(); }

// Applies a manipulator and hands the canvas on for the next one.
template <typename Op, std::enable_if_t<std::is_invocable_v<Op&, canvas&>, int> = 0>
canvas& operator<<(canvas& out, Op oper)
{
    oper(out);
    return out;
}

// Anything else, a string or a number, stops the compilation with one message.
template <typename Op, std::enable_if_t<!std::is_invocable_v<Op&, canvas&>, int> = 0>
canvas& operator<<(canvas& out, const Op&)
{
    static_assert(!sizeof(Op*),  // false, but only once instantiated
                  "genv: only drawing commands can be streamed to a canvas: move_to, move, color, box, line, "
                  "circle, dot, text(...), refresh; write text as gout << text(\"...\")");
    return out;
}

// Window

// The screen window: a canvas on SDL's display surface. Its creation starts SDL and SDL_ttf.
class groutput : public canvas {
public:
    // The one window object.
    static groutput& instance();
    // Sets the video mode (32 bits, double-buffered); false if SDL refused it or a size is past what
    // canvas::open takes, and then the window has no surface.
    bool open(unsigned width, unsigned height, bool fullscreen = false);
    // Brings the drawing onto the screen.
    void refresh() override;
    // Shows or hides the mouse cursor; a scripted run keeps it hidden, out of its pictures.
    void showmouse(bool show);
    // Moves the mouse pointer, in window pixels; a position outside 0..32767 counts as the nearer end.
    void movemouse(int x, int y);
    // The longest caption, in bytes: one that every X server takes.
    static constexpr std::size_t max_title = 4096;
    // Sets the window caption (up to a NUL byte); a longer one is cut to max_title at a UTF-8 character boundary.
    // A window opened without one is captioned with the program's name ("game" for ./game or game.exe).
    void set_title(const std::string& title);
    // Closes the font and shuts SDL, then SDL_ttf, down; SDL_ttf stops once no canvas holds a font.
    ~groutput() override;

private:
    groutput();
};

// The screen window.
extern groutput& gout;

// Input
//
// A scripted run (GENV_SCRIPT=file, see the README) reads its keys, mouse and close
// request from the script instead of the user, needs no display, and runs on a
// virtual clock that starts at 0 and moves only with the script's waits. Of genv,
// ev.time, gin.time() and the timer read that clock; SDL_GetTicks, SDL_Delay and the C
// library's time() stay on the real one, so a program seeding rand from time()
// draws differently in each run. GENV_RECORD=file writes a user's session as a script.

// The kinds of event; a record that received none has type 0.
enum event_type { ev_key = 1, ev_mouse, ev_timer };

// One input record; fields that do not belong to its kind are 0.
struct event {
    int keycode;  // key: Windows-1250 byte, Unicode code point or special key code; negative on release
    int pos_x;    // mouse: pointer position
    int pos_y;
    int button;   // mouse: btn_left ... btn_wheeldown; negative on release, 0 for motion
    int time;     // timer: SDL's millisecond tick count when the timer fired (a scripted run: the virtual clock)
    int type;     // an event_type
};

// Special key codes, above every character code.
enum key_code {
    key_up = 0x10000, key_down, key_right, key_left, key_insert, key_delete, key_home, key_end,
    key_pageup, key_pagedown, key_rshift, key_lshift, key_lctrl, key_rctrl, key_lalt, key_ralt,
    key_lsuper, key_rsuper, key_menu, key_numlock, key_capslock, key_scrolllock,
    key_f0 = 0x20000,  // F1 is key_f0 + 1, ..., F15 is key_f0 + 15
    key_f1, key_f2, key_f3, key_f4, key_f5, key_f6, key_f7, key_f8, key_f9, key_f10, key_f11, key_f12,
    key_f13, key_f14, key_f15
};

// The codes of the character keys that programs test most (their characters' codes). Enter,
// Backspace, Tab and Escape give these with any modifier. A key pressed with Ctrl (and not Alt)
// gives its own unshifted character: Ctrl+S and Ctrl+Shift+S give 's', Ctrl+Space key_space;
// tell them from S with key_down(key_lctrl) || key_down(key_rctrl).
enum : int { key_backspace = 8, key_tab = 9, key_enter = 13, key_escape = 27, key_space = 32 };

// The mouse buttons of event::button (negated on release).
enum : int { btn_left = 1, btn_middle = 2, btn_right = 3, btn_wheelup = 4, btn_wheeldown = 5 };

// The input stream: keys, mouse, window close and the periodic timer.
class grinput {
public:
    // The one input object.
    static grinput& instance();
    // Waits for the next event; input ends when the window is closed, and from then on every read
    // hands back an empty record (type 0). Releases of character keys give no record. Positions
    // stay inside the open window, also while a button is dragged out of it. SIGINT and SIGTERM
    // close the window too; a program that does not read that close (it hangs, or reads no more)
    // is ended by the signal: by SIGTERM 2 s later, by SIGINT when it comes again (a second Ctrl+C).
    grinput& wait_event(event& ev);
    // Whether a key is held, as of the events read: a letter in either case ('w', 'W'), a digit,
    // key_enter, key_left, key_lctrl ...; none once input has ended or the window lost the focus.
    bool key_down(int keycode) const;
    // Whether a mouse button (btn_left ...) is held, as of the events read.
    bool button_down(int button) const;
    // The UTF-8 text the key press just read typed: "" for any other event, a special or control
    // key or a Ctrl shortcut; unlike key_utf8(ev.keycode), right also for a shared code.
    std::string typed() const;
    // Milliseconds since SDL started (a scripted run: the virtual clock), on the clock of ev.time.
    int time() const;
    // Starts a timer event every ms milliseconds (at most 2,147,483,640, which longer periods become),
    // replacing any running timer; 0 or less stops it.
    // At most one unread tick waits: a program slower than its timer gets the next one when it reads.
    // In a scripted run it ticks on the virtual clock, exactly every ms, and no tick is skipped.
    void timer(int ms);
    // Null once input has ended, so that while (gin >> ev) stops.
    operator const void*() const { return quit ? nullptr : this; }

private:
    grinput() = default;
    bool quit = false;
};

// Reads the next event.
inline grinput& operator>>(grinput& in, event& ev) { return in.wait_event(ev); }

// The input stream.
extern grinput& gin;

// Sound
//
// A sound is read once from a file and converted then to 44,100 Hz 16-bit stereo, which genv
// mixes itself: any number of sounds, and one sound several times, play at once (32 plays at
// most: a new one takes the place of the oldest). The audio device opens at the first play;
// without one the program runs silent and says so once on standard error. A scripted run opens
// no device: GENV_AUDIO=file.wav writes what it played on the virtual clock (docs/scripted-runs.md).

// A sound to play: sound hit; hit.load("hit.wav"); ... hit.play();
class sound {
public:
    // An empty sound: playing it does nothing.
    sound();
    // Shares the other's samples and volume; its plays stay the other's.
    sound(const sound& other);
    // Takes the other's samples and volume; this sound's plays go on with the samples they had.
    sound& operator=(const sound& other);
    // Stops its looped plays; a play that is not looped sounds on to its end.
    ~sound();

    // Reads a WAV file (PCM, 8 or 16 bits, mono or stereo, any rate) or an Ogg Vorbis file (mono or
    // stereo), at most 10 minutes long; false, and the sound is empty, for a missing, unreadable, cut
    // short or corrupt file, another kind of file, or a longer sound. Its plays go on with the old samples.
    bool load(const std::string& file);
    // Plays the sound from its start, beside all that plays already; loop: again and again until stop.
    void play(bool loop = false);
    // Stops every play of this sound.
    void stop();
    // Whether a play of this sound still sounds.
    bool playing() const;
    // The loudness of its plays, those already playing included, in percent: 0 to 100 (outside, the nearer end).
    void set_volume(int percent);
    // Whether the sound holds samples: a load succeeded.
    bool loaded() const { return samples != nullptr; }

private:
    std::shared_ptr<const std::vector<std::int16_t>> samples;  // left, right, left, ... at 44,100 Hz
    unsigned id;
    int volume = 100;
};

// Text encodings. Key codes are Windows-1250 bytes or code points, the built-in
// font takes ISO 8859-2 bytes and a TrueType font UTF-8: these two bridge them.

// The UTF-8 text of a key code, to append a typed character to a string: "" for a
// release, a special key or a control character (Enter, Backspace, Tab, Escape).
// Some codes are shared: a character below U+0100 that Windows-1250 lacks keeps its code
// point, which is that code page's byte of another character (è gives 0xE8, which is č),
// and this gives the Windows-1250 one. The 47 such characters:
// ¡¢£¥ª¯²³¹º¼½¾¿ÀÃÅÆÈÊÌÏÐÑÒÕØÙÛÞàãåæèêìïðñòõøùûþÿ. gin.typed() gives the character typed.
std::string key_utf8(int keycode);
// A UTF-8 text as the built-in font's bytes (ISO 8859-2): '\n' stays, and a character
// without a glyph (a control character, a letter outside ISO 8859-2) or a malformed
// UTF-8 sequence becomes one '?'.
std::string builtin_text(const std::string& utf8);

// The built-in 8 x 17 font: glyph b row r is word b * 17 + r; column k is coverage bits 4k..4k+3.
extern const std::array<std::uint32_t, 256 * 17> charfaces;

}  // namespace genv

#endif
