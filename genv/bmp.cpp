// BMP headers, the extent of plain pixel data, and run-length encoded pixels.
#include "bmp.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <new>

namespace genv {

namespace {

std::uint32_t u16(const std::vector<unsigned char>& d, std::size_t i) { return d[i] | std::uint32_t(d[i + 1]) << 8; }

std::uint32_t u32(const std::vector<unsigned char>& d, std::size_t i) { return u16(d, i) | u16(d, i + 2) << 16; }

}  // namespace

bool read_bmp_header(const std::vector<unsigned char>& d, bmp_header& h)
{
    if (d.size() < 26 || d[0] != 'B' || d[1] != 'M') return false;
    h.pixels = u32(d, 10);
    h.header_size = u32(d, 14);
    long long rows = 0;
    if (h.header_size == 12) {  // the oldest header: 16-bit sizes, plain pixels only
        h.width = int(u16(d, 18));
        rows = u16(d, 20);
        if (u16(d, 22) != 1) return false;
        h.bits = int(u16(d, 24));
        h.compression = 0;
        h.colours = 0;
    } else if (h.header_size == 40 || h.header_size == 56 || h.header_size == 108 || h.header_size == 124) {
        if (d.size() < 54 || u16(d, 26) != 1) return false;
        h.width = int(u32(d, 18));
        rows = int(u32(d, 22));
        h.bits = int(u16(d, 28));
        h.compression = u32(d, 30);
        h.colours = u32(d, 46);
    } else {
        return false;
    }
    h.top_down = rows < 0;
    if (h.top_down) rows = -rows;
    if (rows > INT_MAX) return false;
    h.height = int(rows);
    return true;
}

bool bmp_pixels_present(const std::vector<unsigned char>& d, const bmp_header& h)
{
    if (bmp_run_length(h)) return true;  // its decoder checks every step against the end
    if (h.width <= 0 || h.height <= 0 || h.bits <= 0 || h.pixels > d.size()) return false;
    // Rows are padded to whole 32-bit words; the last row's padding may be left out.
    const long long bits = (long long)h.width * h.bits;
    const long long row = (bits + 31) / 32 * 4, last = (bits + 7) / 8;
    const long long after = (long long)(d.size() - h.pixels);  // bytes from the first row on
    return last <= after && (after - last) / row >= h.height - 1;
}

bool decode_bmp_run_length(const std::vector<unsigned char>& d, const bmp_header& h, std::vector<unsigned char>& rgba)
{
    const int bits = h.compression == 1 ? 8 : 4;
    // The format stores run-length encoded rows bottom row first only.
    if (!bmp_run_length(h) || h.bits != bits || h.top_down || h.width <= 0 || h.height <= 0) return false;
    // The palette: 4 bytes a colour, between the headers and the pixels.
    const std::size_t palette = 14 + std::size_t(h.header_size);
    if (palette > h.pixels || h.pixels > d.size()) return false;
    const std::size_t colours =
        std::min<std::size_t>({h.colours && h.colours < (1u << bits) ? h.colours : 1u << bits, (h.pixels - palette) / 4});
    try {
        rgba.assign(std::size_t(h.width) * std::size_t(h.height) * 4, 0);
    } catch (const std::bad_alloc&) {  // nothing in genv throws: too little memory fails the load
        return false;
    }
    const int w = h.width, rows = h.height;
    int x = 0, y = 0;  // y counts rows from the bottom
    auto put = [&](unsigned colour) {
        if (colour >= colours) return false;
        unsigned char* p = &rgba[(std::size_t(rows - 1 - y) * std::size_t(w) + std::size_t(x++)) * 4];
        const unsigned char* c = &d[palette + 4 * colour];  // blue, green, red, unused
        p[0] = c[2];
        p[1] = c[1];
        p[2] = c[0];
        p[3] = 255;
        return true;
    };
    // Index k of a sequence of packed indices starting at byte i (two to a byte in 4-bit files).
    auto index = [&](std::size_t i, unsigned k) { return bits == 8 ? d[i + k] : (k % 2 ? d[i + k / 2] & 15 : d[i + k / 2] >> 4); };
    std::size_t i = h.pixels;
    // Every step reads at least two bytes, so the work is bounded by the file and the picture.
    while (i + 2 <= d.size()) {
        const unsigned n = d[i], c = d[i + 1];
        i += 2;
        if (n > 0) {  // n pixels repeating the one or two colours in c
            if (y >= rows || x + int(n) > w) return false;
            for (unsigned k = 0; k < n; ++k)
                if (!put(bits == 8 ? c : (k % 2 ? c & 15 : c >> 4))) return false;
        } else if (c == 0) {  // end of the row
            x = 0;
            ++y;
        } else if (c == 1) {  // end of the picture: what is left is skipped
            return true;
        } else if (c == 2) {  // skip right and up
            if (i + 2 > d.size()) return false;
            x += d[i];
            y += d[i + 1];
            i += 2;
            if (x > w || y > rows) return false;
        } else {  // c pixels given one by one, padded to a whole number of 16-bit words
            const std::size_t bytes = bits == 8 ? c : (c + 1) / 2;
            if (y >= rows || x + int(c) > w || i + bytes > d.size()) return false;
            for (unsigned k = 0; k < c; ++k)
                if (!put(index(i, k))) return false;
            i += bytes + bytes % 2;
        }
    }
    // Data that ends without its end mark is whole only when every row is there.
    return y >= rows || (y == rows - 1 && x == w);
}

}  // namespace genv
