// Pictures from files: PNG, JPEG, GIF and BMP, decoded by stb_image, and
// run-length encoded BMP, which it does not read, by genv (bmp.cpp).
//
// stb_image is plain C in one header: it needs no library at run time and
// builds wherever genv does, the web included. Only the four formats are
// compiled in, so that a file of another kind meets no decoder at all, and
// sizes are checked from the header before any pixel is decoded.
#include "graphics.hpp"
#include "bmp.hpp"
#include "files.hpp"
#include "pixel_access.hpp"

#include <SDL/SDL.h>
#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace genv {
namespace {

// The largest size to which the decoder may grow a buffer while it reads one picture. Only a
// PNG's data grows so (its compressed data as the chunks come, its inflated rows as they
// inflate): load_image sets the limit from the rows the header declares, so that data which
// inflates past them is refused before it takes the memory and time it claims.
thread_local std::size_t growth_limit = SIZE_MAX;

void* grow(void* block, std::size_t size) { return size <= growth_limit ? std::realloc(block, size) : nullptr; }

}  // namespace
}  // namespace genv

#define STBI_MALLOC(size) std::malloc(size)
#define STBI_REALLOC(block, size) genv::grow(block, size)
#define STBI_FREE(block) std::free(block)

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
bool read_file(const std::string& file, std::vector<unsigned char>& data) { return read_whole_file(file, data, max_file); }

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

// Whether every chunk of a PNG file lies within the file. The decoder
// gathers the picture's data chunks into one buffer that it grows to the length a chunk
// claims before reading it: a file of a few bytes that claims a gigabyte made it
// ask for two. For a PNG file, rows is set to the size of the inflated rows the header
// declares, as the decoder reckons it for a picture that is not interlaced (0 without a header).
bool png_chunks_fit(const std::vector<unsigned char>& d, std::size_t& rows)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    rows = 0;
    if (d.size() < 8 || !std::equal(signature, signature + 8, d.begin())) return true;  // not a PNG file
    auto be32 = [&](std::size_t i) { return std::size_t(d[i]) << 24 | std::size_t(d[i + 1]) << 16 | std::size_t(d[i + 2]) << 8 | d[i + 3]; };
    std::size_t i = 8;
    while (i + 8 <= d.size()) {  // a chunk's length and kind
        const std::size_t length = be32(i);
        if (12 + length > d.size() - i) return false;  // its data and check sum would run past the end
        const unsigned char* kind = &d[i + 4];
        if (std::equal(kind, kind + 4, "IHDR") && length >= 13 && rows == 0) {
            // Rows of bytes, each behind a byte naming its filter; a palette picture has one sample a pixel.
            const std::size_t w = be32(i + 8), h = be32(i + 12), depth = d[i + 16], colour = d[i + 17];
            const std::size_t samples = colour == 3 ? 1 : (colour & 2 ? 3 : 1) + (colour & 4 ? 1 : 0);
            if (w <= max_side && h <= max_side && depth <= 16) rows = (w * depth + 7) / 8 * samples * h + h;
        }
        if (std::equal(kind, kind + 4, "IEND")) break;
        i += 12 + length;
    }
    return true;
}

// Whether a JPEG file has at most 100 scans, each taking the coefficients it covers to a
// lower bit than the scans before it. The decoder goes over every block of a component for
// each scan that names it, data or none, so repeated scans cost time without bound (a 1.3 MB
// file took 32 s). A sequential scan reads its coefficients to the last bit, so a component
// is in one only; progressive scans may refine a coefficient from bit 13 down, so at most 14
// cover it. That bounds the coefficients a block decodes as the format does; the number of
// passes over the blocks is bounded by what encoders write: libjpeg's scan scripts allow 100
// scans, its own progression uses 10, other encoders a few dozen. The file is walked as the
// decoder walks it, segments by their lengths and coded data to the next marker; where the
// two could part, the decoder stops with an error, so it never reaches a scan the walk did
// not see. A thumbnail inside a segment is skipped with it.
bool jpeg_scans_bounded(const std::vector<unsigned char>& d)
{
    std::size_t i = 0;  // the decoder takes any run of FF before the D8 that opens a JPEG file
    while (i < d.size() && d[i] == 0xFF) ++i;
    if (i == 0 || i == d.size() || d[i] != 0xD8) return true;  // not a JPEG file
    ++i;
    auto at = [&](std::size_t k) { return k < d.size() ? d[k] : 0; };
    auto restart = [](unsigned m) { return m >= 0xD0 && m <= 0xD7; };
    bool framed = false, progressive = false;
    int scans = 0;
    // By component id, the lowest bit read of each coefficient, 14 for none; 16 KiB kept off the stack.
    static thread_local unsigned char bit[256][64];
    std::memset(bit, 14, sizeof bit);
    while (i < d.size()) {
        // The decoder skips anything up to an FF, and the FF fill that follows it.
        while (i < d.size() && d[i] != 0xFF) ++i;
        while (i < d.size() && d[i] == 0xFF) ++i;
        if (i == d.size()) break;
        const unsigned marker = d[i++];
        if (marker == 0xD9) break;  // end of the picture
        if (marker == 0 || restart(marker)) continue;
        const std::size_t length = std::size_t(at(i)) << 8 | at(i + 1);
        if (length < 2) break;  // the decoder stops at such a segment
        if (marker >= 0xC0 && marker <= 0xC2) {  // a frame: the decoder reads the first only
            if (framed) break;
            framed = true;
            progressive = marker == 0xC2;
        } else if (marker == 0xDA) {  // a scan: its components, then Ss, Se and Ah/Al
            const unsigned components = at(i + 2);
            if (!framed || components < 1 || components > 4 || length != 6 + 2 * components) break;
            if (++scans > 100) return false;
            const std::size_t band = i + 3 + 2 * components;
            const unsigned first = progressive ? at(band) : 0, last = progressive ? at(band + 1) : 63;
            const unsigned low = progressive ? at(band + 2) & 15 : 0;
            if (first > last || last > 63 || low > 13) break;  // the decoder refuses such a scan
            for (unsigned k = 0; k < components; ++k) {
                unsigned char* b = bit[at(i + 3 + 2 * k)];
                for (unsigned c = first; c <= last; ++c) {
                    if (b[c] <= low) return false;
                    b[c] = std::uint8_t(low);
                }
            }
            // Its coded data runs to the next marker other than a restart (FF 00 is a data byte).
            for (i += length; i + 1 < d.size(); ++i)
                if (d[i] == 0xFF && d[i + 1] != 0 && d[i + 1] != 0xFF && !restart(d[i + 1])) break;
            continue;
        }
        i += length;
    }
    return true;
}

