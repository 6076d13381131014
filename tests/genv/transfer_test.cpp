// Image transfer: copies between canvases (cutting, the black colour key that
// stays on the source) and BMP files (round trip, every way a write can fail).
#include "graphics.hpp"
#include "surface_probe.hpp"
#include "sdl_flavour.hpp"

#include <SDL/SDL.h>
#include "scratch.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace {

using genv::canvas;
namespace fs = std::filesystem;

constexpr std::uint32_t background = 0x0A0B0C;

// Reads pixels under SDL's lock where SDL asks for one.
// A distinct colour for every source pixel, black on every third one.
std::uint32_t pattern(int x, int y) { return (x + y) % 3 == 0 ? 0 : 0x400000u + std::uint32_t(x) * 0x101 + std::uint32_t(y) * 0x10000; }

canvas source(int w, int h)
{
    canvas c(w, h);
    SDL_Surface* s = c.sdl_surface();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<std::uint32_t*>(static_cast<char*>(s->pixels) + y * s->pitch)[x] = pattern(x, y);
    return c;
}

canvas target(int w, int h)
{
    canvas c(w, h);
    SDL_FillRect(c.sdl_surface(), nullptr, background);
    return c;
}

// Copies

struct rect_case {
    const char* name;
    int sw, sh;  // the source's size: both shapes, so that -1 cannot take one side for the other
    int from_x, from_y, w, h, to_x, to_y;
    // The source rectangle after -1 is replaced.
    int fx, fy, fw, fh;
};

void PrintTo(const rect_case& c, std::ostream* os) { *os << c.name; }

class CopyRectangle : public testing::TestWithParam<rect_case> {};

// Source pixel (sx, sy) lands on (to + s - f) when it lies in the rectangle and
// on the source, and the landing point is on the target.
TEST_P(CopyRectangle, CopiesOnlyWhatLiesOnBothSurfaces)
{
    const rect_case& t = GetParam();
    const int sw = t.sw, sh = t.sh, dw = 50, dh = 40;
    const canvas src = source(sw, sh);
    canvas dst = target(dw, dh);
    dst.blitfrom(src, t.from_x, t.from_y, t.w, t.h, t.to_x, t.to_y);

    // Worked out in 64 bits: the cases reach past every 16- and 32-bit range.
    std::vector<std::uint32_t> want(dw * dh, background);
    for (long long sy = std::max(t.fy, 0); sy < std::min<long long>((long long)t.fy + t.fh, sh); ++sy)
        for (long long sx = std::max(t.fx, 0); sx < std::min<long long>((long long)t.fx + t.fw, sw); ++sx) {
            const long long x = t.to_x + sx - t.fx, y = t.to_y + sy - t.fy;
            if (x >= 0 && y >= 0 && x < dw && y < dh) want[y * dw + x] = pattern(int(sx), int(sy));
        }
    const auto got = pixels(dst);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) ASSERT_EQ(got[y * dw + x], want[y * dw + x]) << "pixel (" << x << ", " << y << ")";
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyRectangle, testing::Values(
    rect_case{"WholeSourceAtTheOrigin", 30, 20, -1, -1, -1, -1, 0, 0, 0, 0, 30, 20},
    rect_case{"WholeTallSourceAtTheOrigin", 20, 30, -1, -1, -1, -1, 0, 0, 0, 0, 20, 30},
    rect_case{"WholeSourceElsewhere", 30, 20, -1, -1, -1, -1, 7, 9, 0, 0, 30, 20},
    rect_case{"Part", 30, 20, 5, 3, 10, 8, 2, 4, 5, 3, 10, 8},
    rect_case{"MinusOneMixedWithSizes", 30, 20, -1, 2, 5, -1, 1, 1, 0, 2, 5, 20},
    rect_case{"PastTheSourcesRightAndBottomEdge", 30, 20, 20, 10, 50, 50, 0, 0, 20, 10, 50, 50},
    rect_case{"OtherNegativePositionIsCut", 30, 20, -3, -2, 10, 10, 5, 5, -3, -2, 10, 10},
    rect_case{"PastTheTargetsRightAndBottomEdge", 30, 20, -1, -1, -1, -1, 40, 30, 0, 0, 30, 20},
    rect_case{"PastTheTargetsLeftAndTopEdge", 30, 20, -1, -1, -1, -1, -10, -5, 0, 0, 30, 20},
    rect_case{"EntirelyOff", 30, 20, -1, -1, -1, -1, 60, 0, 0, 0, 30, 20},
    // SDL's rectangles hold 16 bits: these wrapped round to another place or size.
    rect_case{"TargetPositionPast16Bits", 30, 20, -1, -1, -1, -1, 65536 + 5, 65536, 0, 0, 30, 20},
    rect_case{"TargetPositionBelow16Bits", 30, 20, -1, -1, -1, -1, -65536 + 5, 3, 0, 0, 30, 20},
    rect_case{"TargetPositionsAtTheIntLimits", 30, 20, -1, -1, -1, -1, INT_MIN, INT_MAX, 0, 0, 30, 20},
    rect_case{"SourcePositionPast16Bits", 30, 20, 65536, 65536 + 2, 10, 10, 0, 0, 65536, 65538, 10, 10},
    rect_case{"SourcePositionBelow16BitsWithAWideRectangle", 30, 20, -65536, 0, 65536 + 10, 5, 0, 0, -65536, 0, 65546, 5},
    rect_case{"SizePast16Bits", 30, 20, 2, 1, 65536 + 3, 65536 + 2, 1, 1, 2, 1, 65539, 65538},
    rect_case{"SizeOfTheLargestInt", 30, 20, 5, 3, INT_MAX, INT_MAX, 0, 0, 5, 3, INT_MAX, INT_MAX},
    rect_case{"NegativeSizeOtherThanMinusOne", 30, 20, 0, 0, -2, -3, 0, 0, 0, 0, -2, -3}),
    [](const testing::TestParamInfo<rect_case>& i) { return std::string(i.param.name); });

