// Text: the built-in 8 x 17 font (placement, line breaks, edges, blending) and
// TrueType fonts through SDL_ttf (placement, cutting, measuring, loading), and
// UTF-8 text as the built-in font's bytes, checked against the C library's converter.
#include "graphics.hpp"
#include "iconv_probe.hpp"
#include "surface_probe.hpp"
#include "pixel_access.hpp"

#include <SDL/SDL.h>
#include <SDL/SDL_ttf.h>
#include "scratch.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using genv::canvas;
using namespace std::string_literals;
namespace fs = std::filesystem;

const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

constexpr std::uint32_t ink = 0xC86432;         // (200, 100, 50)
constexpr std::uint32_t background = 0x102030;  // (16, 32, 48)

// Reads pixels under SDL's lock where SDL asks for one.
std::uint32_t pixel(const canvas& c, int x, int y) { return pixels(c)[y * c.width() + x]; }

void poke(canvas& c, int x, int y, std::uint32_t v)
{
    SDL_Surface* s = c.sdl_surface();
    ASSERT_FALSE(SDL_MUSTLOCK(s));
    reinterpret_cast<std::uint32_t*>(static_cast<char*>(s->pixels) + y * s->pitch)[x] = v;
}

void fill(canvas& c, std::uint32_t v) { SDL_FillRect(c.sdl_surface(), nullptr, v); }

// A canvas painted in the background colour, pen at (x, y), colour ink.
struct page {
    canvas c;
    page(int w, int h, int x, int y) : c(w, h)
    {
        fill(c, background);
        c.move_point(x - c.x(), y - c.y());
        c.set_color(200, 100, 50);
    }
};

struct ink_box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
};

// The smallest rectangle holding every pixel that differs from bg.
ink_box ink_of(const canvas& c, std::uint32_t bg)
{
    ink_box b;
    const auto px = pixels(c);
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x)
            if (px[y * c.width() + x] != bg) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
    return b;
}

bool have_fonts() { return fs::exists(sans) && fs::exists(mono); }

#define REQUIRE_FONTS() \
    if (!have_fonts()) GTEST_SKIP() << "DejaVu fonts not installed under /usr/share/fonts/truetype/dejavu"

// Built-in font

// One glyph cell expected on the surface: the glyph's row 13 lies on pen_y.
struct cell {
    unsigned char code;
    int x, pen_y;
};

struct builtin_case {
    const char* name;
    std::string text;
    int width;
    int x, y;
    std::vector<cell> cells;
    int end_x, end_y;
};

// The surface as it must look: background with the listed cells in ink, cut at the width.
std::vector<std::uint32_t> expected_page(int w, int h, const std::vector<cell>& cells)
{
    std::vector<std::uint32_t> out(std::size_t(w) * h, background);
    for (const cell& c : cells)
        for (int r = 0; r < 17; ++r)
            for (int k = 0; k < 8 && c.x + k < w; ++k) {
                const unsigned a = (genv::charfaces[c.code * 17 + r] >> (4 * k)) & 0xF;
                if (a == 15) out[(c.pen_y - 13 + r) * w + c.x + k] = ink;
                else if (a != 0) ADD_FAILURE() << "partial coverage in glyph " << int(c.code);
            }
    return out;
}

void PrintTo(const builtin_case& c, std::ostream* os) { *os << c.name; }

class BuiltinText : public testing::TestWithParam<builtin_case> {};

// A program may ask SDL_ttf whether it runs, on every platform: genv's start
// holds one start, and each TTF_Init and TTF_Quit of its own counts.
TEST(TrueTypeLibrary, CountsItsStarts)
{
    const int running = TTF_WasInit();
    EXPECT_GE(running, 1) << "genv's start started SDL_ttf";
    ASSERT_EQ(TTF_Init(), 0);
    EXPECT_EQ(TTF_WasInit(), running + 1);
    TTF_Quit();
    EXPECT_EQ(TTF_WasInit(), running);
}

TEST_P(BuiltinText, DrawsTheCellsAndMovesThePen)
{
    const builtin_case& t = GetParam();
    page p(t.width, 100, t.x, t.y);
    p.c.draw_text(t.text);
    const auto got = pixels(p.c);
    const auto want = expected_page(t.width, 100, t.cells);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < t.width; ++x)
            ASSERT_EQ(got[y * t.width + x], want[y * t.width + x]) << "pixel (" << x << ", " << y << ")";
    EXPECT_EQ(p.c.x(), t.end_x);
    EXPECT_EQ(p.c.y(), t.end_y);
}

