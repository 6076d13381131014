// genv's window on Windows: a window of the asked client size, not resizable,
// its frame shown with one GDI call per SDL_Flip; files opened by their UTF-8
// names as wide names. With SDL_VIDEODRIVER=dummy, as SDL's dummy driver, no
// window is made: the surface is drawn on and nothing is shown.
#include "windows.hpp"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

HWND window = nullptr;
HDC dc = nullptr;  // the window's own device context (CS_OWNDC): fetched once
BITMAPINFO frame_info{};
const wchar_t class_name[] = L"genv";

}  // namespace

bool windows_headless()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver && std::strcmp(driver, "dummy") == 0;
}

HWND windows_window() { return window; }

// UTF-8 to UTF-16 into out (n wide characters); false when it is not valid UTF-8 or too long.
bool windows_widen(const char* utf8, wchar_t* out, int n)
{
    const int got = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out, n);
    return got > 0;
}

bool platform_window(int w, int h)
{
    frame_info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    frame_info.bmiHeader.biWidth = w;
    frame_info.bmiHeader.biHeight = -h;  // rows from the top, as the surface holds them
    frame_info.bmiHeader.biPlanes = 1;
    frame_info.bmiHeader.biBitCount = 32;  // 0x00RRGGBB words are GDI's blue, green, red bytes
    frame_info.bmiHeader.biCompression = BI_RGB;
    if (windows_headless()) return true;
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT r = {0, 0, w, h};
    AdjustWindowRect(&r, style, FALSE);
    if (window) {
        SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
        return true;
    }
    HINSTANCE self = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = windows_procedure;
    wc.hInstance = self;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = class_name;
    RegisterClassExW(&wc);  // fails harmlessly when a window was made before
    window = CreateWindowExW(0, class_name, L"", style, CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left,
                             r.bottom - r.top, nullptr, nullptr, self, nullptr);
    if (!window) {
        soft_error("Couldn't create the window");
        return false;
    }
    dc = GetDC(window);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    return true;
}

void platform_show(const SDL_Surface* s)
{
    if (!dc) return;
    SetDIBitsToDevice(dc, 0, 0, DWORD(s->w), DWORD(s->h), 0, 0, 0, UINT(s->h), s->pixels, &frame_info, DIB_RGB_COLORS);
}

void platform_title(const char* title)
{
    if (!window) return;
    // Text that is not UTF-8 is shown byte by byte in the system's code page.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, title, -1, nullptr, 0);
    const UINT page = n > 0 ? CP_UTF8 : CP_ACP;
    const int wide = MultiByteToWideChar(page, 0, title, -1, nullptr, 0);
    if (wide <= 0) return;
    auto* text = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * std::size_t(wide)));
    if (!text) return;
    MultiByteToWideChar(page, 0, title, -1, text, wide);
    SetWindowTextW(window, text);
    std::free(text);
}

std::FILE* platform_fopen(const char* name, const char* mode)
{
    wchar_t wname[MAX_PATH * 4], wmode[16];
    if (!windows_widen(name, wname, MAX_PATH * 4) || !windows_widen(mode, wmode, 16)) return nullptr;
    return _wfopen(wname, wmode);
}

// Redraws a frame that another window uncovered.
void windows_paint()
{
    PAINTSTRUCT ps;
    BeginPaint(window, &ps);
    if (const SDL_Surface* s = SDL_GetVideoSurface()) platform_show(s);
    EndPaint(window, &ps);
}

void windows_close_window()
{
    if (!window) return;
    DestroyWindow(window);
    window = nullptr;
    dc = nullptr;
}