// A canvas copied onto itself, shifted any way: each pixel of the rectangle lands as it was
// before the copy began, none read after an earlier row or column of the copy overwrote it.
TEST(Copy, OntoItselfMovesTheRectangleAsItWas)
{
    const struct {
        const char* name;
        int from_x, from_y, w, h, to_x, to_y;
    } cases[] = {
        {"down a row", 0, 0, 12, 9, 0, 1},
        {"down three rows, part of each", 2, 1, 6, 6, 3, 4},
        {"up two rows", 0, 2, 12, 8, 0, 0},
        {"up a row and right a column", 1, 1, 8, 8, 2, 0},
        {"left only", 3, 2, 8, 5, 1, 2},
        {"right only", 1, 2, 8, 5, 3, 2},
    };
    const int w = 12, h = 10;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        canvas c = source(w, h);
        c.blitfrom(c, k.from_x, k.from_y, k.w, k.h, k.to_x, k.to_y);
        const auto got = pixels(c);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool moved = x >= k.to_x && x < k.to_x + k.w && y >= k.to_y && y < k.to_y + k.h;
                const std::uint32_t want = moved ? pattern(x - k.to_x + k.from_x, y - k.to_y + k.from_y) : pattern(x, y);
                ASSERT_EQ(got[std::size_t(y * w + x)], want) << "pixel (" << x << ", " << y << ")";
            }
    }
}

TEST(Copy, PensStayAndTheSourceIsUnchanged)
{
    canvas src = source(30, 20), dst = target(50, 40);
    src.move_point(3 - src.x(), 4 - src.y());
    dst.move_point(45 - dst.x(), 1 - dst.y());
    const auto before = pixels(src);
    dst.blitfrom(src, 2, 2, 10, 10, 5, 5);
    EXPECT_EQ(src.x(), 3);
    EXPECT_EQ(src.y(), 4);
    EXPECT_EQ(dst.x(), 45);
    EXPECT_EQ(dst.y(), 1);
    EXPECT_EQ(pixels(src), before);
    EXPECT_FALSE(src.is_transparent());
}

TEST(Copy, TransparentSourceLeavesTheTargetUnderItsBlack)
{
    canvas src = source(30, 20);
    src.set_transparent(true);
    ASSERT_TRUE(src.is_transparent());
    canvas dst = target(30, 20);
    dst.blitfrom(src, -1, -1, -1, -1, 0, 0);
    const auto got = pixels(dst);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const std::uint32_t want = pattern(x, y) == 0 ? background : pattern(x, y);
            ASSERT_EQ(got[y * 30 + x], want) << "pixel (" << x << ", " << y << ")";
        }
    EXPECT_TRUE(src.is_transparent());
}