INSTANTIATE_TEST_SUITE_P(Cases, BuiltinText, testing::Values(
    builtin_case{"TooHighAtRow12", "A", 100, 10, 12, {}, 10, 12},
    builtin_case{"TopRowOnYZeroAtRow13", "A", 100, 10, 13, {{'A', 10, 13}}, 18, 13},
    builtin_case{"LowestRowOnY98AtRow95", "g", 100, 10, 95, {{'g', 10, 95}}, 18, 95},
    builtin_case{"TooLowAtRow96", "g", 100, 10, 96, {}, 10, 96},
    builtin_case{"FirstLineTooHighDrawsNoLine", "\nA", 100, 10, 5, {}, 10, 5},
    builtin_case{"TwoCells", "AB", 100, 10, 20, {{'A', 10, 20}, {'B', 18, 20}}, 26, 20},
    builtin_case{"RightEdgeEndsTheWholeText", "AB\nC", 20, 10, 20, {{'A', 10, 20}, {'B', 18, 20}}, 19, 20},
    builtin_case{"CellEndingOnTheLastColumn", "AB", 100, 92, 20, {{'A', 92, 20}}, 99, 20},
    builtin_case{"LineBreakReturnsToTheLineStart", "A\nB", 100, 30, 20, {{'A', 30, 20}, {'B', 30, 37}}, 38, 37},
    builtin_case{"LineBreakOntoALineTooLow", "A\nB", 100, 30, 80, {{'A', 30, 80}}, 30, 97},
    builtin_case{"LineBreakOffTheSurface", "A\nB", 100, 30, 90, {{'A', 30, 90}}, 38, 90},
    builtin_case{"LineBreakOntoTheRowPastTheBottom", "A\nB", 100, 30, 83, {{'A', 30, 83}}, 38, 83},
    builtin_case{"TrailingLineBreak", "AB\n", 100, 30, 20, {{'A', 30, 20}, {'B', 38, 20}}, 30, 37},
    builtin_case{"BlankCells", " \0\x80"s, 100, 10, 20, {}, 34, 20},
    builtin_case{"ZeroByteDoesNotEndTheText", "A\0g"s, 100, 10, 20, {{'A', 10, 20}, {'g', 26, 20}}, 34, 20},
    builtin_case{"EmptyText", "", 100, 10, 20, {}, 10, 20}),
    [](const testing::TestParamInfo<builtin_case>& i) { return std::string(i.param.name); });

TEST(BuiltinFont, MarksOfCapitalAStandOnThePenRowsAbove)
{
    page p(100, 100, 10, 20);
    p.c.draw_text("A");
    const ink_box b = ink_of(p.c, background);
    EXPECT_EQ(b.left, 11);
    EXPECT_EQ(b.right, 17);
    EXPECT_EQ(b.top, 11);
    EXPECT_EQ(b.bottom, 19);
    EXPECT_EQ(pixel(p.c, 14, 11), ink);  // the apex
    EXPECT_EQ(pixel(p.c, 11, 18), ink);  // the feet
    EXPECT_EQ(pixel(p.c, 17, 19), ink);
    EXPECT_EQ(pixel(p.c, 14, 17), ink);         // the crossbar
    EXPECT_EQ(pixel(p.c, 14, 18), background);  // between the legs
}

TEST(BuiltinFont, FullCoverageKeepsThePixelsTopByte)
{
    page p(100, 100, 10, 20);
    poke(p.c, 14, 11, 0xAB102030);  // under the apex of 'A'
    poke(p.c, 10, 11, 0xAB102030);  // beside it
    p.c.draw_text("A");
    EXPECT_EQ(pixel(p.c, 14, 11), 0xAB000000 | ink);
    EXPECT_EQ(pixel(p.c, 10, 11), 0xAB102030u);
}

TEST(BuiltinFont, TextOnACanvasWithoutSurfaceDoesNothing)
{
    canvas c;
    const int x = c.x(), y = c.y();
    c.draw_text("AB\nC");
    EXPECT_EQ(c.sdl_surface(), nullptr);
    EXPECT_EQ(c.x(), x);
    EXPECT_EQ(c.y(), y);
}

struct blend_case {
    std::uint32_t pixel, color, coverage, result;
};

