// What SDL 1.2 can address. A rectangle holds its position in 16 signed bits
// and its size in 16 unsigned bits, and a surface its row length in bytes
// (pitch) in 16 unsigned bits: past these, numbers wrap round to another place
// or size. genv keeps every surface within them, so that each of its pixels can
// be reached by a box, a copy or text.
#ifndef GENV_SDL_LIMITS_HPP
#define GENV_SDL_LIMITS_HPP

namespace genv {

// Four bytes a pixel: 16,383 pixels make the longest row a 16-bit pitch holds.
constexpr unsigned max_width = 16383;
// Rows 0 to 32,767: the last row a 16-bit signed position reaches.
constexpr unsigned max_height = 32768;
// The largest position SDL takes without wrapping.
constexpr int max_position = 32767;

// Whether every pixel of a width x height surface can be addressed.
inline bool addressable(unsigned width, unsigned height) { return width <= max_width && height <= max_height; }

}  // namespace genv

#endif
