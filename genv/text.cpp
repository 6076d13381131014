// Text: a loaded TrueType font through SDL_ttf, or the built-in 8 x 17 font.
#include "graphics.hpp"
#include "files.hpp"
#include "pixel_access.hpp"

#include <SDL/SDL_ttf.h>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <pthread.h>

namespace genv {

namespace {

constexpr int cell_width = 8;
constexpr int line_step = 17;
constexpr int ascent = 13;   // glyph rows above the pen's row
constexpr int descent = 4;   // the pen's row and the rows below it

// SDL_ttf copies a text onto the stack as UTF-16, two bytes for each byte up to
// the first zero, before it measures or renders it: a text longer than the
// stack left can hold would crash it. Room is kept for its own frames besides.
// Up to 64 KiB of text is taken without asking, which spares everyday texts
// the look-up (on the main thread it reads /proc/self/maps).
bool fits_sdl_ttf(const std::string& text)
{
    if (text.size() <= (std::size_t(64) << 10)) return true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void* low = nullptr;
    std::size_t size = 0;
    const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
    pthread_attr_destroy(&attr);
    if (!known) return false;
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const auto bottom = reinterpret_cast<std::uintptr_t>(low);
    const std::size_t left = here > bottom ? here - bottom : 0;
    const std::size_t need = 2 * (std::strlen(text.c_str()) + 1) + (std::size_t(256) << 10);
    return need < left;
}

}  // namespace

void canvas::draw_text(const std::string& text)
{
    if (!drawable() || text.empty()) return;

    if (font) {
        SDL_Color c;
        c.r = Uint8(draw_color >> 16);
        c.g = Uint8(draw_color >> 8);
        c.b = Uint8(draw_color);
        c.unused = 0;
        if (!fits_sdl_ttf(text)) return;  // a text SDL_ttf cannot take draws nothing, as one it gives no image for
        SDL_Surface* image = antialias ? TTF_RenderUTF8_Blended(font, text.c_str(), c)
                                       : TTF_RenderUTF8_Solid(font, text.c_str(), c);
        // No image (SDL_ttf could not render the text): nothing is written and the pen stays.
        if (!image) return;
        SDL_Rect to;
        to.x = Sint16(pen_x);
        to.y = Sint16(pen_y);
        SDL_UpperBlit(image, nullptr, surface, &to);
        pen_x = int(std::min<long long>((long long)pen_x + image->w, surface->w - 1));
        SDL_FreeSurface(image);
        return;
    }

    const int w = surface->w, h = surface->h;
    // The whole text is refused when its first line does not fit; no glyph row touches the last pixel row.
    if (pen_y < ascent || pen_y + descent >= h) return;
    pixel_access px(surface);
    if (!px) return;
    const std::uint32_t c = draw_color;
    const int line_start = pen_x;
    for (unsigned char b : text) {
        if (b == '\n') {
            const int ny = pen_y + line_step;
            if (ny >= h) return;  // no room for another line: the pen stays where this one ended
            pen_x = line_start;
            pen_y = ny;
            if (pen_y + descent >= h) return;
            continue;
        }
        const std::uint32_t* rows = &charfaces[b * line_step];
        const int top = pen_y - ascent;
        for (int k = 0; k < cell_width; ++k) {
            const int shift = 4 * k;
            for (int r = 0; r < line_step; ++r) {
                const std::uint32_t a = (rows[r] >> shift) & 0xF;
                if (a) {
                    std::uint32_t& p = px.at(pen_x, top + r);
                    p = blend(p, c, a);
                }
            }
            if (pen_x >= w - 1) return;  // the right edge ends the whole text
            ++pen_x;
        }
    }
}

bool canvas::load_font(const std::string& file, int size, bool aa)
{
    groutput::instance();  // SDL_ttf must be running before a font opens
    if (size < 0) size = 16;
    if (font) {
        TTF_CloseFont(font);
        font = nullptr;
    }
    // Opened here rather than by SDL_ttf, so that only a regular file is read, and the one checked.
    SDL_RWops* in = read_regular_file(file);
    if (!in) return false;
    TTF_Font* opened = TTF_OpenFontRW(in, 1, size);
    if (!opened) return false;
    // Keeping the name is the one allocation here: short of memory, the font is given up instead.
    try {
        font_file = file;
    } catch (const std::bad_alloc&) {
        TTF_CloseFont(opened);
        return false;
    }
    font = opened;
    font_size = size;
    antialias = aa;
    return true;
}

int canvas::twidth(const std::string& text) const
{
    if (font) {
        int w = 0, h = 0;
        // A text SDL_ttf cannot take or cannot measure measures 0.
        if (!fits_sdl_ttf(text) || TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0) return 0;
        return w;
    }
    std::size_t longest = 0, line = 0;
    for (char b : text) {
        if (b == '\n') {
            line = 0;
        } else if (++line > longest) {
            longest = line;
        }
    }
    // Past 2^28 bytes a line is wider than an int can say.
    return int(std::min<std::size_t>(longest * cell_width, INT_MAX));
}

int canvas::cascent() const { return font ? TTF_FontAscent(font) : ascent; }

int canvas::cdescent() const { return font ? -TTF_FontDescent(font) : descent; }

}  // namespace genv
