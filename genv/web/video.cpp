// The page's canvas as genv's window: sized once per mode, written once per
// frame; files are those of emscripten's file system.
#include "../soft/soft.hpp"

#include <emscripten.h>
#include <vector>

namespace {

std::vector<std::uint32_t> rgba;  // the frame in the page's byte order, reused from frame to frame

}  // namespace

EM_JS(void, genv_page_size, (int w, int h), {
    const c = Module['canvas'];
    if (c) { c.width = w; c.height = h; }
});

EM_JS(void, genv_page_show, (const void* rgba, int w, int h), {
    const c = Module['canvas'];
    if (!c || !w || !h) return;
    const ctx = c.getContext('2d');
    ctx.putImageData(new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, w * h * 4), w, h), 0, 0);
});

EM_JS(void, genv_page_title, (const char* title), {
    if (typeof document !== 'undefined') document.title = UTF8ToString(title);
});

bool platform_window(int w, int h)
{
    rgba.assign(std::size_t(w) * h, 0);
    genv_page_size(w, h);
    return true;
}

// 0x00RRGGBB words become the page's R, G, B, A bytes in one pass, then one write.
void platform_show(const SDL_Surface* s)
{
    const std::uint32_t* p = static_cast<const std::uint32_t*>(s->pixels);
    const std::size_t n = std::size_t(s->w) * s->h;
    std::uint32_t* out = rgba.data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t v = p[i];
        out[i] = 0xFF000000u | (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
    }
    genv_page_show(out, s->w, s->h);
}

void platform_title(const char* title) { genv_page_title(title); }

std::FILE* platform_fopen(const char* name, const char* mode) { return std::fopen(name, mode); }

// The page has one thread: nothing waits while an event is added.
void platform_wake() {}