TEST(Copy, BlackStaysSeeThroughAfterTransparentIsCleared)
{
    canvas src = source(30, 20);
    canvas opaque = target(30, 20);
    opaque.blitfrom(src, -1, -1, -1, -1, 0, 0);
    EXPECT_EQ(pixels(opaque)[0], 0u) << "before any transparent copy black is copied";

    src.set_transparent(true);
    canvas first = target(30, 20);
    first.blitfrom(src, -1, -1, -1, -1, 0, 0);
    src.set_transparent(false);
    EXPECT_FALSE(src.is_transparent());
    canvas later = target(30, 20);
    later.blitfrom(src, -1, -1, -1, -1, 0, 0);
    EXPECT_EQ(pixels(later), pixels(first));
    EXPECT_EQ(pixels(later)[0], background);
}

TEST(Copy, CanvasWithoutSurfaceOnEitherSideCopiesNothing)
{
    const canvas none;
    canvas dst = target(20, 20);
    const auto before = pixels(dst);
    dst.blitfrom(none, -1, -1, -1, -1, 0, 0);
    EXPECT_EQ(pixels(dst), before);

    canvas empty;
    const canvas src = source(10, 10);
    empty.blitfrom(src, -1, -1, -1, -1, 0, 0);
    EXPECT_EQ(empty.sdl_surface(), nullptr);
}

// A source that was copied with its black see-through carries SDL's colour key
// with run-length acceleration: classic SDL encodes it at that copy and its pixel
// pointer is no longer usable unlocked (the compatibility layer on SDL2 ignores
// the acceleration, and there the surface stays plain). Drawing on it afterwards
// must still reach its pixels, and later copies must show what was drawn.
TEST(Copy, DrawingOnAKeyedSourceReachesItsPixels)
{
    canvas src(60, 40);
    src.set_transparent(true);
    canvas dst = target(60, 40);
    dst.blitfrom(src, -1, -1, -1, -1, 0, 0);
    const bool must_lock = classic_sdl();
    ASSERT_EQ(bool(SDL_MUSTLOCK(src.sdl_surface())), must_lock) << "the copy was meant to leave the source needing a lock";

    src.set_color(255, 0, 0);
    src.move_point(2 - src.x(), 2 - src.y());
    src.draw_dot();
    ASSERT_EQ(bool(SDL_MUSTLOCK(src.sdl_surface())), must_lock);
    src.set_color(0, 255, 0);
    src.move_point(0, 2);
    src.draw_line(9, 0);
    EXPECT_EQ(src.x(), 11);
    EXPECT_EQ(src.y(), 4);
    ASSERT_EQ(bool(SDL_MUSTLOCK(src.sdl_surface())), must_lock);
    src.set_color(0, 0, 255);
    src.move_point(20 - src.x(), 30 - src.y());
    src.draw_text("A");

    const auto got = pixels(src);
    EXPECT_EQ(got[2 * 60 + 2], 0xFF0000u);
    for (int x = 2; x <= 11; ++x) EXPECT_EQ(got[4 * 60 + x], 0x00FF00u) << "line pixel " << x;
    EXPECT_EQ(src.x(), 28);
    // Row 4 of 'A' is its apex, in column 4: y 30 - 13 + 4, x 20 + 4.
    EXPECT_EQ(got[21 * 60 + 24], 0x0000FFu);
    EXPECT_EQ(got[21 * 60 + 23], 0u);

    canvas later = target(60, 40);
    later.blitfrom(src, -1, -1, -1, -1, 0, 0);
    const auto shown = pixels(later);
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(shown[i], got[i] == 0 ? background : got[i]) << "pixel " << i;
}

// Files

class Save : public testing::Test {
protected:

