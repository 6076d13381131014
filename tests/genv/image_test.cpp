// Pictures from files: each format to genv's pixels, transparency for sprites,
// the size limits, and every kind of file that must be refused with the canvas
// left as it was. The files are made here: BMP by genv's own save or byte by byte
// (run-length encoded), PNG and JPEG by stb's writer (PNG data and progressive
// scans also by hand), GIF by a small encoder below.
#include "graphics.hpp"
#include "surface_probe.hpp"

#include <SDL/SDL.h>
#include "scratch.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

using genv::canvas;
using bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

void append(void* context, void* data, int size)
{
    auto* out = static_cast<bytes*>(context);
    out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}

// A PNG of w x h pixels of n channels (1 grey, 3 RGB, 4 RGBA).
bytes png(int w, int h, int n, const bytes& pixels)
{
    bytes out;
    stbi_write_png_to_func(append, &out, w, h, n, pixels.data(), w * n);
    return out;
}

bytes jpeg(int w, int h, const bytes& rgb)
{
    bytes out;
    stbi_write_jpg_to_func(append, &out, w, h, 3, rgb.data(), 100);
    return out;
}

// A JPEG whose first Huffman table claims 16 x 255 codes, more than the 256 the
// format allows; with its segment's length field set to length unless that is 0.
bytes oversized_huffman_table(int length)
{
    bytes b = jpeg(8, 8, bytes(8 * 8 * 3, 77));
    for (std::size_t i = 0; i + 21 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC4) {
            if (length) {
                b[i + 2] = std::uint8_t(length >> 8);
                b[i + 3] = std::uint8_t(length);
            }
            std::fill(b.begin() + long(i) + 5, b.begin() + long(i) + 21, 0xFF);
            return b;
        }
    return {};
}

// The PNG png with the length field of its first chunk of the given kind set to length.
bytes chunk_claiming(bytes png, const char (&kind)[5], std::uint32_t length)
{
    for (std::size_t i = 8; i + 8 <= png.size(); i += 12 + (std::size_t(png[i]) << 24 | std::size_t(png[i + 1]) << 16 |
                                                           std::size_t(png[i + 2]) << 8 | png[i + 3]))
        if (std::equal(kind, kind + 4, png.begin() + long(i) + 4)) {
            for (int k = 0; k < 4; ++k) png[i + std::size_t(k)] = std::uint8_t(length >> (24 - 8 * k));
            return png;
        }
    return {};
}

// The file behind two FF fill bytes, which the JPEG decoder skips before the start marker.
bytes with_fill(bytes b)
{
    b.insert(b.begin(), {0xFF, 0xFF});
    return b;
}

