// Image transfer: copies between canvases, and BMP files.
#include "graphics.hpp"
#include "files.hpp"

#include <SDL/SDL.h>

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
    if (c.transparent)
        SDL_SetColorKey(c.surface, SDL_SRCCOLORKEY | SDL_RLEACCEL, SDL_MapRGB(c.surface->format, 0, 0, 0));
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
    // SDL's own file stream leaves its close unchecked; the replacement checks every write.
    SDL_RWops* rw = SDL_RWFromFP(out.stream(), 0);
    if (!rw) return false;
    const bool made = SDL_SaveBMP_RW(surface, rw, 0) == 0;
    SDL_RWclose(rw);
    return made && out.commit();
}

}  // namespace genv
