// What the tests read off a canvas: single pixels, all pixels in row order, and
// the set of pixels that are not black. Reads lock the surface when SDL requires it.
#ifndef GENV_TESTS_SURFACE_PROBE_HPP
#define GENV_TESTS_SURFACE_PROBE_HPP

#include "graphics.hpp"
#include "pixel_access.hpp"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

using point = std::pair<int, int>;
using points = std::set<point>;

inline std::uint32_t pixel(const genv::canvas& c, int x, int y)
{
    genv::pixel_access px(c.sdl_surface());
    return px.at(x, y);
}

inline std::vector<std::uint32_t> pixels(const genv::canvas& c)
{
    std::vector<std::uint32_t> out;
    genv::pixel_access px(c.sdl_surface());
    if (!px) return out;
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x) out.push_back(px.at(x, y));
    return out;
}

// Every pixel that is not black.
inline points lit(const genv::canvas& c)
{
    points out;
    genv::pixel_access px(c.sdl_surface());
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x)
            if (px.at(x, y) != 0) out.insert({x, y});
    return out;
}

// The pixels of the rectangle from (x0, y0) to (x1, y1), both included.
inline points rect(int x0, int y0, int x1, int y1)
{
    points out;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) out.insert({x, y});
    return out;
}

#endif
