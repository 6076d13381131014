// Surfaces and copies for the platforms without SDL (the web, Windows): the
// SDL 1.2 calls genv makes, done on genv's own 0x00RRGGBB pixels, so that a
// picture is the desktop's bit for bit.
#include "soft.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char last_error[256];  // kept without allocating, as a failure can be one of memory

SDL_PixelFormat rgb_format()
{
    SDL_PixelFormat f{};
    f.BitsPerPixel = 32;
    f.BytesPerPixel = 4;
    f.Rshift = 16;
    f.Gshift = 8;
    f.Rmask = 0xFF0000;
    f.Gmask = 0x00FF00;
    f.Bmask = 0x0000FF;
    f.Aloss = 8;
    f.alpha = 255;
    return f;
}

}  // namespace

void soft_error(const char* what) { std::snprintf(last_error, sizeof last_error, "%s", what); }

// Each surface owns its format, as the colour key lives there.
SDL_Surface* soft_make_surface(Uint32 flags, int w, int h, Uint32 amask)
{
    // SDL 1.2's limits: a row's bytes must fit its 16-bit pitch.
    if (w < 0 || h < 0 || w >= 16384 || h >= 65536) {
        soft_error("Width or height is too large");
        return nullptr;
    }
    auto* s = static_cast<SDL_Surface*>(std::calloc(1, sizeof(SDL_Surface)));
    auto* f = static_cast<SDL_PixelFormat*>(std::calloc(1, sizeof(SDL_PixelFormat)));
    void* px = std::calloc(std::size_t(w) * h + 1, 4);
    if (!s || !f || !px) {
        std::free(s);
        std::free(f);
        std::free(px);
        soft_error("Out of memory");
        return nullptr;
    }
    *f = rgb_format();
    if (amask) {
        f->Amask = amask;
        f->Ashift = 24;
        f->Aloss = 0;
    }
    s->flags = flags & (SDL_HWSURFACE | SDL_SRCALPHA);
    s->format = f;
    s->w = w;
    s->h = h;
    s->pitch = Uint16(w * 4);
    s->pixels = px;
    s->clip_rect = {0, 0, Uint16(w), Uint16(h)};
    s->refcount = 1;
    return s;
}

void soft_free_surface(SDL_Surface* s)
{
    if (!s) return;
    std::free(s->pixels);
    std::free(s->format);
    std::free(s);
}