// The file's bytes as the decoder reads them, noting whether it asked for any past the end:
// it reads those as zeros, so that a cut file would load with its missing pixels black.
struct reader {
    const std::vector<unsigned char>& data;
    std::size_t at = 0;
    bool past_end = false;

    static int read(void* self, char* out, int size)
    {
        reader& r = *static_cast<reader*>(self);
        const std::size_t n = std::min(std::size_t(std::max(size, 0)), r.data.size() - r.at);
        if (n == 0 && size > 0) r.past_end = true;
        if (n) std::memcpy(out, r.data.data() + r.at, n);
        r.at += n;
        return int(n);
    }
    static void skip(void* self, int n)
    {
        reader& r = *static_cast<reader*>(self);
        r.at = n >= 0 ? r.at + std::min(std::size_t(n), r.data.size() - r.at) : r.at - std::min(std::size_t(-(long long)n), r.at);
    }
    static int eof(void* self)
    {
        const reader& r = *static_cast<reader*>(self);
        return r.at == r.data.size();
    }
    static constexpr stbi_io_callbacks calls = {read, skip, eof};
};

// The picture's RGBA pixels (4 bytes a pixel, top row first), by stb_image or for a
// run-length encoded BMP by genv; null for a file refused while decoding.
struct decoded {
    stbi_uc* from_stb = nullptr;
    std::vector<unsigned char> from_genv;
    ~decoded() { stbi_image_free(from_stb); }
    const unsigned char* pixels() const { return from_stb ? from_stb : from_genv.empty() ? nullptr : from_genv.data(); }
};

}  // namespace

bool canvas::load_image(const std::string& file)
{
    // The window's surface belongs to SDL's video mode: a picture is copied onto it with blitfrom.
    if (dynamic_cast<groutput*>(this)) return false;
    std::vector<unsigned char> data;
    std::size_t png_rows = 0;
    if (!read_file(file, data) || data.size() > std::size_t(INT_MAX) || !huffman_tables_fit(data) ||
        !png_chunks_fit(data, png_rows) || !jpeg_scans_bounded(data))
        return false;

    // The size the file declares; stb_image's reading of a BMP header gives a picture
    // stored top row first a negative height, and it reads no run-length encoded BMP.
    int w = 0, h = 0;
    bmp_header bmp;
    const bool is_bmp = data.size() >= 2 && data[0] == 'B' && data[1] == 'M';
    if (is_bmp) {
        if (!read_bmp_header(data, bmp)) return false;
        w = bmp.width;
        h = bmp.height;
    } else {
        // A header cut short declares no size: the decoder would read its missing bytes
        // as zeros and make the picture they spell before finding the file at its end.
        reader info{data};
        int channels = 0;
        if (!stbi_info_from_callbacks(&reader::calls, &info, &w, &h, &channels) || info.past_end) return false;
    }
    if (w <= 0 || h <= 0 || w > max_side || h > max_side || (long long)w * h > max_pixels) return false;
    if (is_bmp && !bmp_pixels_present(data, bmp)) return false;

    decoded picture_data;
    if (is_bmp && bmp_run_length(bmp)) {
        if (!decode_bmp_run_length(data, bmp, picture_data.from_genv)) return false;
    } else {
        // Inflated rows may reach twice what the header declares (the decoder doubles its
        // buffer as they come, an interlaced picture needs a little more than its first
        // guess, and some encoders add a little), compressed data one and a half times it.
        growth_limit = png_rows ? 3 * png_rows + (1 << 16) : SIZE_MAX;
        reader in{data};
        int dw = 0, dh = 0, channels = 0;
        picture_data.from_stb = stbi_load_from_callbacks(&reader::calls, &in, &dw, &dh, &channels, 4);
        growth_limit = SIZE_MAX;
        // Only the size checked above is taken, and only from data that was all there.
        if (in.past_end || dw != w || dh != h) return false;
    }
    if (!picture_data.pixels()) return false;
    data = {};

    // The picture is built on a canvas of its own and only then takes this one's place.
    canvas picture;
    if (!picture.open(unsigned(w), unsigned(h))) return false;
    {
        pixel_access px(picture.surface);
        if (!px) return false;
        const unsigned char* p = picture_data.pixels();
        for (int y = 0; y < h; ++y) {
            std::uint32_t* row = &px.at(0, y);
            for (int x = 0; x < w; ++x, p += 4)
                row[x] = p[3] == 0 ? 0 : std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        }
    }
    std::swap(surface, picture.surface);  // the old surface goes with picture
    pen_x = picture.pen_x;
    pen_y = picture.pen_y;
    return true;
}

}  // namespace genv