// A GIF of up to four colours, index 3 transparent. Its LZW codes stay 3 bits
// wide: a clear code every two pixels keeps the code table from growing.
bytes gif(int w, int h, const bytes& indices, const bytes& palette)
{
    bytes out = {'G', 'I', 'F', '8', '9', 'a', std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h),
                 std::uint8_t(h >> 8), 0xF1, 0, 0};
    out.insert(out.end(), palette.begin(), palette.end());
    const bytes control = {0x21, 0xF9, 4, 0x01, 0, 0, 3, 0};  // transparent index 3
    out.insert(out.end(), control.begin(), control.end());
    const bytes image = {0x2C, 0, 0, 0, 0, std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h), std::uint8_t(h >> 8), 0, 2};
    out.insert(out.end(), image.begin(), image.end());
    bytes data;
    std::uint32_t bits = 0;
    int count = 0;
    auto code = [&](std::uint32_t c) {
        bits |= c << count;
        count += 3;
        while (count >= 8) {
            data.push_back(std::uint8_t(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (i % 2 == 0) code(4);
        code(indices[i]);
    }
    code(5);
    if (count > 0) data.push_back(std::uint8_t(bits));
    for (std::size_t i = 0; i < data.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - i);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    out.push_back(0);
    out.push_back(0x3B);
    return out;
}

// A file as genv's own save writes it.
bytes saved(const canvas& c)
{
    const scratch_folder scratch("genv_image");
    const std::string file = (scratch / "saved.bmp").string();
    c.save(file);
    std::ifstream in(file, std::ios::binary);
    return bytes{std::istreambuf_iterator<char>(in), {}};
}

// A canvas of w x h with a distinct colour in every pixel.
canvas colourful(int w, int h)
{
    canvas c(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            c << genv::move_to(x, y) << genv::color(40 * x, 20 * y + 1, 99) << genv::box(1, 1);
    return c;
}

void put_le(bytes& b, std::size_t at, std::uint32_t v, int n)
{
    for (int k = 0; k < n; ++k) b[at + std::size_t(k)] = std::uint8_t(v >> (8 * k));
}

// A BMP file with the 40-byte header: palette (blue, green, red, 0 each) then pixels.
bytes bmp(int w, int h, int bits, int compression, const bytes& palette, const bytes& pixels)
{
    bytes b(54);
    b[0] = 'B';
    b[1] = 'M';
    put_le(b, 2, std::uint32_t(54 + palette.size() + pixels.size()), 4);
    put_le(b, 10, std::uint32_t(54 + palette.size()), 4);
    put_le(b, 14, 40, 4);
    put_le(b, 18, std::uint32_t(w), 4);
    put_le(b, 22, std::uint32_t(h), 4);
    put_le(b, 26, 1, 2);
    put_le(b, 28, std::uint32_t(bits), 2);
    put_le(b, 30, std::uint32_t(compression), 4);
    put_le(b, 46, std::uint32_t(palette.size() / 4), 4);
    b.insert(b.end(), palette.begin(), palette.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// The 24-bit BMP b (bottom row first, as save writes it) stored top row first.
bytes top_down(bytes b)
{
    const int w = b[18] | b[19] << 8, h = b[22] | b[23] << 8;
    const std::size_t row = std::size_t(w * 3 + 3) / 4 * 4, start = 54;
    for (int y = 0; y < h / 2; ++y)
        std::swap_ranges(b.begin() + long(start + row * std::size_t(y)), b.begin() + long(start + row * std::size_t(y + 1)),
                         b.begin() + long(start + row * std::size_t(h - 1 - y)));
    put_le(b, 22, std::uint32_t(-h), 4);
    return b;
}

// Red, green, blue and 0x0A141E.
const bytes four_colours = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 30, 20, 10, 0};

// 3 x 2, bottom row first: one pixel of colour 3, one skipped, one of colour 3, end of the
// row; then colours 0, 1, 2 given one by one (padded to an even count), end of the picture.
bytes rle8() { return bmp(3, 2, 8, 1, four_colours, {1, 3, 0, 2, 1, 0, 1, 3, 0, 0, 0, 3, 0, 1, 2, 0, 0, 1}); }
bytes rle4() { return bmp(3, 2, 4, 2, four_colours, {1, 0x30, 0, 2, 1, 0, 1, 0x30, 0, 0, 0, 3, 0x01, 0x20, 0, 1}); }

// Literal runs in the middle of a row, each padded to a whole number of 16-bit words, and
// runs after them in the same row; bottom row first. 8 x 2: colours 1, 1, then 0, 2, 3 given
// one by one (an odd count: a byte of padding), then three of colour 2; then 3, 2, 1, 0, 3
// one by one (padded) and three of colour 0.
bytes rle8_literals()
{
    return bmp(8, 2, 8, 1, four_colours, {2, 1, 0, 3, 0, 2, 3, 0, 3, 2, 0, 0,  //
                                          0, 5, 3, 2, 1, 0, 3, 0, 3, 0, 0, 1});
}
// 10 x 2, two indices a byte: 1, 1, 0 one by one (two bytes, no padding), 2, 3, 2, 1, 0
// (three bytes and one of padding), two of colour 3; then one of colour 0, 3, 2, 1, 0, 3, 0
// (an even count in three bytes and one of padding), three of colour 2.
bytes rle4_literals()
{
    return bmp(10, 2, 4, 2, four_colours, {0, 3, 0x11, 0x00, 0, 5, 0x23, 0x21, 0x00, 0, 2, 0x33, 0, 0,  //
                                           1, 0x00, 0, 6, 0x32, 0x10, 0x30, 0, 3, 0x22, 0, 1});
}

// The JPEG j with its one scan (from FF DA to the end marker) replaced by scans.
bytes with_scans(const bytes& j, const bytes& scans)
{
    for (std::size_t i = 0; i + 1 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xDA) {
            bytes out(j.begin(), j.begin() + long(i));
            out.insert(out.end(), scans.begin(), scans.end());
            out.insert(out.end(), {0xFF, 0xD9});
            return out;
        }
    return {};
}

// The scan of the JPEG j, from FF DA to the end marker.
bytes scan_of(const bytes& j)
{
    for (std::size_t i = 0; i + 1 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xDA) return bytes(j.begin() + long(i), j.end() - 2);
    return {};
}

// A progressive JPEG of 8 x 8 whose scans, without data, read the bands given as
// {first coefficient, last, bit refined (0 for a first scan), lowest bit read}: the DC
// band of all three components in one scan, any other band in a scan for each.
bytes progressive(const std::vector<std::array<int, 4>>& bands)
{
    bytes j = jpeg(8, 8, bytes(8 * 8 * 3, 128));
    for (std::size_t i = 0; i + 1 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xC0) j[i + 1] = 0xC2;
    const bytes header = scan_of(j);  // FF DA, length 12, three components, then Ss Se Ah/Al
    bytes scans;
    for (const auto& b : bands) {
        const bytes band = {std::uint8_t(b[0]), std::uint8_t(b[1]), std::uint8_t(b[2] << 4 | b[3])};
        if (b[0] == 0) {
            scans.insert(scans.end(), header.begin(), header.begin() + 11);
            scans.insert(scans.end(), band.begin(), band.end());
        } else {
            for (int c = 0; c < 3; ++c) {  // component id and tables
                scans.insert(scans.end(), {0xFF, 0xDA, 0, 8, 1, header[std::size_t(5 + 2 * c)], header[std::size_t(6 + 2 * c)]});
                scans.insert(scans.end(), band.begin(), band.end());
            }
        }
    }
    return with_scans(j, scans);
}

// The DC coefficients read a bit at a time from bit top down (13 at most: 14 scans), then
// the first ac coefficients of each component in a scan each.
std::vector<std::array<int, 4>> dc_bit_by_bit(int top = 13, int ac = 0)
{
    std::vector<std::array<int, 4>> bands = {{0, 0, 0, top}};
    for (int b = top; b > 0; --b) bands.push_back({0, 0, b, b - 1});
    for (int k = 1; k <= ac; ++k) bands.push_back({k, k, 0, 0});
    return bands;
}

// The JPEG j carrying a thumbnail, itself a JPEG, in an APP1 segment as cameras write it.
bytes with_thumbnail(const bytes& j)
{
    const bytes thumbnail = jpeg(8, 8, bytes(8 * 8 * 3, 30));
    bytes segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), thumbnail.begin(), thumbnail.end());
    segment[2] = std::uint8_t((segment.size() - 2) >> 8);
    segment[3] = std::uint8_t(segment.size() - 2);
    bytes out = j;
    out.insert(out.begin() + 2, segment.begin(), segment.end());
    return out;
}

// A zlib stream of n zero bytes, each 258 a copy of the 258 before (deflate's longest):
// 13 bits for 258 bytes, as a bomb packs its data.
bytes zeros_deflated(std::size_t n)
{
    bytes out = {0x78, 0x01};
    std::uint32_t bits = 0;
    int count = 0;
    auto put = [&](std::uint32_t v, int n_bits) {  // least significant bit first
        bits |= v << count;
        count += n_bits;
        for (; count >= 8; count -= 8, bits >>= 8) out.push_back(std::uint8_t(bits));
    };
    auto code = [&](std::uint32_t c, int n_bits) {  // Huffman codes go most significant bit first
        for (int k = n_bits - 1; k >= 0; --k) put(c >> k & 1, 1);
    };
    put(1, 1);  // the last block
    put(1, 2);  // of fixed codes
    code(0x30, 8);  // a literal 0
    std::size_t left = n - 1;
    for (; left >= 258; left -= 258) {
        code(0xC5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    for (; left > 0; --left) code(0x30, 8);
    code(0, 7);  // end of the block
    if (count > 0) out.push_back(std::uint8_t(bits));
    const std::uint32_t adler = std::uint32_t(n % 65521) << 16 | 1;  // of zeros only
    for (int k = 3; k >= 0; --k) out.push_back(std::uint8_t(adler >> (8 * k)));
    return out;
}

// A PNG of w x h grey pixels of 8 bits whose data chunk holds the zlib stream z.
bytes png_with_data(int w, int h, bool interlaced, const bytes& z)
{
    bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* kind, const bytes& data) {
        bytes c = {std::uint8_t(data.size() >> 24), std::uint8_t(data.size() >> 16), std::uint8_t(data.size() >> 8),
                   std::uint8_t(data.size())};
        c.insert(c.end(), kind, kind + 4);
        c.insert(c.end(), data.begin(), data.end());
        const std::uint32_t crc = stbiw__crc32(c.data() + 4, int(data.size() + 4));
        for (int k = 3; k >= 0; --k) c.push_back(std::uint8_t(crc >> (8 * k)));
        out.insert(out.end(), c.begin(), c.end());
    };
    chunk("IHDR", {0, 0, std::uint8_t(w >> 8), std::uint8_t(w), 0, 0, std::uint8_t(h >> 8), std::uint8_t(h), 8, 0, 0, 0,
                   std::uint8_t(interlaced)});
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
}

// A folder of scratch files, removed afterwards.
class PictureFiles : public testing::Test {
protected:
    std::string write(const std::string& name, const bytes& data)
    {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
        return p.string();
    }

    scratch_folder scratch{"genv_image"};
    const fs::path dir = scratch.path();
};

// The 3 x 2 picture every format is checked with; RGBA.
const bytes rgba = {
    255, 0, 0, 255,  0, 255, 0, 255,     0, 0, 255, 255,
    10, 20, 30, 255, 200, 100, 50, 0,    1, 2, 3, 128,
};

struct format_case {
    const char* name;
    bytes (*make)();
    int width, height;
    std::vector<std::uint32_t> want;
    int tolerance;  // per colour byte, for lossy JPEG
    std::size_t tail;  // bytes at the end a file can lose and still hold every pixel
};

void PrintTo(const format_case& c, std::ostream* os) { *os << c.name; }

const format_case formats[] = {
    // A fully transparent pixel becomes black; a half transparent one keeps its colour.
    {"png_rgba", [] { return png(3, 2, 4, rgba); }, 3, 2,
     {0xFF0000, 0x00FF00, 0x0000FF, 0x0A141E, 0, 0x010203}, 0, 0},
    {"png_grey", [] { return png(2, 1, 1, {0, 200}); }, 2, 1, {0, 0xC8C8C8}, 0, 0},
    {"gif", [] { return gif(3, 2, {0, 1, 2, 3, 0, 1}, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}); }, 3, 2,
     {0xFF0000, 0x00FF00, 0x0000FF, 0, 0xFF0000, 0x00FF00}, 0, 1},  // the trailer byte
    {"jpeg", [] { return jpeg(8, 8, [] { bytes b; for (int i = 0; i < 64; ++i) b.insert(b.end(), {90, 160, 220}); return b; }()); },
     8, 8, std::vector<std::uint32_t>(64, 0x5AA0DC), 3, 0},
    // BMP by genv's own save: rows of 9 bytes padded to 12, the last row's padding not needed.
    {"bmp", [] {
         canvas c(3, 2);
         c << genv::move_to(0, 0) << genv::color(255, 0, 0) << genv::box(1, 1) << genv::move_to(2, 1)
           << genv::color(1, 2, 3) << genv::box(1, 1);
         return saved(c);
     }, 3, 2, {0xFF0000, 0, 0, 0, 0, 0x010203}, 0, 3},
    {"bmp_top_down", [] {
         canvas c(3, 2);
         c << genv::move_to(0, 0) << genv::color(255, 0, 0) << genv::box(1, 1) << genv::move_to(2, 1)
           << genv::color(1, 2, 3) << genv::box(1, 1);
         return top_down(saved(c));
     }, 3, 2, {0xFF0000, 0, 0, 0, 0, 0x010203}, 0, 3},
    // The skipped pixel is black. Without the end mark (and padding) every row is still there.
    {"bmp_rle8", rle8, 3, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x0A141E, 0, 0x0A141E}, 0, 3},
    {"bmp_rle4", rle4, 3, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x0A141E, 0, 0x0A141E}, 0, 2},
    {"bmp_rle8_literals", rle8_literals, 8, 2,
     {0x0A141E, 0x0000FF, 0x00FF00, 0xFF0000, 0x0A141E, 0xFF0000, 0xFF0000, 0xFF0000,
      0x00FF00, 0x00FF00, 0xFF0000, 0x0000FF, 0x0A141E, 0x0000FF, 0x0000FF, 0x0000FF}, 0, 2},
    {"bmp_rle4_literals", rle4_literals, 10, 2,
     {0xFF0000, 0x0A141E, 0x0000FF, 0x00FF00, 0xFF0000, 0x0A141E, 0xFF0000, 0x0000FF, 0x0000FF, 0x0000FF,
      0x00FF00, 0x00FF00, 0xFF0000, 0x0000FF, 0x0A141E, 0x0000FF, 0x00FF00, 0xFF0000, 0x0A141E, 0x0A141E}, 0, 2},
};

