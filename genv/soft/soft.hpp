// What the files of genv's own SDL share, and the few calls each platform
// (genv/web/, genv/windows/) gives them: the platform makes the window, shows
// a frame, opens files by name and wakes a waiting reader.
#ifndef GENV_SOFT_HPP
#define GENV_SOFT_HPP

#include "SDL/SDL.h"

#include <cstdint>
#include <cstdio>

// Notes the last failure for SDL_GetError.
void soft_error(const char* what);
// A 32-bit 0x00RRGGBB surface (amask: alpha in the top byte), or null with the error noted.
SDL_Surface* soft_make_surface(Uint32 flags, int w, int h, Uint32 amask);
// Frees any surface, the window's included.
void soft_free_surface(SDL_Surface* s);
// The pixel words of row y.
inline std::uint32_t* soft_row(SDL_Surface* s, int y)
{
    return static_cast<std::uint32_t*>(s->pixels) + std::size_t(y) * s->w;
}
// The open file under a stream, for the font reader; null for a stream in memory.
std::FILE* soft_rw_file(SDL_RWops* rw);

// The queue (queue.cpp). Adds an event, false when the queue is full.
bool soft_add(const SDL_Event& e);
// Adds an event the library made itself, after the event filter.
void soft_post(const SDL_Event& e);
// Empties the queue and drops the filter, for SDL_Quit.
void soft_clear_queue();

// The window (video.cpp): drops the window's surface and caption, for SDL_Quit.
void soft_close_video();

// Given by each platform.
// Makes or resizes the window to show w x h pixels; false when it cannot.
bool platform_window(int w, int h);
// Shows the window surface's pixels.
void platform_show(const SDL_Surface* screen);
// Sets the window's caption (UTF-8).
void platform_title(const char* title);
// Opens a file by its UTF-8 name, as fopen does.
std::FILE* platform_fopen(const char* name, const char* mode);
// Wakes a reader waiting in SDL_WaitEvent after an event was added from any thread.
void platform_wake();

#endif
