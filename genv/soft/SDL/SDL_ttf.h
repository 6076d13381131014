// The part of the SDL_ttf 2.0 interface that genv uses, for the platforms
// without SDL_ttf: fonts are files, rendered by genv/soft/fonts.cpp.
#ifndef GENV_SOFT_SDL_TTF_H
#define GENV_SOFT_SDL_TTF_H

#include "SDL.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _TTF_Font TTF_Font;

// Each start is counted; the last TTF_Quit ends it.
int TTF_Init(void);
void TTF_Quit(void);
// How many starts are not yet ended: 0 when SDL_ttf is not running.
int TTF_WasInit(void);
// Null when the file is missing (on the web: was not bundled) or is not a TrueType font.
TTF_Font* TTF_OpenFont(const char* file, int ptsize);
// The same from a stream, which is closed afterwards when freesrc is set.
TTF_Font* TTF_OpenFontRW(SDL_RWops* src, int freesrc, int ptsize);
void TTF_CloseFont(TTF_Font* font);
int TTF_FontAscent(const TTF_Font* font);
int TTF_FontDescent(const TTF_Font* font);
int TTF_SizeUTF8(TTF_Font* font, const char* text, int* w, int* h);
// A surface of the text in colour fg, its coverage as alpha; Solid makes the coverage all or nothing.
SDL_Surface* TTF_RenderUTF8_Solid(TTF_Font* font, const char* text, SDL_Color fg);
SDL_Surface* TTF_RenderUTF8_Blended(TTF_Font* font, const char* text, SDL_Color fg);

#ifdef __cplusplus
}
#endif

#endif