void PrintTo(const blend_case& c, std::ostream* os)
{
    *os << std::hex << "pixel " << c.pixel << ", colour " << c.color << ", coverage " << std::dec << c.coverage;
}

class Blend : public testing::TestWithParam<blend_case> {};

TEST_P(Blend, MixesEachColourByteAndKeepsTheTopByte)
{
    const blend_case& t = GetParam();
    EXPECT_EQ(genv::blend(t.pixel, t.color, t.coverage), t.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, Blend, testing::Values(
    blend_case{0x00102030, 0xFFFFFF, 8, 0x008F969E},   // (16, 32, 48) under white at 8: (143, 150, 158)
    blend_case{0xAB102030, 0xFFFFFF, 8, 0xAB8F969E},   // the top byte is the pixel's
    blend_case{0xAB102030, 0xC86432, 15, 0xABC86432},  // full coverage: the colour exactly
    blend_case{0xAB102030, 0xC86432, 0, 0xAB102030},   // none: unchanged
    blend_case{0x00000000, 0x101010, 7, 0x00070707},   // 112 / 15 = 7.47: the remainder is dropped
    blend_case{0x00FF0000, 0x0000FF, 5, 0x00AA0055}));  // bytes do not leak into each other

// Measures of the built-in font

TEST(BuiltinFont, WidthIsThatOfTheLongestLine)
{
    const canvas c(50, 50);
    const canvas none;  // measuring needs no surface
    const std::pair<std::string, int> cases[] = {
        {"ab\ncde\n", 24}, {"", 0}, {"\n\n", 0}, {"abcd\nx", 32}, {"x\nabcd", 32}, {"a\0b"s, 24}};
    for (const auto& [text, width] : cases) {
        EXPECT_EQ(c.twidth(text), width) << '"' << text << '"';
        EXPECT_EQ(none.twidth(text), width) << '"' << text << '"';
    }
    EXPECT_EQ(c.cascent(), 13);
    EXPECT_EQ(c.cdescent(), 4);
}

// TrueType fonts

// Exposes the font fields that load_font must leave or set.
struct font_probe : canvas {
    using canvas::canvas;
    using canvas::antialias;
    using canvas::font_file;
    using canvas::font_size;
};

TTF_Font* open_ttf(const std::string& file, int size) { return TTF_OpenFont(file.c_str(), size); }

TEST(TrueType, MeasuresAreSdlTtfs)
{
    REQUIRE_FONTS();
    canvas c(10, 10);
    ASSERT_TRUE(c.load_font(sans, 20));
    TTF_Font* f = open_ttf(sans, 20);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(c.cascent(), TTF_FontAscent(f));
    EXPECT_EQ(c.cdescent(), -TTF_FontDescent(f));
    EXPECT_GT(c.cdescent(), 0);
    // In one piece: the '\n' is measured as a glyph and ends no line.
    for (const std::string text : {"ab\ncde\n", "Wij", "ab"}) {
        int w = 0, h = 0;
        ASSERT_EQ(TTF_SizeUTF8(f, text.c_str(), &w, &h), 0);
        EXPECT_EQ(c.twidth(text), w) << text;
    }
    EXPECT_GT(c.twidth("ab\ncd"), c.twidth("abcd"));
    EXPECT_EQ(c.twidth(""), 0);
    TTF_CloseFont(f);
}

// The rows above and below the baseline, and the height of a text's image, in
// pixels as FreeType under SDL_ttf gives them, each rounded up from the font's
// own figures (DejaVu Sans: 1901 and -483 of 2048 to the em). The sizes are ones
// whose figures lie well between whole pixels, so that every renderer of
// TrueType rounds them alike.
TEST(TrueType, AscentDescentAndTextHeightAreSdlTtfsForDejaVuSans)
{
    REQUIRE_FONTS();
    const struct {
        int size, ascent, descent, height;
    } cases[] = {
        {12, 12, 2, 15},  // 11.14 above, 2.83 below
        {20, 19, 4, 24},  // 18.56, 4.72
        {33, 31, 7, 39},  // 30.63, 7.78
    };
    for (const auto& k : cases) {
        SCOPED_TRACE("size " + std::to_string(k.size));
        canvas c(10, 10);
        ASSERT_TRUE(c.load_font(sans, k.size));
        EXPECT_EQ(c.cascent(), k.ascent);
        EXPECT_EQ(c.cdescent(), k.descent);
        TTF_Font* f = open_ttf(sans, k.size);
        ASSERT_NE(f, nullptr);
        int w = 0, h = 0;
        EXPECT_EQ(TTF_SizeUTF8(f, "Wij", &w, &h), 0);
        EXPECT_EQ(h, k.height);
        SDL_Surface* img = TTF_RenderUTF8_Blended(f, "Wij", SDL_Color{255, 255, 255, 0});
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->h, k.height);
        SDL_FreeSurface(img);
        TTF_CloseFont(f);
    }
}