extern "C" {

char* SDL_GetError(void) { return last_error; }

// These surfaces behave as the compatibility layer on SDL2 does (1.2.50 and
// later): no run-length encoding, and a warp reads its coordinates unsigned.
const SDL_version* SDL_Linked_Version(void)
{
    static const SDL_version v = {1, 2, 68};
    return &v;
}

// The C library's own: POSIX keeps the text itself, Windows copies it.
int SDL_putenv(const char* variable)
{
#ifdef _WIN32
    return _putenv(variable);
#else
    return putenv(const_cast<char*>(variable));
#endif
}

SDL_Surface* SDL_CreateRGBSurface(Uint32 flags, int width, int height, int, Uint32, Uint32, Uint32, Uint32 Amask)
{
    return soft_make_surface(flags, width, height, Amask);
}

void SDL_FreeSurface(SDL_Surface* s)
{
    // The window's surface is the platform's, released by SDL_Quit.
    if (s != SDL_GetVideoSurface()) soft_free_surface(s);
}

int SDL_LockSurface(SDL_Surface*) { return 0; }

void SDL_UnlockSurface(SDL_Surface*) {}

Uint32 SDL_MapRGB(const SDL_PixelFormat*, Uint8 r, Uint8 g, Uint8 b) { return Uint32(r) << 16 | Uint32(g) << 8 | b; }

int SDL_FillRect(SDL_Surface* dst, SDL_Rect* r, Uint32 color)
{
    if (!dst) return -1;
    int x0 = 0, y0 = 0, x1 = dst->w, y1 = dst->h;
    if (r) {
        x0 = std::max(0, int(r->x));
        y0 = std::max(0, int(r->y));
        x1 = std::min(dst->w, r->x + int(r->w));
        y1 = std::min(dst->h, r->y + int(r->h));
        if (x1 < x0) x1 = x0;
        if (y1 < y0) y1 = y0;
        *r = {Sint16(x0), Sint16(y0), Uint16(x1 - x0), Uint16(y1 - y0)};
    }
    for (int y = y0; y < y1; ++y) std::fill(soft_row(dst, y) + x0, soft_row(dst, y) + x1, color);
    return 0;
}

// As SDL 1.2: the source rectangle is cut to the source, the target to the
// target, and the target rectangle reports what was written.
int SDL_UpperBlit(SDL_Surface* src, SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect)
{
    if (!src || !dst) return -1;
    int sx = 0, sy = 0, w = src->w, h = src->h;
    if (srcrect) {
        sx = srcrect->x;
        sy = srcrect->y;
        w = srcrect->w;
        h = srcrect->h;
    }
    int dx = dstrect ? dstrect->x : 0, dy = dstrect ? dstrect->y : 0;
    if (sx < 0) { w += sx; dx -= sx; sx = 0; }
    if (sy < 0) { h += sy; dy -= sy; sy = 0; }
    w = std::min(w, src->w - sx);
    h = std::min(h, src->h - sy);
    if (dx < 0) { w += dx; sx -= dx; dx = 0; }
    if (dy < 0) { h += dy; sy -= dy; dy = 0; }
    w = std::min(w, dst->w - dx);
    h = std::min(h, dst->h - dy);
    if (w <= 0 || h <= 0) {
        if (dstrect) dstrect->w = dstrect->h = 0;
        return 0;
    }
    if (dstrect) *dstrect = {Sint16(dx), Sint16(dy), Uint16(w), Uint16(h)};

    if (src->flags & SDL_SRCALPHA) {
        // An image of text: coverage in the top byte, mixed over the target.
        for (int y = 0; y < h; ++y) {
            const std::uint32_t* s = soft_row(src, sy + y) + sx;
            std::uint32_t* d = soft_row(dst, dy + y) + dx;
            for (int x = 0; x < w; ++x) {
                const std::uint32_t a = s[x] >> 24;
                if (a == 0) continue;
                std::uint32_t out = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    const std::uint32_t sb = (s[x] >> shift) & 0xFF, db = (d[x] >> shift) & 0xFF;
                    out |= ((sb * a + db * (255 - a)) / 255) << shift;
                }
                d[x] = out;
            }
        }
    } else if (src->flags & SDL_SRCCOLORKEY) {
        const std::uint32_t key = src->format->colorkey;
        for (int y = 0; y < h; ++y) {
            const std::uint32_t* s = soft_row(src, sy + y) + sx;
            std::uint32_t* d = soft_row(dst, dy + y) + dx;
            for (int x = 0; x < w; ++x)
                if (s[x] != key) d[x] = s[x];
        }
    } else if (src == dst && dy > sy) {
        // Overlapping copy within one surface: rows from the bottom up.
        for (int y = h - 1; y >= 0; --y) std::memmove(soft_row(dst, dy + y) + dx, soft_row(src, sy + y) + sx, std::size_t(w) * 4);
    } else {
        for (int y = 0; y < h; ++y) std::memmove(soft_row(dst, dy + y) + dx, soft_row(src, sy + y) + sx, std::size_t(w) * 4);
    }
    return 0;
}

int SDL_SetColorKey(SDL_Surface* s, Uint32 flag, Uint32 key)
{
    if (!s) return -1;
    if (flag & SDL_SRCCOLORKEY) {
        s->flags |= SDL_SRCCOLORKEY;
        s->format->colorkey = key;
    } else {
        s->flags &= ~Uint32(SDL_SRCCOLORKEY);
        s->format->colorkey = 0;
    }
    return 0;
}

SDL_Surface* SDL_ConvertSurface(SDL_Surface* src, SDL_PixelFormat*, Uint32 flags)
{
    if (!src) return nullptr;
    SDL_Surface* s = soft_make_surface(flags, src->w, src->h, 0);
    if (!s) return nullptr;
    std::memcpy(s->pixels, src->pixels, std::size_t(src->w) * src->h * 4);
    if ((flags & SDL_SRCCOLORKEY) && (src->flags & SDL_SRCCOLORKEY)) SDL_SetColorKey(s, SDL_SRCCOLORKEY, src->format->colorkey);
    return s;
}

}  // extern "C"
