// Opening and closing TrueType fonts so that each open font keeps SDL_ttf
// running. SDL_ttf counts its starts and shuts FreeType down at the last
// TTF_Quit: a canvas that outlives the window's teardown (one at namespace
// scope, destroyed after it at exit) still closes its font on a live library.
#ifndef GENV_FONTS_HPP
#define GENV_FONTS_HPP

#include <string>

typedef struct _TTF_Font TTF_Font;

namespace genv {

// Opens file at size, or gives null; an open font holds one start of SDL_ttf.
TTF_Font* open_font(const std::string& file, int size);
// Closes a font from open_font and gives back its start of SDL_ttf.
void close_font(TTF_Font* font);

}  // namespace genv

#endif
