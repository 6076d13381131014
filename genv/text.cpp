// Text: a loaded TrueType font through SDL_ttf, or the built-in 8 x 17 font.
#include "graphics.hpp"
#include "files.hpp"
#include "fonts.hpp"
#include "keys.hpp"
#include "pixel_access.hpp"

#include <SDL/SDL_ttf.h>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace genv {

namespace {

constexpr int cell_width = 8;
constexpr int line_step = 17;
constexpr int ascent = 13;   // glyph rows above the pen's row
constexpr int descent = 4;   // the pen's row and the rows below it

// How much stack SDL_ttf uses besides its copy of the text: about 19 KiB
// measured to draw and measure short texts, held here with room to spare.
constexpr std::size_t sdl_ttf_frames = std::size_t(64) << 10;

// The lowest address of this thread's stack, looked up once: on the main thread
// the look-up reads /proc/self/maps (some 300 microseconds), and a thread's
// stack does not move. 0 when it cannot be known.
std::uintptr_t stack_low_end()
{
    thread_local std::uintptr_t low = 1;
    if (low == 1) {
        low = 0;
#ifdef _WIN32
        // The limit of what the stack may grow to, not what is committed so far.
        ULONG_PTR lowest = 0, highest = 0;
        GetCurrentThreadStackLimits(&lowest, &highest);
        low = lowest;
#else
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = reinterpret_cast<std::uintptr_t>(addr);
            pthread_attr_destroy(&attr);
        }
#endif
    }
    return low;
}

// SDL_ttf copies a text onto the stack as UTF-16, two bytes for each byte up to
// the first zero, before it measures or renders it: a text longer than the
// stack left to this thread can hold would crash it, at any length, as threads
// may have small stacks (a 60 KiB text on a 128 KiB stack did).
bool fits_sdl_ttf(std::size_t length)
{
    const std::uintptr_t low = stack_low_end();
    if (low == 0) return false;
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::size_t left = here > low ? here - low : 0;
    return 2 * (length + 1) + sdl_ttf_frames < left;
}

// The length of the well-formed UTF-8 character at s (n bytes left), or 0 with
// `bad` set to the number of bytes that start one but do not complete it (at least 1).
std::size_t well_formed(const unsigned char* s, std::size_t n, std::size_t& bad)
{
    const unsigned char b = s[0];
    if (b < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte: no overlong forms, no surrogates
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k < len && k < n; ++k) {
        const unsigned char c = s[k];
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
    }
    if (k == len) return len;
    bad = k;
    return 0;
}

// The text as SDL_ttf 2.0 can take it. It reads as many bytes as a lead byte
// announces, past the end of a text cut in the middle of a character, and holds
// characters in 16 bits. So each ill-formed sequence, and each character past
// U+FFFF (four bytes), becomes U+FFFD in `repaired`; a well-formed text is
// handed over as it is, without a copy.
const char* for_sdl_ttf(const std::string& text, std::string& repaired)
{
    const char* t = text.c_str();
    const auto* s = reinterpret_cast<const unsigned char*>(t);
    const std::size_t n = std::strlen(t);  // SDL_ttf reads up to the first zero byte
    std::size_t i = 0, bad = 0, len = 0;
    while (i < n && (len = well_formed(s + i, n - i, bad)) != 0 && len != 4) i += len;
    if (i == n) return t;
    repaired.assign(t, i);
    while (i < n) {
        len = well_formed(s + i, n - i, bad);
        if (len == 0 || len == 4) {
            repaired += "\xEF\xBF\xBD";
            i += len ? len : bad;
        } else {
            repaired.append(t + i, len);
            i += len;
        }
    }
    return repaired.c_str();
}

// The code points of ISO 8859-2 bytes 0xA0-0xFF, the built-in font's upper half.
constexpr std::uint16_t latin2[96] = {
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7,
    0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD, 0x017D, 0x017B,
    0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7,
    0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// The built-in font's byte for a code point, '?' where it has no glyph.
char builtin_byte(std::uint32_t c)
{
    if (c == '\n' || (c >= 0x20 && c < 0x7F)) return char(c);
    for (int i = 0; i < 96; ++i)
        if (latin2[i] == c) return char(0xA0 + i);
    return '?';
}

}  // namespace

std::string builtin_text(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const unsigned c = next_utf8(utf8, i);
        // One '?' for the lead byte of an ill-formed sequence and the continuation bytes that fit it.
        out += c == not_utf8 ? '?' : builtin_byte(c);
    }
    return out;
}

unsigned next_utf8(const std::string& text, std::size_t& i)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + i;
    std::size_t bad = 0;
    const std::size_t len = well_formed(s, text.size() - i, bad);
    if (len == 0) {
        i += bad;
        return not_utf8;
    }
    unsigned c = len == 1 ? s[0] : s[0] & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = c << 6 | (s[k] & 0x3F);
    i += len;
    return c;
}

TTF_Font* open_font(const std::string& file, int size)
{
    // SDL_ttf hands FreeType the size times 64 in an int: a larger size wrapped
    // round to another one (67,108,880 opened at 16 points).
    if (size > INT_MAX / 64) return nullptr;
    // Opened here rather than by SDL_ttf, so that only a regular file is read, and the one checked.
    SDL_RWops* in = read_regular_file(file);
    if (!in) return nullptr;
    if (TTF_Init() < 0) {
        SDL_RWclose(in);
        return nullptr;
    }
    TTF_Font* font = TTF_OpenFontRW(in, 1, size);
    if (!font) TTF_Quit();
    return font;
}

void close_font(TTF_Font* font)
{
    TTF_CloseFont(font);
    TTF_Quit();
}

void canvas::draw_text(const std::string& text)
{
    if (!drawable() || text.empty()) return;

    if (font) {
        SDL_Color c;
        c.r = Uint8(draw_color >> 16);
        c.g = Uint8(draw_color >> 8);
        c.b = Uint8(draw_color);
        c.unused = 0;
        std::string repaired;
        const char* utf8 = for_sdl_ttf(text, repaired);
        // A text too long for the stack draws nothing, as one SDL_ttf gives no image for.
        if (!fits_sdl_ttf(std::strlen(utf8))) return;
        SDL_Surface* image = antialias ? TTF_RenderUTF8_Blended(font, utf8, c) : TTF_RenderUTF8_Solid(font, utf8, c);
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
        close_font(font);
        font = nullptr;
    }
    // Opened from a checked stream rather than by name, see open_font.
    font = open_font(file, size);
    if (!font) return false;
    // Keeping the name is the one allocation here: short of memory, the font is given up instead.
    try {
        font_file = file;
    } catch (const std::bad_alloc&) {
        close_font(font);
        font = nullptr;
        return false;
    }
    font_size = size;
    antialias = aa;
    return true;
}

int canvas::twidth(const std::string& text) const
{
    if (font) {
        int w = 0, h = 0;
        std::string repaired;
        const char* utf8 = for_sdl_ttf(text, repaired);
        // A text too long for the stack, or one SDL_ttf cannot measure, measures 0.
        if (!fits_sdl_ttf(std::strlen(utf8)) || TTF_SizeUTF8(font, utf8, &w, &h) != 0) return 0;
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
