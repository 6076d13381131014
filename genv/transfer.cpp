// Image transfer: copies between canvases, and BMP and PNG files.
#include "graphics.hpp"
#include "files.hpp"
#include "pixel_access.hpp"

#include <SDL/SDL.h>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <new>
#include <vector>

// stb's PNG writer, plain C in one header like the picture decoder; it writes
// through a callback, so the file stays the replacement's own.
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace genv {

namespace {

// One axis of a copy: from the source's position, to the target's, size pixels.
struct span {
    long long from, to, size;

    // Keeps what lies on the source (0 to source_size) and in the target's clip
    // (clip_start, clip_size long), moving both ends alike; false when nothing is left.
    bool cut(int source_size, int clip_start, int clip_size)
    {
        if (from < 0) {
            size += from;
            to -= from;
            from = 0;
        }
        size = std::min(size, source_size - from);
        if (to < clip_start) {
            size -= clip_start - to;
            from += clip_start - to;
            to = clip_start;
        }
        size = std::min(size, (long long)clip_start + clip_size - to);
        return size > 0;
    }
};

// Whether a file name ends in ".png", in any case.
// Whether the first n bytes of file end in .png, in any case.
bool png_name(const std::string& file, std::size_t n)
{
    static const char suffix[] = ".png";
    if (n < 4) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(file[n - 4 + i])) != suffix[i]) return false;
    return true;
}

void write_to_file(void* file, void* bytes, int size)
{
    std::fwrite(bytes, 1, std::size_t(size), static_cast<std::FILE*>(file));
}

// The surface as an 8-bit RGB PNG; false when memory runs out (a failed write shows in the file's error flag).
bool write_png(SDL_Surface* surface, std::FILE* out)
{
    const int w = surface->w, h = surface->h;
    std::vector<unsigned char> rgb;
    try {
        rgb.resize(std::size_t(w) * std::size_t(h) * 3);
    } catch (const std::bad_alloc&) {  // nothing in genv throws: too little memory fails the save
        return false;
    }
    {
        pixel_access px(surface);
        if (!px) return false;
        unsigned char* o = rgb.data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x, o += 3) {
                const std::uint32_t v = px.at(x, y);
                o[0] = (unsigned char)(v >> 16);
                o[1] = (unsigned char)(v >> 8);
                o[2] = (unsigned char)v;
            }
    }
    return stbi_write_png_to_func(write_to_file, out, w, h, 3, rgb.data(), w * 3) != 0;
}

}  // namespace

void canvas::blitfrom(const canvas& c, int from_x, int from_y, int w, int h, int to_x, int to_y)
{
    if (!c.surface || !surface) return;
    if (from_x == -1) from_x = 0;
    if (from_y == -1) from_y = 0;
    if (w == -1) w = c.surface->w;
    if (h == -1) h = c.surface->h;
    // SDL's rectangles hold 16 bits, so the rectangle is cut here, as SDL would
    // cut it, before anything is narrowed: a position or size past 16 bits
    // would otherwise wrap round to another place or size.
    span across{from_x, to_x, w}, down{from_y, to_y, h};
    if (!across.cut(c.surface->w, surface->clip_rect.x, surface->clip_rect.w) ||
        !down.cut(c.surface->h, surface->clip_rect.y, surface->clip_rect.h))
        return;
    SDL_Rect from = {Sint16(across.from), Sint16(down.from), Uint16(across.size), Uint16(down.size)};
    SDL_Rect to = {Sint16(across.to), Sint16(down.to), Uint16(across.size), Uint16(down.size)};
    // The key stays on the source surface: later copies from it keep black see-through.
    // Run-length encoding replaces a surface's pixels by SDL's own copy, which the
    // display surface cannot give up (its pixels belong to the screen): the window is keyed plainly.
    if (c.transparent) {
        const Uint32 rle = c.surface == SDL_GetVideoSurface() ? 0 : SDL_RLEACCEL;
        SDL_SetColorKey(c.surface, SDL_SRCCOLORKEY | rle, SDL_MapRGB(c.surface->format, 0, 0, 0));
    }
    // SDL cannot copy a colour-keyed surface onto itself: locking it as the target
    // decodes the run-length data the copy reads. A copy of it, key included, serves.
    SDL_Surface* snapshot = nullptr;
    if (c.surface == surface && (surface->flags & SDL_SRCCOLORKEY)) {
        snapshot = SDL_ConvertSurface(surface, surface->format, SDL_SWSURFACE | SDL_SRCCOLORKEY);
        if (!snapshot) return;
    }
    SDL_UpperBlit(snapshot ? snapshot : c.surface, &from, surface, &to);
    if (snapshot) SDL_FreeSurface(snapshot);
}

bool canvas::save(const std::string& file) const
{
    if (!surface) return false;
    // Written beside the file it replaces, so that a failed save leaves the old file as it was.
    replacement out(file);
    if (!out.stream()) return false;
    // By the name the file really gets: on Windows b.png. becomes b.png, which must hold a PNG.
    if (png_name(file, stored_length(file))) return write_png(surface, out.stream()) && out.commit();
    // SDL's own file stream leaves its close unchecked; the replacement checks every write.
    SDL_RWops* rw = SDL_RWFromFP(out.stream(), 0);
    if (!rw) return false;
    const bool made = SDL_SaveBMP_RW(surface, rw, 0) == 0;
    SDL_RWclose(rw);
    return made && out.commit();
}

}  // namespace genv