TEST(TrueType, TopOfTheTextImageIsOnThePenRow)
{
    REQUIRE_FONTS();
    const std::string text = "\xC3\x89gy";  // "Égy": an accent above, a descender below
    TTF_Font* f = open_ttf(sans, 16);
    ASSERT_NE(f, nullptr);
    SDL_Surface* img = TTF_RenderUTF8_Solid(f, text.c_str(), SDL_Color{255, 255, 255, 0});
    ASSERT_NE(img, nullptr);
    // The ink rows of SDL_ttf's own image, which must land from the pen row down.
    ink_box want;
    for (int y = 0; y < img->h; ++y)
        for (int x = 0; x < img->w; ++x)
            if (static_cast<const Uint8*>(img->pixels)[y * img->pitch + x] != 0) {
                want.left = std::min(want.left, x);
                want.right = std::max(want.right, x);
                want.top = std::min(want.top, y);
                want.bottom = std::max(want.bottom, y);
            }
    const int img_w = img->w;
    SDL_FreeSurface(img);
    TTF_CloseFont(f);
    ASSERT_FALSE(want.empty());

    page p(100, 60, 20, 30);
    ASSERT_TRUE(p.c.load_font(sans, 16, false));
    p.c.draw_text(text);
    const ink_box got = ink_of(p.c, background);
    EXPECT_EQ(got.top, 30 + want.top);
    EXPECT_EQ(got.bottom, 30 + want.bottom);
    EXPECT_EQ(got.left, 20 + want.left);
    EXPECT_EQ(got.right, 20 + want.right);
    EXPECT_LE(want.top, 4);  // the accent is near the top of the image, so no ink lies above the pen
    EXPECT_EQ(p.c.x(), 20 + img_w);
    EXPECT_EQ(p.c.y(), 30);
}

TEST(TrueType, CutAtTheRightEdgeWithThePenOnTheLastColumn)
{
    REQUIRE_FONTS();
    page p(100, 40, 90, 10);
    ASSERT_TRUE(p.c.load_font(sans, 16));
    const std::string text = "WWWWW";
    ASSERT_GE(p.c.twidth(text), 40);
    p.c.draw_text(text);
    const ink_box b = ink_of(p.c, background);
    ASSERT_FALSE(b.empty());
    EXPECT_GE(b.left, 90);  // nothing wraps round to the left
    EXPECT_EQ(b.right, 99);
    EXPECT_GE(b.top, 10);
    EXPECT_EQ(p.c.x(), 99);
    EXPECT_EQ(p.c.y(), 10);
}

TEST(TrueType, SolidDrawsTheColourAndBlendedMixesIntoIt)
{
    REQUIRE_FONTS();
    for (bool aa : {false, true}) {
        canvas c(120, 40);
        fill(c, 0);
        c.move_point(5 - c.x(), 5 - c.y());
        c.set_color(200, 100, 50);
        ASSERT_TRUE(c.load_font(sans, 24, aa));
        c.draw_text("Mix");
        int exact = 0, partial = 0;
        for (std::uint32_t v : pixels(c)) {
            if (v == 0) continue;
            const unsigned r = v >> 16 & 0xFF, g = v >> 8 & 0xFF, b = v & 0xFF;
            EXPECT_TRUE(r <= 200 && g <= 100 && b <= 50) << std::hex << v;
            if ((v & 0xFFFFFF) == ink) ++exact;
            else ++partial;
        }
        EXPECT_GT(exact, 0) << "antialias " << aa;
        if (aa) EXPECT_GT(partial, 0) << "blended text has soft edges";
        else EXPECT_EQ(partial, 0) << "solid text is the colour or nothing";
    }
}

TEST(TrueType, ZeroByteEndsTheText)
{
    REQUIRE_FONTS();
    page whole(100, 40, 5, 5), cut(100, 40, 5, 5);
    ASSERT_TRUE(whole.c.load_font(sans, 16));
    ASSERT_TRUE(cut.c.load_font(sans, 16));
    whole.c.draw_text("AB");
    cut.c.draw_text("AB\0CD"s);
    EXPECT_EQ(pixels(cut.c), pixels(whole.c));
    EXPECT_EQ(cut.c.x(), whole.c.x());
}

