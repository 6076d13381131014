// Direct access to a surface's pixel words for the writes that bypass SDL
// (dots, lines, the built-in font). Some surfaces have no valid pixel pointer
// until they are locked (a colour-keyed surface that SDL has run-length
// encoded, for one), so the access locks once per operation when SDL says it
// must, never per pixel.
#ifndef GENV_PIXEL_ACCESS_HPP
#define GENV_PIXEL_ACCESS_HPP

#include <SDL/SDL.h>
#include <cstdint>

namespace genv {

class pixel_access {
public:
    explicit pixel_access(SDL_Surface* s)
        : surface(s), locked(s && SDL_MUSTLOCK(s) && SDL_LockSurface(s) == 0)
    {
        if (s && (!SDL_MUSTLOCK(s) || locked)) {
            words = static_cast<std::uint32_t*>(s->pixels);
            stride = s->pitch / 4;
        }
    }
    ~pixel_access()
    {
        if (locked) SDL_UnlockSurface(surface);
    }
    pixel_access(const pixel_access&) = delete;
    pixel_access& operator=(const pixel_access&) = delete;

    // False when there is nothing that may be written.
    explicit operator bool() const { return words != nullptr; }
    // The word of pixel (x, y); the caller keeps (x, y) inside the surface.
    std::uint32_t& at(int x, int y) const { return words[y * stride + x]; }
    // Words from a pixel to the one below it.
    int row_step() const { return stride; }

private:
    SDL_Surface* surface;
    bool locked;
    std::uint32_t* words = nullptr;
    int stride = 0;
};

// Mixes colour c over pixel p with coverage a (0 to 15), byte by byte,
// dropping remainders; the top byte of p stays as it was.
inline std::uint32_t blend(std::uint32_t p, std::uint32_t c, std::uint32_t a)
{
    std::uint32_t out = p & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        std::uint32_t pb = (p >> shift) & 0xFF, cb = (c >> shift) & 0xFF;
        out |= ((cb * a + pb * (15 - a)) / 15) << shift;
    }
    return out;
}

}  // namespace genv

#endif
