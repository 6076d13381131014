// Surfaces, copies, BMP files and the page's canvas, for the web build: the
// SDL 1.2 calls genv makes, done on genv's own 0x00RRGGBB pixels, so that a
// picture on the page is the desktop's bit for bit. A frame reaches the page
// with one write per SDL_Flip.
#include "SDL/SDL.h"

#include <emscripten.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string last_error;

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

// Each surface owns its format, as the colour key lives there.
SDL_Surface* make_surface(Uint32 flags, int w, int h, Uint32 amask)
{
    // SDL 1.2's limits: a row's bytes must fit its 16-bit pitch.
    if (w < 0 || h < 0 || w >= 16384 || h >= 65536) {
        last_error = "Width or height is too large";
        return nullptr;
    }
    auto* s = static_cast<SDL_Surface*>(std::calloc(1, sizeof(SDL_Surface)));
    auto* f = static_cast<SDL_PixelFormat*>(std::calloc(1, sizeof(SDL_PixelFormat)));
    void* px = std::calloc(std::size_t(w) * h + 1, 4);
    if (!s || !f || !px) {
        std::free(s);
        std::free(f);
        std::free(px);
        last_error = "Out of memory";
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

std::uint32_t* row(SDL_Surface* s, int y) { return static_cast<std::uint32_t*>(s->pixels) + std::size_t(y) * s->w; }

SDL_Surface* screen = nullptr;
std::vector<std::uint32_t> rgba;  // the frame in the page's byte order, reused from frame to frame
std::string caption;

}  // namespace

struct SDL_RWops {
    unsigned char* mem;
    int size;
    int pos;
    std::FILE* file;
    bool autoclose;
};

extern "C" {

char* SDL_GetError(void) { return last_error.data(); }

SDL_Surface* SDL_CreateRGBSurface(Uint32 flags, int width, int height, int, Uint32, Uint32, Uint32, Uint32 Amask)
{
    return make_surface(flags, width, height, Amask);
}

void SDL_FreeSurface(SDL_Surface* s)
{
    if (!s || s == screen) return;  // the window's surface is the page's, released by SDL_Quit
    std::free(s->pixels);
    std::free(s->format);
    std::free(s);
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
    for (int y = y0; y < y1; ++y) std::fill(row(dst, y) + x0, row(dst, y) + x1, color);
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
            const std::uint32_t* s = row(src, sy + y) + sx;
            std::uint32_t* d = row(dst, dy + y) + dx;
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
            const std::uint32_t* s = row(src, sy + y) + sx;
            std::uint32_t* d = row(dst, dy + y) + dx;
            for (int x = 0; x < w; ++x)
                if (s[x] != key) d[x] = s[x];
        }
    } else if (src == dst && dy > sy) {
        // Overlapping copy within one surface: rows from the bottom up.
        for (int y = h - 1; y >= 0; --y) std::memmove(row(dst, dy + y) + dx, row(src, sy + y) + sx, std::size_t(w) * 4);
    } else {
        for (int y = 0; y < h; ++y) std::memmove(row(dst, dy + y) + dx, row(src, sy + y) + sx, std::size_t(w) * 4);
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
    SDL_Surface* s = make_surface(flags, src->w, src->h, 0);
    if (!s) return nullptr;
    std::memcpy(s->pixels, src->pixels, std::size_t(src->w) * src->h * 4);
    if ((flags & SDL_SRCCOLORKEY) && (src->flags & SDL_SRCCOLORKEY)) SDL_SetColorKey(s, SDL_SRCCOLORKEY, src->format->colorkey);
    return s;
}

SDL_RWops* SDL_RWFromMem(void* mem, int size)
{
    if (!mem || size < 0) return nullptr;
    return new SDL_RWops{static_cast<unsigned char*>(mem), size, 0, nullptr, false};
}

SDL_RWops* SDL_RWFromFile(const char* file, const char* mode)
{
    std::FILE* f = std::fopen(file, mode);
    if (!f) {
        last_error = std::string("Couldn't open ") + file;
        return nullptr;
    }
    return new SDL_RWops{nullptr, 0, 0, f, true};
}

SDL_RWops* SDL_RWFromFP(std::FILE* fp, int autoclose)
{
    if (!fp) return nullptr;
    return new SDL_RWops{nullptr, 0, 0, fp, autoclose != 0};
}

// The open file under a stream, for the font reader; null for a stream in memory.
std::FILE* genv_web_rw_file(SDL_RWops* rw) { return rw ? rw->file : nullptr; }

int SDL_RWtell(SDL_RWops* rw) { return rw->file ? int(std::ftell(rw->file)) : rw->pos; }

int SDL_RWseek(SDL_RWops* rw, int offset, int whence)
{
    if (rw->file) {
        const int from = whence == RW_SEEK_SET ? SEEK_SET : whence == RW_SEEK_CUR ? SEEK_CUR : SEEK_END;
        return std::fseek(rw->file, offset, from) == 0 ? int(std::ftell(rw->file)) : -1;
    }
    const long long to = (whence == RW_SEEK_SET ? 0LL : whence == RW_SEEK_CUR ? rw->pos : rw->size) + offset;
    if (to < 0 || to > rw->size) return -1;
    rw->pos = int(to);
    return rw->pos;
}

int SDL_RWread(SDL_RWops* rw, void* ptr, int size, int maxnum)
{
    if (size <= 0 || maxnum <= 0) return 0;
    if (rw->file) return int(std::fread(ptr, std::size_t(size), std::size_t(maxnum), rw->file));
    const int n = std::min(maxnum, (rw->size - rw->pos) / size);
    std::memcpy(ptr, rw->mem + rw->pos, std::size_t(n) * std::size_t(size));
    rw->pos += n * size;
    return n;
}

int SDL_RWclose(SDL_RWops* rw)
{
    const int r = rw->file && rw->autoclose && std::fclose(rw->file) != 0 ? -1 : 0;
    delete rw;
    return r;
}

}  // extern "C"