    // Reads a BMP back and compares every pixel's colour with the canvas's.
    static void expect_same_image(const fs::path& file, const canvas& c)
    {
        SDL_Surface* loaded = SDL_LoadBMP(file.string().c_str());
        ASSERT_NE(loaded, nullptr) << SDL_GetError();
        ASSERT_EQ(loaded->w, c.width());
        ASSERT_EQ(loaded->h, c.height());
        SDL_Surface* as32 = SDL_ConvertSurface(loaded, c.sdl_surface()->format, SDL_SWSURFACE);
        SDL_FreeSurface(loaded);
        ASSERT_NE(as32, nullptr);
        const auto want = pixels(c);
        for (int y = 0; y < as32->h; ++y)
            for (int x = 0; x < as32->w; ++x) {
                const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(static_cast<const char*>(as32->pixels) + y * as32->pitch)[x];
                EXPECT_EQ(v & 0xFFFFFF, want[y * c.width() + x] & 0xFFFFFF) << "pixel (" << x << ", " << y << ")";
                if (HasFailure()) break;
            }
        SDL_FreeSurface(as32);
    }

    scratch_folder scratch{"genv_save"};
    const fs::path dir = scratch.path();
};

TEST_F(Save, WritesAnImageThatReadsBackPixelForPixel)
{
    canvas c = source(37, 23);  // an odd width: BMP rows are padded
    c.move_point(5 - c.x(), 6 - c.y());
    const auto before = pixels(c);
    const fs::path file = dir / "image.bmp";
    ASSERT_TRUE(c.save(file.string()));
    expect_same_image(file, c);
    EXPECT_EQ(pixels(c), before);
    EXPECT_EQ(c.x(), 5);
    EXPECT_EQ(c.y(), 6);
}

TEST_F(Save, KeyedSourceSavesItsBlackToo)
{
    canvas c = source(37, 23);
    c.set_transparent(true);
    canvas dst = target(37, 23);
    dst.blitfrom(c, -1, -1, -1, -1, 0, 0);
    const fs::path file = dir / "keyed.bmp";
    ASSERT_TRUE(c.save(file.string()));
    expect_same_image(file, c);
    EXPECT_EQ(pixels(c)[0], 0u);
}

TEST_F(Save, ReplacesAnExistingFile)
{
    const fs::path file = dir / "old.bmp";
    std::ofstream(file) << std::string(100000, 'x');
    const canvas c = source(8, 8);
    ASSERT_TRUE(c.save(file.string()));
    expect_same_image(file, c);
    EXPECT_LT(fs::file_size(file), 100000u);
}

TEST_F(Save, FailsWhereNoFileCanBeWritten)
{
    const canvas c = source(20, 20);
    const fs::path missing = dir / "no such folder" / "image.bmp";
    EXPECT_FALSE(c.save(missing.string()));
    EXPECT_FALSE(fs::exists(missing.parent_path()));

    EXPECT_FALSE(c.save(dir.string()));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::is_empty(dir));

    const canvas none;
    const fs::path unwritten = dir / "none.bmp";
    EXPECT_FALSE(none.save(unwritten.string()));
    EXPECT_FALSE(fs::exists(unwritten));
}

// A read-only place, a device that is always full and a file size limit are
// Linux's; Windows' forms of these are in files_test.cpp.
#ifndef _WIN32
TEST_F(Save, FailsInAReadOnlyPlace)
{
    // Permission bits do not stop root; sysfs refuses new files to everyone.
    if (!fs::is_directory("/sys/kernel")) GTEST_SKIP() << "no sysfs mounted at /sys";
    const canvas c = source(20, 20);
    EXPECT_FALSE(c.save("/sys/genv_save_test.bmp"));
    EXPECT_FALSE(fs::exists("/sys/genv_save_test.bmp"));
}

TEST_F(Save, FullDiskGivesFalseAndRemovesNoDevice)
{
    struct stat st;
    if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full";
    const canvas c = source(20, 20);
    EXPECT_FALSE(c.save("/dev/full"));
    ASSERT_EQ(stat("/dev/full", &st), 0) << "/dev/full was removed";
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Saves c under a 4 KiB file size limit, which cuts the write short the way a
// full disk cuts a plain file.
bool save_on_a_full_disk(const canvas& c, const fs::path& file)
{
    rlimit old{};
    if (getrlimit(RLIMIT_FSIZE, &old) != 0) {
        ADD_FAILURE() << "getrlimit failed";
        return true;
    }
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    bool saved = true;
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) ADD_FAILURE() << "setrlimit failed";
    else saved = c.save(file.string());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    return saved;
}

