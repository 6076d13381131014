// Pictures from files: PNG, JPEG, GIF and BMP, decoded by stb_image.
//
// stb_image is plain C in one header: it needs no library at run time and
// builds wherever genv does, the web included. Only the four formats are
// compiled in, so that a file of another kind meets no decoder at all, and
// sizes are checked from the header before any pixel is decoded.
#include "graphics.hpp"
#include "files.hpp"
#include "pixel_access.hpp"

#include <SDL/SDL.h>
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO  // the file is read below, once its kind is checked
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 16383  // the decoder refuses more even where the header check is bypassed
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace genv {

namespace {

// SDL 1.2 keeps a surface's row length in bytes in 16 bits: 16383 pixels of 4 bytes.
constexpr int max_side = 16383;
// 32 Mi pixels, 128 MiB for the decoded picture and as much for the surface.
constexpr long long max_pixels = 1LL << 25;
// Uncompressed BMP of the largest picture, with room for its headers.
constexpr long long max_file = (max_pixels << 2) + (1LL << 20);

// The whole of a regular file; false for anything else (a FIFO, a device, a folder) or past max_file.
bool read_file(const std::string& file, std::vector<unsigned char>& data)
{
    SDL_RWops* in = read_regular_file(file);
    if (!in) return false;
    const long long size = SDL_RWseek(in, 0, RW_SEEK_END);
    bool ok = size > 0 && size <= max_file && SDL_RWseek(in, 0, RW_SEEK_SET) == 0;
    if (ok) {
        try {
            data.resize(std::size_t(size));
        } catch (const std::bad_alloc&) {  // nothing in genv throws: too little memory fails the load
            ok = false;
        }
    }
    // A file that shrank while it was read is refused.
    if (ok) ok = SDL_RWread(in, data.data(), 1, int(data.size())) == int(data.size());
    SDL_RWclose(in);
    return ok;
}

// Whether every Huffman table of a JPEG file holds at most 256 codes. The decoder
// of Debian's stb_image (2.27) writes past its tables on more; later versions refuse
// such a file themselves. Where the decoder meets a table marker (FF C4) depends on
// how it reads the segments and coded data before it, so every FF C4 in the file is
// read as a table, as the decoder would: table after table while the segment's
// length lasts, even a table the length cuts short, bytes past the end read as 0.
// Valid coded data holds no FF C4, so only a table that is no table can be refused.
bool huffman_tables_fit(const std::vector<unsigned char>& d)
{
    std::size_t start = 0;  // the decoder takes any run of FF before the D8 that opens a JPEG file
    while (start < d.size() && d[start] == 0xFF) ++start;
    if (start == 0 || start == d.size() || d[start] != 0xD8) return true;  // not a JPEG file
    auto at = [&](std::size_t i) { return i < d.size() ? d[i] : 0; };
    for (std::size_t i = start + 1; i + 1 < d.size(); ++i) {
        if (d[i] != 0xFF || d[i + 1] != 0xC4) continue;
        long long left = (long long)(std::size_t(at(i + 2)) << 8 | at(i + 3)) - 2;
        for (std::size_t t = i + 4; left > 0;) {
            std::size_t codes = 0;
            for (std::size_t k = 1; k <= 16; ++k) codes += at(t + k);
            if (codes > 256) return false;
            t += 17 + codes;
            left -= 17 + (long long)codes;
        }
    }
    return true;
}

// Whether every chunk of a PNG file lies within the file. The decoder gathers the
// picture's data chunks into one buffer that it grows to the length a chunk
// claims before reading it: a file of a few bytes that claims a gigabyte made it
// ask for two.
bool png_chunks_fit(const std::vector<unsigned char>& d)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (d.size() < 8 || !std::equal(signature, signature + 8, d.begin())) return true;  // not a PNG file
    std::size_t i = 8;
    while (i + 8 <= d.size()) {  // a chunk's length and kind
        const std::size_t length = std::size_t(d[i]) << 24 | std::size_t(d[i + 1]) << 16 | std::size_t(d[i + 2]) << 8 | d[i + 3];
        if (12 + length > d.size() - i) return false;  // its data and check sum would run past the end
        if (d[i + 4] == 'I' && d[i + 5] == 'E' && d[i + 6] == 'N' && d[i + 7] == 'D') break;
        i += 12 + length;
    }
    return true;
}

}  // namespace

bool canvas::load_image(const std::string& file)
{
    // The window's surface belongs to SDL's video mode: a picture is copied onto it with blitfrom.
    if (dynamic_cast<groutput*>(this)) return false;
    std::vector<unsigned char> data;
    if (!read_file(file, data) || data.size() > std::size_t(INT_MAX) || !huffman_tables_fit(data) ||
        !png_chunks_fit(data))
        return false;

    const int size = int(data.size());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data.data(), size, &w, &h, &channels)) return false;
    if (w <= 0 || h <= 0 || w > max_side || h > max_side || (long long)w * h > max_pixels) return false;
    int dw = 0, dh = 0;
    stbi_uc* rgba = stbi_load_from_memory(data.data(), size, &dw, &dh, &channels, 4);
    if (!rgba) return false;
    data = {};

    // The picture is built on a canvas of its own and only then takes this one's place.
    canvas picture;
    bool copied = false;
    // The decoder reports the size it decoded; only the one checked above is taken.
    if (dw == w && dh == h && picture.open(unsigned(w), unsigned(h))) {
        pixel_access px(picture.surface);
        if (px) {
            const stbi_uc* p = rgba;
            for (int y = 0; y < h; ++y) {
                std::uint32_t* row = &px.at(0, y);
                for (int x = 0; x < w; ++x, p += 4)
                    row[x] = p[3] == 0 ? 0 : std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
            }
            copied = true;
        }
    }
    stbi_image_free(rgba);
    if (!copied) return false;
    std::swap(surface, picture.surface);  // the old surface goes with picture
    pen_x = picture.pen_x;
    pen_y = picture.pen_y;
    return true;
}

}  // namespace genv