namespace {

bool put(SDL_RWops* rw, const void* bytes, int n)
{
    if (rw->file) return std::fwrite(bytes, 1, std::size_t(n), rw->file) == std::size_t(n);
    if (n > rw->size - rw->pos) return false;
    std::memcpy(rw->mem + rw->pos, bytes, std::size_t(n));
    rw->pos += n;
    return true;
}

bool get(SDL_RWops* rw, void* bytes, int n) { return SDL_RWread(rw, bytes, 1, n) == n; }

void le(unsigned char* at, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) at[i] = (unsigned char)(v >> (8 * i));
}

std::uint32_t from_le(const unsigned char* at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | at[i];
    return v;
}

}  // namespace

extern "C" {

// The layout SDL 1.2 writes for a surface without a palette: 24 bits a pixel
// (blue, green, red), rows bottom-up, each padded to four bytes.
int SDL_SaveBMP_RW(SDL_Surface* s, SDL_RWops* dst, int freedst)
{
    if (!dst) return -1;
    bool ok = s != nullptr;
    if (ok) {
        const int line = s->w * 3, pad = (4 - line % 4) % 4, pitch = line + pad;
        unsigned char head[54] = {'B', 'M'};
        le(head + 2, std::uint32_t(54 + pitch * s->h), 4);
        le(head + 10, 54, 4);
        le(head + 14, 40, 4);
        le(head + 18, std::uint32_t(s->w), 4);
        le(head + 22, std::uint32_t(s->h), 4);
        le(head + 26, 1, 2);
        le(head + 28, 24, 2);
        le(head + 34, std::uint32_t(pitch * s->h), 4);
        ok = put(dst, head, 54);
        std::vector<unsigned char> bytes(std::size_t(pitch), 0);
        for (int y = s->h - 1; ok && y >= 0; --y) {
            const std::uint32_t* p = row(s, y);
            for (int x = 0; x < s->w; ++x) {
                bytes[3 * x] = (unsigned char)p[x];
                bytes[3 * x + 1] = (unsigned char)(p[x] >> 8);
                bytes[3 * x + 2] = (unsigned char)(p[x] >> 16);
            }
            ok = put(dst, bytes.data(), pitch);
        }
    }
    if (freedst) ok = SDL_RWclose(dst) == 0 && ok;
    return ok ? 0 : -1;
}

// Reads uncompressed 24- and 32-bit BMP files, either row order.
SDL_Surface* SDL_LoadBMP_RW(SDL_RWops* src, int freesrc)
{
    if (!src) return nullptr;
    SDL_Surface* s = nullptr;
    unsigned char head[54];
    if (get(src, head, 54) && head[0] == 'B' && head[1] == 'M' && from_le(head + 30, 4) == 0) {
        const int bpp = int(from_le(head + 28, 2)), w = int(from_le(head + 18, 4));
        int h = int(from_le(head + 22, 4));
        const bool top_down = h < 0;
        h = top_down ? -h : h;
        const int offset = int(from_le(head + 10, 4));
        std::vector<unsigned char> skip(offset > 54 ? std::size_t(offset - 54) : 0);
        if ((bpp == 24 || bpp == 32) && w > 0 && h > 0 && get(src, skip.data(), int(skip.size()))) {
            s = make_surface(0, w, h, 0);
            const int line = w * bpp / 8, pitch = line + (4 - line % 4) % 4;
            std::vector<unsigned char> bytes(static_cast<std::size_t>(pitch), 0);
            for (int i = 0; s && i < h; ++i) {
                if (!get(src, bytes.data(), pitch)) {
                    SDL_FreeSurface(s);
                    s = nullptr;
                    break;
                }
                std::uint32_t* p = row(s, top_down ? i : h - 1 - i);
                for (int x = 0; x < w; ++x) p[x] = from_le(&bytes[std::size_t(x) * (bpp / 8)], 3);
            }
        }
    }
    if (!s) last_error = "Unsupported or damaged BMP file";
    if (freesrc) SDL_RWclose(src);
    return s;
}

}  // extern "C"

