// What genv/windows/'s files share.
#ifndef GENV_WINDOWS_HPP
#define GENV_WINDOWS_HPP

#include "../soft/soft.hpp"

#include <windows.h>

// Whether to run without a window (SDL_VIDEODRIVER=dummy), as SDL's dummy driver.
bool windows_headless();
// The window, or null before SDL_SetVideoMode and without one.
HWND windows_window();
// UTF-8 to UTF-16 into out (n wide characters); false when it is not valid UTF-8 or does not fit.
bool windows_widen(const char* utf8, wchar_t* out, int n);
// The window's messages (events.cpp).
LRESULT CALLBACK windows_procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Redraws the window's frame.
void windows_paint();
// Destroys the window, for SDL_Quit.
void windows_close_window();

#endif