class ImageFormat : public PictureFiles, public testing::WithParamInterface<format_case> {};

TEST_P(ImageFormat, GivesGenvPixelsWithThePenAtTheCentre)
{
    const format_case& f = GetParam();
    canvas c(5, 5);
    c.set_transparent(true);
    ASSERT_TRUE(c.load_image(write(f.name, f.make())));
    ASSERT_EQ(c.width(), f.width);
    ASSERT_EQ(c.height(), f.height);
    EXPECT_EQ(c.x(), f.width / 2);
    EXPECT_EQ(c.y(), f.height / 2);
    EXPECT_TRUE(c.is_transparent());  // settings other than the surface stay
    // The same kind of surface open makes.
    EXPECT_EQ(c.sdl_surface()->format->BitsPerPixel, 32);
    EXPECT_EQ(c.sdl_surface()->format->Rmask, 0xFF0000u);
    EXPECT_EQ(c.sdl_surface()->format->Bmask, 0x0000FFu);
    const std::vector<std::uint32_t> got = pixels(c);
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("pixel " + std::to_string(i));
        EXPECT_EQ(got[i] >> 24, 0u);
        for (int shift = 0; shift < 24; shift += 8)
            EXPECT_NEAR(int(got[i] >> shift & 0xFF), int(f.want[i] >> shift & 0xFF), f.tolerance);
    }
}