// The older file of the same name stays as it was.
TEST_F(Save, FileCutShortLeavesTheOldFile)
{
    const fs::path file = dir / "cut.bmp";
    std::ofstream(file) << "an older file of the same name";
    const canvas c = source(100, 100);  // about 30 kB as a BMP
    EXPECT_FALSE(save_on_a_full_disk(c, file));
    std::ostringstream kept;
    kept << std::ifstream(file).rdbuf();
    EXPECT_EQ(kept.str(), "an older file of the same name");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no new file is left";
}
#endif

// Which format a name gets: PNG for ".png" in any case, BMP for everything else.
TEST_F(Save, ThePngSuffixInAnyCaseWritesPngThatLoadsBackPixelForPixel)
{
    const struct {
        const char* name;
        bool png;
    } cases[] = {
        {"shot.png", true},      {"SHOT.PNG", true},      {"shot.Png", true},   {".png", true},
        {"shot.bmp", false},     {"shot.png.bmp", false}, {"shotpng", false},   {"shot.pngx", false},
        {"png", false},
    };
    canvas c = source(37, 23);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const fs::path file = dir / k.name;
        ASSERT_TRUE(c.save(file.string()));
        std::string magic(4, '\0');
        std::ifstream(file, std::ios::binary).read(magic.data(), 4);
        EXPECT_EQ(k.png ? magic : magic.substr(0, 2), k.png ? "\x89PNG" : "BM");
        canvas back;
        ASSERT_TRUE(back.load_image(file.string()));
        EXPECT_EQ(pixels(back), pixels(c));
    }
}

// Windows drops the dots and blanks that end a name: the file a save makes holds the format of
// the name it really gets (there b.png. is b.png, a PNG; elsewhere b.png. keeps its name, and is a BMP).
TEST_F(Save, FormatIsThatOfTheNameTheFileReallyGets)
{
    canvas c = source(7, 5);
    for (const char* name : {"b.png.", "c.png ", "d.PNG. .", "e.bmp.", "f.png.bmp..", "g.bmp.png. "}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(c.save((dir / name).string()));
        const std::vector<fs::path> made{fs::directory_iterator(dir), fs::directory_iterator()};
        ASSERT_EQ(made.size(), 1u);
        std::string real = made[0].filename().string();
        for (char& ch : real) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        const bool png = real.size() >= 4 && real.compare(real.size() - 4, 4, ".png") == 0;
        std::string magic(4, '\0');
        std::ifstream(made[0], std::ios::binary).read(magic.data(), 4);
        EXPECT_EQ(png ? magic : magic.substr(0, 2), png ? "\x89PNG" : "BM") << "in " << made[0].filename();
        canvas back;
        EXPECT_TRUE(back.load_image(made[0].string()));
        EXPECT_EQ(pixels(back), pixels(c));
        fs::remove(made[0]);
    }
}

TEST_F(Save, KeyedSourceSavesItsBlackToPngToo)
{
    canvas c = source(16, 9);
    c.set_transparent(true);
    canvas dst = target(16, 9);
    dst.blitfrom(c, -1, -1, -1, -1, 0, 0);
    const fs::path file = dir / "keyed.png";
    ASSERT_TRUE(c.save(file.string()));
    canvas back;
    ASSERT_TRUE(back.load_image(file.string()));
    EXPECT_EQ(pixels(back), pixels(c));
}

#ifndef _WIN32  // Windows has no file size limit to stand for a full disk
TEST_F(Save, PngCutShortLeavesTheOldFile)
{
    const fs::path file = dir / "cut.png";
    std::ofstream(file) << "an older file of the same name";
    // Noise does not compress: about 30 kB as a PNG.
    canvas c(100, 100);
    std::uint32_t v = 1;
    for (int i = 0; i < 100 * 100; ++i) {
        v = v * 1664525u + 1013904223u;
        c << genv::color(int(v >> 8), int(v >> 16), int(v >> 24)) << genv::move_to(i % 100, i / 100) << genv::dot;
    }
    EXPECT_FALSE(save_on_a_full_disk(c, file));
    std::ostringstream kept;
    kept << std::ifstream(file).rdbuf();
    EXPECT_EQ(kept.str(), "an older file of the same name");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no new file is left";
}
#endif

}  // namespace
