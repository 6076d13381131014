// TrueType text for the platforms without SDL_ttf: fonts read from files (on
// the web, files bundled with the page), drawn by stb_truetype into surfaces
// that carry coverage as alpha. The pixels differ a little from FreeType's;
// every other picture is the same.
#include "SDL/SDL_ttf.h"
#include "soft.hpp"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

struct _TTF_Font {
    std::vector<unsigned char> data;
    stbtt_fontinfo info;
    float scale;
    int ascent;   // pixels above the baseline, rounded up as SDL_ttf does
    int descent;  // negative: pixels below it
};

namespace {

// The next code point of UTF-8 text; a byte that starts no valid sequence stands for itself.
unsigned next_code(const unsigned char*& p)
{
    const unsigned b = *p++;
    int more = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    unsigned c = more == 3 ? b & 7 : more == 2 ? b & 15 : more == 1 ? b & 31 : b;
    for (const unsigned char* q = p; more > 0; --more, ++q) {
        if ((*q & 0xC0) != 0x80) return b;
        c = c << 6 | (*q & 0x3F);
        p = q + 1;
    }
    return c;
}

struct placed {
    int glyph;
    int x;  // pen position in pixels
};

// Lays the text out on one line; the width is where the pen ends.
int layout(const TTF_Font* f, const char* text, std::vector<placed>* out)
{
    float pen = 0;
    int prev = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        const int g = stbtt_FindGlyphIndex(&f->info, int(next_code(p)));
        if (prev) pen += f->scale * stbtt_GetGlyphKernAdvance(&f->info, prev, g);
        int advance = 0, lsb = 0;
        stbtt_GetGlyphHMetrics(&f->info, g, &advance, &lsb);
        if (out) out->push_back({g, int(std::lround(pen))});
        pen += f->scale * advance;
        prev = g;
    }
    return int(std::ceil(pen));
}

SDL_Surface* draw(TTF_Font* f, const char* text, SDL_Color fg, bool solid, std::vector<unsigned char>& cover)
{
    if (!f || !text) return nullptr;
    std::vector<placed> glyphs;
    const int w = layout(f, text, &glyphs), h = f->ascent - f->descent + 1;
    if (w <= 0) return nullptr;  // SDL_ttf makes no image of a text without width
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SRCALPHA, w, h, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
    if (!s) return nullptr;
    const Uint32 rgb = Uint32(fg.r) << 16 | Uint32(fg.g) << 8 | fg.b;
    auto* px = static_cast<Uint32*>(s->pixels);
    for (const placed& g : glyphs) {
        int x0, y0, x1, y1;
        stbtt_GetGlyphBitmapBox(&f->info, g.glyph, f->scale, f->scale, &x0, &y0, &x1, &y1);
        const int gw = x1 - x0, gh = y1 - y0;
        if (gw <= 0 || gh <= 0) continue;
        try {
            cover.assign(std::size_t(gw) * gh, 0);
        } catch (const std::bad_alloc&) {
            SDL_FreeSurface(s);
            return nullptr;
        }
        stbtt_MakeGlyphBitmap(&f->info, cover.data(), gw, gh, gw, f->scale, f->scale, g.glyph);
        for (int y = 0; y < gh; ++y) {
            const int ty = f->ascent + y0 + y;
            if (ty < 0 || ty >= h) continue;
            for (int x = 0; x < gw; ++x) {
                const int tx = g.x + x0 + x;
                if (tx < 0 || tx >= w) continue;
                unsigned a = cover[std::size_t(y) * gw + x];
                if (solid) a = a >= 128 ? 255 : 0;
                Uint32& p = px[std::size_t(ty) * w + tx];
                const unsigned have = p >> 24;
                if (a > have) p = Uint32(a) << 24 | rgb;
            }
        }
    }
    return s;
}

// SDL_ttf is C: a failure, short memory included, is a null image, never an exception.
SDL_Surface* render(TTF_Font* f, const char* text, SDL_Color fg, bool solid)
{
    try {
        std::vector<unsigned char> cover;
        return draw(f, text, fg, solid, cover);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

extern "C" {

// Starts are counted, as SDL_ttf counts them, though there is nothing to start.
static int ttf_starts = 0;

int TTF_Init(void)
{
    ++ttf_starts;
    return 0;
}

void TTF_Quit(void)
{
    if (ttf_starts > 0) --ttf_starts;
}

int TTF_WasInit(void) { return ttf_starts; }

TTF_Font* TTF_OpenFontRW(SDL_RWops* src, int freesrc, int ptsize)
{
    std::FILE* in = soft_rw_file(src);
    if (!in || ptsize <= 0) {
        if (src && freesrc) SDL_RWclose(src);
        return nullptr;
    }
    auto* f = new (std::nothrow) _TTF_Font;
    bool read = f != nullptr;
    unsigned char chunk[65536];
    try {
        for (std::size_t n; read && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
            f->data.insert(f->data.end(), chunk, chunk + n);
    } catch (const std::bad_alloc&) {
        read = false;  // short of memory: no font, as SDL_ttf gives none
    }
    if (freesrc) SDL_RWclose(src);
    if (!read) {
        delete f;
        return nullptr;
    }
    const int offset = f->data.empty() ? -1 : stbtt_GetFontOffsetForIndex(f->data.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&f->info, f->data.data(), offset)) {
        delete f;
        return nullptr;
    }
    // SDL_ttf sizes at 72 dots an inch: the em square is ptsize pixels.
    f->scale = stbtt_ScaleForMappingEmToPixels(&f->info, float(ptsize));
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&f->info, &ascent, &descent, &gap);
    f->ascent = int(std::ceil(ascent * f->scale));
    f->descent = int(std::ceil(descent * f->scale));
    return f;
}

TTF_Font* TTF_OpenFont(const char* file, int ptsize)
{
    if (!file) return nullptr;
    return TTF_OpenFontRW(SDL_RWFromFile(file, "rb"), 1, ptsize);
}

void TTF_CloseFont(TTF_Font* font) { delete font; }

int TTF_FontAscent(const TTF_Font* font) { return font->ascent; }

int TTF_FontDescent(const TTF_Font* font) { return font->descent; }

int TTF_SizeUTF8(TTF_Font* font, const char* text, int* w, int* h)
{
    if (!font || !text) return -1;
    if (w) *w = layout(font, text, nullptr);
    if (h) *h = font->ascent - font->descent + 1;
    return 0;
}

SDL_Surface* TTF_RenderUTF8_Solid(TTF_Font* font, const char* text, SDL_Color fg) { return render(font, text, fg, true); }

SDL_Surface* TTF_RenderUTF8_Blended(TTF_Font* font, const char* text, SDL_Color fg)
{
    return render(font, text, fg, false);
}

}  // extern "C"
