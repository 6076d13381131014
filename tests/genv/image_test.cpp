// Pictures from files: each format to genv's pixels, transparency for sprites,
// the size limits, and every kind of file that must be refused with the canvas
// left as it was. The files are made here: BMP by genv's own save, PNG and JPEG
// by stb's writer, GIF by a small encoder below.
#include "graphics.hpp"
#include "surface_probe.hpp"

#include <SDL/SDL.h>
#include "scratch.hpp"
#include <gtest/gtest.h>

#include <algorithm>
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

// A folder of scratch files, removed afterwards.
class Files : public testing::Test {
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
};

void PrintTo(const format_case& c, std::ostream* os) { *os << c.name; }

const format_case formats[] = {
    // A fully transparent pixel becomes black; a half transparent one keeps its colour.
    {"png_rgba", [] { return png(3, 2, 4, rgba); }, 3, 2,
     {0xFF0000, 0x00FF00, 0x0000FF, 0x0A141E, 0, 0x010203}, 0},
    {"png_grey", [] { return png(2, 1, 1, {0, 200}); }, 2, 1, {0, 0xC8C8C8}, 0},
    {"gif", [] { return gif(3, 2, {0, 1, 2, 3, 0, 1}, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}); }, 3, 2,
     {0xFF0000, 0x00FF00, 0x0000FF, 0, 0xFF0000, 0x00FF00}, 0},
    {"jpeg", [] { return jpeg(8, 8, [] { bytes b; for (int i = 0; i < 64; ++i) b.insert(b.end(), {90, 160, 220}); return b; }()); },
     8, 8, std::vector<std::uint32_t>(64, 0x5AA0DC), 3},
    // BMP by genv's own save.
    {"bmp", [] {
         canvas c(3, 2);
         c << genv::move_to(0, 0) << genv::color(255, 0, 0) << genv::box(1, 1) << genv::move_to(2, 1)
           << genv::color(1, 2, 3) << genv::box(1, 1);
         const scratch_folder scratch("genv_image");
         const std::string file = (scratch / "saved.bmp").string();
         c.save(file);
         std::ifstream in(file, std::ios::binary);
         return bytes{std::istreambuf_iterator<char>(in), {}};
     }, 3, 2, {0xFF0000, 0, 0, 0, 0, 0x010203}, 0},
};

class ImageFormat : public Files, public testing::WithParamInterface<format_case> {};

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

// Cut short anywhere, a file gives false with the canvas as it was, or the whole
// picture's size (a decoder may fill in what is missing); never a crash.
TEST_P(ImageFormat, EveryTruncationIsRefusedOrWhole)
{
    const format_case& f = GetParam();
    const bytes whole = f.make();
    for (std::size_t n = 0; n < whole.size(); ++n) {
        canvas c(4, 3);
        const std::string file = write("cut", bytes(whole.begin(), whole.begin() + long(n)));
        if (c.load_image(file)) {
            EXPECT_EQ(c.width(), f.width) << n << " bytes";
            EXPECT_EQ(c.height(), f.height) << n << " bytes";
        } else {
            EXPECT_EQ(c.width(), 4) << n << " bytes";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageFormat, testing::ValuesIn(formats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Files, TransparentPixelsOfASpriteAreKeyedOut)
{
    canvas sprite;
    ASSERT_TRUE(sprite.load_image(write("sprite.png", png(3, 2, 4, rgba))));
    sprite.set_transparent(true);
    canvas scene(3, 2);
    scene << genv::color(0, 0, 99) << genv::move_to(0, 0) << genv::box(3, 2);
    scene.blitfrom(sprite, -1, -1, -1, -1, 0, 0);
    EXPECT_EQ(pixels(scene), (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0x0A141E, 0x000063, 0x010203}));
}

TEST_F(Files, SizeLimits)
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

TEST_F(Files, WhatIsNotAPictureIsRefusedAndTheCanvasKept)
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

TEST_F(Files, ACanvasWithoutSurfaceGetsOneAndTheWindowRefuses)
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