// Text that is not well-formed UTF-8, with the well-formed text it is drawn and
// measured as: each ill-formed sequence becomes U+FFFD, and so does each
// character past U+FFFF, which SDL_ttf 2.0 holds in 16 bits. SDL_ttf reads as
// many bytes as a lead byte announces, past the end of a text cut short.
struct utf8_case {
    const char* name;
    std::string text, seen_as;
};

void PrintTo(const utf8_case& c, std::ostream* os) { *os << c.name; }

class IllFormedUtf8 : public testing::TestWithParam<utf8_case> {};

TEST_P(IllFormedUtf8, IsDrawnAndMeasuredWithReplacementCharacters)
{
    REQUIRE_FONTS();
    const utf8_case& k = GetParam();
    for (bool antialias : {true, false}) {
        SCOPED_TRACE(antialias ? "blended" : "solid");
        page got(200, 40, 5, 5), want(200, 40, 5, 5);
        ASSERT_TRUE(got.c.load_font(sans, 16, antialias));
        ASSERT_TRUE(want.c.load_font(sans, 16, antialias));
        EXPECT_EQ(got.c.twidth(k.text), want.c.twidth(k.seen_as));
        got.c.draw_text(k.text);
        want.c.draw_text(k.seen_as);
        EXPECT_EQ(pixels(got.c), pixels(want.c));
        EXPECT_EQ(got.c.x(), want.c.x());
    }
}

const std::string fffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(Cases, IllFormedUtf8, testing::Values(
    utf8_case{"two_byte_character_cut_at_the_end", "A\xC5", "A" + fffd},
    utf8_case{"three_byte_character_cut_at_the_end", "A\xE2\x82", "A" + fffd},
    utf8_case{"four_byte_character_cut_at_the_end", "A\xF0\x9F\x98", "A" + fffd},
    utf8_case{"character_cut_before_a_zero_byte", "A\xE2\0BC"s, "A" + fffd},
    utf8_case{"character_cut_in_the_middle", "\xE2\x82" "AB", fffd + "AB"},
    utf8_case{"stray_continuation_bytes", "A\x80\xBF" "B", "A" + fffd + fffd + "B"},
    utf8_case{"overlong_forms", "\xC0\xAF\xE0\x80\xAF", fffd + fffd + fffd + fffd + fffd},
    utf8_case{"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
    utf8_case{"bytes_no_character_starts_with", "\xF5\xFF", fffd + fffd},
    utf8_case{"past_the_last_code_point", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
    utf8_case{"character_past_U_FFFF", "a\xF0\x9F\x98\x80" "b", "a" + fffd + "b"}),
    [](const testing::TestParamInfo<utf8_case>& i) { return std::string(i.param.name); });

TEST(TrueType, TextThatRendersNoImageWritesNothing)
{
    REQUIRE_FONTS();
    // SDL_ttf returns no image for these: nothing before the zero byte, a zero-width space.
    for (const std::string& text : {"\0AB"s, "\xE2\x80\x8B"s}) {
        page p(60, 40, 10, 10);
        ASSERT_TRUE(p.c.load_font(sans, 16));
        const auto before = pixels(p.c);
        p.c.draw_text(text);
        EXPECT_EQ(pixels(p.c), before);
        EXPECT_EQ(p.c.x(), 10);
        EXPECT_EQ(p.c.y(), 10);
    }
}

// A copy of a real font whose glyph outlines are garbage: it opens, but SDL_ttf
// can neither measure nor render a glyph of it.
class BrokenFont : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_FONTS();
        std::ifstream in(mono, std::ios::binary);
        std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto be = [&](std::size_t at, int n) {
            std::uint32_t v = 0;
            for (int i = 0; i < n; ++i) v = v << 8 | d.at(at + i);
            return v;
        };
        const std::uint32_t tables = be(4, 2);
        bool found = false;
        for (std::uint32_t i = 0; i < tables; ++i) {
            const std::size_t entry = 12 + 16 * i;
            if (std::memcmp(&d.at(entry), "glyf", 4) != 0) continue;
            const std::uint32_t off = be(entry + 8, 4), len = be(entry + 12, 4);
            ASSERT_LE(std::size_t(off) + len, d.size());
            std::fill(d.begin() + off, d.begin() + off + len, 0xFF);
            found = true;
        }
        ASSERT_TRUE(found);
        path = scratch / "broken.ttf";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
    }
    scratch_folder scratch{"genv_broken_font"};
    fs::path path;
};