// The page's canvas: sized once per mode, written once per frame.
EM_JS(void, genv_page_size, (int w, int h), {
    const c = Module['canvas'];
    if (c) { c.width = w; c.height = h; }
});

EM_JS(void, genv_page_show, (const void* rgba, int w, int h), {
    const c = Module['canvas'];
    if (!c || !w || !h) return;
    const ctx = c.getContext('2d');
    ctx.putImageData(new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, w * h * 4), w, h), 0, 0);
});

EM_JS(void, genv_page_title, (const char* title), {
    if (typeof document !== 'undefined') document.title = UTF8ToString(title);
});

extern "C" {

SDL_Surface* SDL_SetVideoMode(int width, int height, int, Uint32 flags)
{
    if (screen && (screen->w != width || screen->h != height)) {
        SDL_Surface* old = screen;
        screen = nullptr;
        SDL_FreeSurface(old);
    }
    if (!screen) screen = make_surface(SDL_HWSURFACE, width, height, 0);
    if (!screen) return nullptr;
    screen->flags = SDL_HWSURFACE | (flags & (SDL_DOUBLEBUF | SDL_FULLSCREEN));
    rgba.assign(std::size_t(width) * height, 0);
    genv_page_size(width, height);
    return screen;
}

SDL_Surface* SDL_GetVideoSurface(void) { return screen; }

// 0x00RRGGBB words become the page's R, G, B, A bytes in one pass, then one write.
int SDL_Flip(SDL_Surface* s)
{
    if (!s || s != screen) return -1;
    const std::uint32_t* p = static_cast<const std::uint32_t*>(s->pixels);
    const std::size_t n = std::size_t(s->w) * s->h;
    std::uint32_t* out = rgba.data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t v = p[i];
        out[i] = 0xFF000000u | (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
    }
    genv_page_show(out, s->w, s->h);
    return 0;
}

void SDL_WM_SetCaption(const char* title, const char*)
{
    caption = title ? title : "";
    genv_page_title(caption.c_str());
}

void SDL_WM_GetCaption(char** title, char** icon)
{
    if (title) *title = caption.empty() ? nullptr : caption.data();
    if (icon) *icon = nullptr;
}

}  // extern "C"

// Called by SDL_Quit: the window's surface goes with it.
void genv_web_close_video()
{
    if (!screen) return;
    SDL_Surface* old = screen;
    screen = nullptr;
    SDL_FreeSurface(old);
    caption.clear();
}
