// Image transfer: copies between canvases, and BMP files.
#include "graphics.hpp"

#include <SDL/SDL.h>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace genv {

void canvas::blitfrom(const canvas& c, int from_x, int from_y, int w, int h, int to_x, int to_y)
{
    if (!c.surface || !surface) return;
    if (from_x == -1) from_x = 0;
    if (from_y == -1) from_y = 0;
    if (w == -1) w = c.surface->w;
    if (h == -1) h = c.surface->h;
    SDL_Rect from = {Sint16(from_x), Sint16(from_y), Uint16(w), Uint16(h)};
    SDL_Rect to = {Sint16(to_x), Sint16(to_y), Uint16(w), Uint16(h)};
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
    // SDL's BMP writer reports success even when the disk fills up (the stream's
    // close goes unchecked), so the image is made in memory and written here,
    // where every write is checked.
    const std::size_t room = 2048 + std::size_t(surface->h) * (std::size_t(surface->w) * 4 + 3);
    if (room > std::size_t(INT_MAX)) return false;
    std::vector<unsigned char> image(room);
    SDL_RWops* mem = SDL_RWFromMem(image.data(), int(room));
    if (!mem) return false;
    const bool made = SDL_SaveBMP_RW(surface, mem, 0) == 0;
    const long size = SDL_RWtell(mem);
    SDL_RWclose(mem);
    if (!made || size <= 0) return false;

    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return false;
    bool written = std::fwrite(image.data(), 1, std::size_t(size), out) == std::size_t(size);
    written = std::fclose(out) == 0 && written;
    // A file cut short is worse than none; only a plain file is ever removed.
    std::error_code ec;
    if (!written && std::filesystem::is_regular_file(file, ec)) std::filesystem::remove(file, ec);
    return written;
}

}  // namespace genv