// Cut short anywhere before its last pixel, a file gives false with the canvas as it
// was (a decoder reads missing bytes as zeros: the picture would come out black there).
TEST_P(ImageFormat, ACutFileIsRefusedUnlessEveryPixelIsThere)
{
    const format_case& f = GetParam();
    const bytes whole = f.make();
    for (std::size_t n = 0; n < whole.size(); ++n) {
        canvas c(4, 3);
        const std::string file = write("cut", bytes(whole.begin(), whole.begin() + long(n)));
        if (n + f.tail >= whole.size()) {
            EXPECT_TRUE(c.load_image(file)) << n << " bytes";
            EXPECT_EQ(c.width(), f.width) << n << " bytes";
        } else {
            EXPECT_FALSE(c.load_image(file)) << n << " of " << whole.size() << " bytes";
            EXPECT_EQ(c.width(), 4) << n << " bytes";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageFormat, testing::ValuesIn(formats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PictureFiles, TransparentPixelsOfASpriteAreKeyedOut)
{
    canvas sprite;
    ASSERT_TRUE(sprite.load_image(write("sprite.png", png(3, 2, 4, rgba))));
    sprite.set_transparent(true);
    canvas scene(3, 2);
    scene << genv::color(0, 0, 99) << genv::move_to(0, 0) << genv::box(3, 2);
    scene.blitfrom(sprite, -1, -1, -1, -1, 0, 0);
    EXPECT_EQ(pixels(scene), (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0x0A141E, 0x000063, 0x010203}));
}

TEST_F(PictureFiles, SizeLimits)
{
    struct {
        int w, h;
        bool loads;
    } const cases[] = {
        {16383, 1, true},   // a row of 65532 bytes: SDL 1.2 keeps it in 16 bits
        {16384, 1, false},
        {1, 16383, true},
        {1, 16384, false},
        {8192, 4097, false},  // past 2^25 pixels
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        canvas img(2, 2);
        EXPECT_EQ(img.load_image(write("big.png", png(c.w, c.h, 1, bytes(std::size_t(c.w) * c.h)))), c.loads);
        EXPECT_EQ(img.width(), c.loads ? c.w : 2);
    }
}

TEST_F(PictureFiles, WhatIsNotAPictureIsRefusedAndTheCanvasKept)
{
    const bytes good = png(3, 2, 4, rgba);
    const std::string good_file = write("good.png", good);
    fs::create_directory(dir / "folder");
#ifndef _WIN32
    mkfifo((dir / "fifo").c_str(), 0600);
    fs::create_symlink(dir / "fifo", dir / "link_to_fifo");
#endif
    // A TGA picture: stb_image could decode it, genv leaves the format out.
    const bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 10, 20, 30};

    const std::string cases[] = {
        (dir / "missing.png").string(),
        (dir / "folder").string(),
#ifdef _WIN32
        "CON",
        (dir / "NUL.png").string(),
#else
        (dir / "fifo").string(),
        (dir / "link_to_fifo").string(),
        "/dev/zero",
#endif
        write("empty.png", {}),
        write("text.png", {'h', 'e', 'l', 'l', 'o'}),
        write("half.png", bytes(good.begin(), good.begin() + long(good.size() / 2))),
        write("picture.tga", tga),
        // Found by fuzz_image: Debian's stb_image wrote past its tables on these.
        write("huffman.jpg", oversized_huffman_table(0)),
        write("huffman_short.jpg", oversized_huffman_table(3)),  // a length that ends inside the table
        write("huffman_fill.jpg", with_fill(oversized_huffman_table(0))),  // FF fill before the start
        // A data chunk claiming 1 GiB past the end: the decoder asked for 2 GiB before reading it.
        write("idat_claim.png", chunk_claiming(good, "IDAT", 0x3FFFFFF0)),
        // Cut files: a BMP after 8 of its 16 rows, a BMP header declaring 16383 x 2048 and
        // nothing more, a GIF cut to half its bytes.
        write("rows.bmp", [] { const bytes b = saved(colourful(4, 16)); return bytes(b.begin(), b.begin() + 54 + 8 * 12); }()),
        write("header.bmp", bmp(16383, 2048, 24, 0, {}, {})),
        write("half.gif", [] {
            const bytes g = gif(16, 16, bytes(256, 1), {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30});
            return bytes(g.begin(), g.begin() + long(g.size() / 2));
        }()),
        // Run-length encoded BMP files that break the rules: a run past its row, a colour past
        // the palette, a skip past the picture, rows stored top row first.
        write("run.bmp", bmp(3, 2, 8, 1, four_colours, {4, 0, 0, 1})),
        write("colour.bmp", bmp(3, 2, 8, 1, four_colours, {1, 4, 0, 1})),
        write("skip.bmp", bmp(3, 2, 8, 1, four_colours, {0, 2, 4, 0, 0, 1})),
        write("rle_top_down.bmp", [] { bytes b = rle8(); put_le(b, 22, std::uint32_t(-2), 4); return b; }()),
        good_file + std::string(1, '\0') + "x",  // the name must not be cut at the zero byte
        "",
    };
    for (const std::string& file : cases) {
        SCOPED_TRACE("file " + file);
        canvas c(4, 3);
        c << genv::color(1, 2, 3) << genv::move_to(1, 1) << genv::box(2, 2) << genv::move_to(0, 2);
        const std::vector<std::uint32_t> before = pixels(c);
        EXPECT_FALSE(c.load_image(file));
        EXPECT_EQ(pixels(c), before);
        EXPECT_EQ(c.width(), 4);
        EXPECT_EQ(c.x(), 0);
        EXPECT_EQ(c.y(), 2);
    }
}

// The decoder goes over every block of a component for each scan that names it, with
// data or without: a file that repeats a scan costs time without bound. Each scan must
// read the coefficients it covers to a lower bit than before: a sequential scan reads
// them whole, so each component is in one; a progressive file may refine from bit 13 down.
// Past 100 scans, a file is refused.
TEST_F(PictureFiles, AJpegScanMustReadWhatNoScanBeforeItRead)
{
    const bytes sequential = jpeg(8, 8, bytes(8 * 8 * 3, 77));
    const bytes scan = scan_of(sequential);
    bytes twice = scan;
    twice.insert(twice.end(), scan.begin(), scan.end());
    std::vector<std::array<int, 4>> dc_again = dc_bit_by_bit();
    dc_again.push_back({0, 0, 1, 0});
    const struct {
        const char* name;
        bytes file;
        bool loads;
    } cases[] = {
        {"sequential, its scan repeated", with_scans(sequential, twice), false},
        {"progressive, DC then AC in two bands", progressive({{0, 0, 0, 0}, {1, 5, 0, 0}, {6, 63, 0, 0}}), true},
        {"progressive, a band read again", progressive({{0, 0, 0, 0}, {1, 63, 0, 0}, {6, 63, 0, 0}}), false},
        {"progressive, DC in 14 scans of a bit", progressive(dc_bit_by_bit()), true},
        {"progressive, DC refined once more", progressive(dc_again), false},
        // At most 100 scans in all, as many as libjpeg's scan scripts allow.
        {"progressive, 100 scans", progressive(dc_bit_by_bit(12, 29)), true},
        {"progressive, 101 scans", progressive(dc_bit_by_bit(13, 29)), false},
        // The scans of a thumbnail are the thumbnail's, not the picture's.
        {"sequential with a thumbnail", with_thumbnail(sequential), true},
        {"progressive with a thumbnail", with_thumbnail(progressive(dc_bit_by_bit())), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        canvas img(2, 2);
        EXPECT_EQ(img.load_image(write("scans.jpg", c.file)), c.loads);
        EXPECT_EQ(img.width(), c.loads ? 8 : 2);
    }
}

// A PNG's data inflates no further than its rows need: a small file declaring one pixel
// whose data inflates to a gigabyte took 10 s and a gigabyte of memory before loading.
// A little more than the rows is read as before, as some encoders write it.
TEST_F(PictureFiles, PngDataInflatingPastItsRowsIsRefused)
{
    const std::size_t rows = 1000 * (1 + 1000);  // 1000 x 1000 grey, a filter byte a row
    const struct {
        const char* name;
        int side;
        bool interlaced;
        std::size_t inflated;
        bool loads;
    } cases[] = {
        {"exactly its rows", 1, false, 2, true},
        {"a little more", 1, false, 300, true},
        // The seven passes of an interlaced picture need a little more than plain rows.
        {"interlaced", 1000, true, rows + rows / 100, true},
        {"a mebibyte for one pixel", 1, false, 1 << 20, false},
        {"four times its rows", 1000, false, 4 * rows, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        canvas img(2, 2);
        EXPECT_EQ(img.load_image(write("data.png", png_with_data(c.side, c.side, c.interlaced, zeros_deflated(c.inflated)))),
                  c.loads);
        EXPECT_EQ(img.width(), c.loads ? c.side : 2);
    }
}

TEST_F(PictureFiles, ACanvasWithoutSurfaceGetsOneAndTheWindowRefuses)
{
    const std::string file = write("good.png", png(3, 2, 4, rgba));
    canvas c;
    EXPECT_TRUE(c.load_image(file));
    EXPECT_EQ(c.width(), 3);
    // The window's surface is SDL's video mode, never replaced by a picture.
    EXPECT_FALSE(genv::gout.load_image(file));
    EXPECT_EQ(genv::gout.sdl_surface(), nullptr);
}

}  // namespace