TEST_F(BrokenFont, TextItCannotMeasureIsZeroWideAndDrawsNothing)
{
    page p(60, 40, 10, 10);
    ASSERT_TRUE(p.c.load_font(path.string(), 16));
    TTF_Font* f = open_ttf(path.string(), 16);
    ASSERT_NE(f, nullptr);
    int w = 0, h = 0;
    ASSERT_NE(TTF_SizeUTF8(f, "AB", &w, &h), 0) << "the font was meant to be unmeasurable";
    TTF_CloseFont(f);

    EXPECT_EQ(p.c.twidth("AB"), 0);
    const auto before = pixels(p.c);
    for (bool aa : {true, false}) {
        ASSERT_TRUE(p.c.load_font(path.string(), 16, aa));
        p.c.draw_text("AB");
        EXPECT_EQ(pixels(p.c), before);
        EXPECT_EQ(p.c.x(), 10);
        EXPECT_EQ(p.c.y(), 10);
    }
}

// Loading fonts

class FailedLoad : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        std::mt19937 gen(7);
        std::ofstream noise(dir / "noise.ttf", std::ios::binary);
        for (int i = 0; i < 4096; ++i) noise.put(char(gen()));
    }
    std::string file() const
    {
        const std::string which = GetParam();
        if (which == "missing") return (dir / "missing.ttf").string();
        if (which == "noise") return (dir / "noise.ttf").string();
        return dir.string();
    }
    scratch_folder scratch{"genv_fonts"};
    const fs::path dir = scratch.path();
};

TEST_P(FailedLoad, FallsBackToTheBuiltInFontAndKeepsTheOldSettings)
{
    REQUIRE_FONTS();
    page built_in(100, 100, 10, 20);
    built_in.c.draw_text("Ag");

    font_probe c(100, 100);
    fill(c, background);
    c.move_point(10 - c.x(), 20 - c.y());
    c.set_color(200, 100, 50);
    ASSERT_TRUE(c.load_font(sans, 20, false));
    EXPECT_FALSE(c.load_font(file(), 30, true));
    EXPECT_EQ(c.font_file, sans);
    EXPECT_EQ(c.font_size, 20);
    EXPECT_FALSE(c.antialias);
    EXPECT_EQ(c.cascent(), 13);
    EXPECT_EQ(c.cdescent(), 4);
    EXPECT_EQ(c.twidth("ab\nc"), 16);
    c.draw_text("Ag");
    EXPECT_EQ(pixels(c), pixels(built_in.c));
    EXPECT_EQ(c.x(), 26);
}

INSTANTIATE_TEST_SUITE_P(Files, FailedLoad, testing::Values("missing", "noise", "directory"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

TEST(LoadFont, NegativeSizeMeans16)
{
    REQUIRE_FONTS();
    font_probe neg, at16, at5;
    ASSERT_TRUE(neg.load_font(sans, -5));
    ASSERT_TRUE(at16.load_font(sans, 16));
    ASSERT_TRUE(at5.load_font(sans, 5));
    EXPECT_EQ(neg.font_size, 16);
    EXPECT_EQ(neg.font_file, sans);
    const std::string text = "Measure me";
    EXPECT_EQ(neg.twidth(text), at16.twidth(text));
    EXPECT_NE(neg.twidth(text), at5.twidth(text));
    EXPECT_EQ(neg.cascent(), at16.cascent());
}

TEST(LoadFont, ANewFontReplacesTheOld)
{
    REQUIRE_FONTS();
    font_probe c, only_mono;
    ASSERT_TRUE(c.load_font(sans, 16, true));
    ASSERT_TRUE(c.load_font(mono, 18, false));
    ASSERT_TRUE(only_mono.load_font(mono, 18));
    const std::string text = "iiiWWW";
    EXPECT_EQ(c.twidth(text), only_mono.twidth(text));
    EXPECT_EQ(c.font_file, mono);
    EXPECT_EQ(c.font_size, 18);
    EXPECT_FALSE(c.antialias);
}

TEST(LoadFont, CopyDrawsTheSameTextWithItsOwnFont)
{
    REQUIRE_FONTS();
    // A copy opens the font again, always blended: a solid original draws
    // differently from its copy, a blended one the same.
    for (bool aa : {true, false}) {
        auto original = std::make_unique<page>(120, 40, 5, 5);
        ASSERT_TRUE(original->c.load_font(sans, 20, aa));
        canvas copy(original->c);
        page blended(120, 40, 5, 5);
        ASSERT_TRUE(blended.c.load_font(sans, 20, true));
        blended.c.draw_text("Copy");
        original->c.draw_text("Copy");
        const auto original_pixels = pixels(original->c);
        const int original_x = original->c.x();
        original.reset();  // the copy's font must outlive the original's
        copy.draw_text("Copy");
        EXPECT_EQ(pixels(copy), pixels(blended.c)) << "original antialias " << aa;
        EXPECT_EQ(pixels(copy) == original_pixels, aa);
        EXPECT_EQ(copy.x(), original_x);
        EXPECT_EQ(copy.y(), 5);
    }
}

TEST(LoadFont, FontOnACanvasWithoutSurfaceMeasuresButDrawsNothing)
{
    REQUIRE_FONTS();
    canvas c;
    ASSERT_TRUE(c.load_font(sans, 16));
    EXPECT_GT(c.twidth("ab"), 0);
    const int x = c.x(), y = c.y();
    c.draw_text("ab");
    EXPECT_EQ(c.sdl_surface(), nullptr);
    EXPECT_EQ(c.x(), x);
    EXPECT_EQ(c.y(), y);
}

// Whether the built-in font draws a byte: ASCII from the space, ISO 8859-2 from its no-break space.
bool has_glyph(unsigned char b) { return (b >= 0x20 && b < 0x7F) || b >= 0xA0; }

TEST(Utf8ToBuiltin, EveryByteWithAGlyphComesBackFromItsUtf8)
{
    converter from_latin2("UTF-8", "ISO-8859-2");
    ASSERT_TRUE(from_latin2.ok()) << "no ISO-8859-2 converter in the C library";
    for (int b = 0x20; b <= 0xFF; ++b) {
        if (!has_glyph((unsigned char)b)) continue;
        const std::string byte(1, char(b));
        EXPECT_EQ(genv::builtin_text(from_latin2(byte).value()), byte) << "byte " << b;
    }
}

TEST(Utf8ToBuiltin, EveryCodePointIsItsByteOrOneReplacement)
{
    converter to_latin2("ISO-8859-2", "UCS-4LE"), to_utf8("UTF-8", "UCS-4LE");
    ASSERT_TRUE(to_latin2.ok() && to_utf8.ok()) << "no ISO-8859-2 or UTF-8 converter in the C library";
    for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::optional<std::string> byte = to_latin2(ucs4(c));
        const bool drawn = byte && (c == '\n' || has_glyph((unsigned char)(*byte)[0]));
        ASSERT_EQ(genv::builtin_text(to_utf8(ucs4(c)).value()), drawn ? *byte : "?") << "U+" << std::hex << c;
    }
}

TEST(Utf8ToBuiltin, MalformedUtf8BecomesOneReplacementPerBadSequence)
{
    struct {
        std::string utf8;
        std::string bytes;
    } const cases[] = {
        {"", ""},
        {"Pontsz\u00E1m: 10\n\u0151\u0171", "Pontsz\xE1m: 10\n\xF5\xFB"},
        {"\xC3", "?"},                     // cut short at the end
        {"a\xC3(", "a?("},                 // cut short by an ASCII byte, which stays
        {"\xE2\x82", "?"},                // two bytes of three
        {"\xE2\x82\xC5\x91", "?\xF5"},   // the next sequence starts where the cut one ends
        {"\xC0\xAF", "??"},               // overlong '/'
        {"\xE0\x80\xAF", "???"},          // overlong in three bytes
        {"\xED\xA0\x80", "???"},          // a surrogate
        {"\xF4\x90\x80\x80", "????"},     // past U+10FFFF
        {"\xF0\x9F\x90\x91", "?"},        // a whole character without a glyph
        {"\xBF\xFF\xFE", "???"},          // stray continuation and bytes UTF-8 never uses
        {"a\0b"s, "a?b"},                 // a zero byte is a control character
        {"\t\r", "??"},
    };
    for (const auto& c : cases) EXPECT_EQ(genv::builtin_text(c.utf8), c.bytes) << "input " << c.utf8;
}

}  // namespace
