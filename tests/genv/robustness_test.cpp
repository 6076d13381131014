// Bad input from a program: canvas sizes SDL cannot hold, font files that
// cannot be read, paths the system refuses, font sizes at the extremes and
// texts of a megabyte. Each gives its documented result, writes nothing
// outside a surface and leaves no file behind.
#include "graphics.hpp"
#include "surface_probe.hpp"

#include <SDL/SDL.h>
#include <SDL/SDL_ttf.h>
#include "scratch.hpp"
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <pthread.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#define NAME_MAX 255  // the longest name in a folder on Windows' file systems
#else
#include <sys/resource.h>
#endif

namespace {

using genv::canvas;
namespace fs = std::filesystem;

const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

bool have_font() { return fs::exists(sans); }

// A w x h canvas with a different colour in every pixel, pen at (x, y), colour (200, 100, 50).
canvas painted(int w, int h, int x = 0, int y = 0)
{
    canvas c(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            c.move_point(i - c.x(), j - c.y());
            c.set_color(i, j, 0x40);
            c.draw_dot();
        }
    c.move_point(x - c.x(), y - c.y());
    c.set_color(200, 100, 50);
    return c;
}

// Every file under dir with its contents, to show that nothing was written.
std::map<std::string, std::string> tree(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::ostringstream body;
        if (e.is_regular_file()) body << std::ifstream(e.path(), std::ios::binary).rdbuf();
        files[e.path().lexically_relative(dir).string()] = body.str();
    }
    return files;
}

// A path to `target` made longer than PATH_MAX with "/." steps: the same place,
// refused for its length alone.
std::string past_path_max(const fs::path& target)
{
    std::string dots;
    while (dots.size() <= PATH_MAX) dots += "/.";
    return target.parent_path().string() + dots + "/" + target.filename().string();
}

class TempDir : public testing::Test {
protected:
    scratch_folder scratch{"genv_robustness"};
    const fs::path dir = scratch.path();
};

// Canvas sizes that SDL refuses or that do not fit its int sizes

struct refused_size {
    const char* name;
    unsigned w, h;
};

void PrintTo(const refused_size& s, std::ostream* os) { *os << s.name; }

class RefusedSize : public TempDir, public testing::WithParamInterface<refused_size> {};

// A size past INT_MAX once reached SDL as a negative one, which SDL 1.2 took for
// a surface without pixel memory: open said true, and a copy onto it wrote past its end.
TEST_P(RefusedSize, GivesNoSurfaceAndNothingIsWritten)
{
    const refused_size s = GetParam();
    const point centre(int(s.w / 2), int(s.h / 2));
    canvas c(20, 20);
    c.set_color(1, 2, 3);
    EXPECT_FALSE(c.open(s.w, s.h));
    EXPECT_EQ(c.sdl_surface(), nullptr);
    EXPECT_EQ(c.width(), 0);
    EXPECT_EQ(c.height(), 0);
    EXPECT_EQ(point(c.x(), c.y()), centre);

    const canvas sized(int(s.w), int(s.h));
    EXPECT_EQ(sized.sdl_surface(), nullptr);

    EXPECT_FALSE(c.move_point(0, 0));
    c.draw_dot();
    c.draw_line(5, 5);
    c.draw_box(1, 1);
    c.call_with_rel(&canvas::draw_box, 3, 3);
    c << genv::move_to(0, 0) << genv::box(3, 3) << genv::refresh;
    c.draw_text("AB\nC");
    EXPECT_EQ(point(c.x(), c.y()), centre);

    // As wide as SDL allows: a copy onto a surface that is not there must write nothing.
    const canvas wide = painted(16383, 4);
    c.blitfrom(wide, -1, -1, -1, -1, 0, 0);
    EXPECT_EQ(c.sdl_surface(), nullptr);
    canvas target = painted(30, 30);
    const auto before = pixels(target);
    target.blitfrom(c, -1, -1, -1, -1, 0, 0);
    EXPECT_EQ(pixels(target), before);

    EXPECT_FALSE(c.save((dir / "refused.bmp").string()));
    EXPECT_TRUE(fs::is_empty(dir));
    const canvas copy(c);
    EXPECT_EQ(copy.sdl_surface(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RefusedSize, testing::Values(
    refused_size{"huge", 100000, 100000},
    refused_size{"wider_than_SDL_allows", 16384, 1},
    refused_size{"taller_than_SDL_allows", 1, 65536},
    // SDL takes these, but its 16-bit positions cannot reach rows past 32,767.
    refused_size{"taller_than_16_bit_positions_reach", 1, 32769},
    refused_size{"as_tall_as_SDL_allows", 1, 65535},
    refused_size{"width_minus_one_as_unsigned", UINT_MAX, 10},
    refused_size{"height_minus_one_as_unsigned", 10, UINT_MAX},
    refused_size{"both_minus_one_as_unsigned", UINT_MAX, UINT_MAX},
    refused_size{"width_two_to_the_31", 0x80000000u, 1}),
    [](const testing::TestParamInfo<refused_size>& i) { return std::string(i.param.name); });

// The largest surfaces genv gives: their last column and last row are reached
// by a box, a copy and TrueType text, as SDL's 16-bit positions still hold them.
TEST(LargestSurface, IsReachedToItsLastRowAndColumn)
{
    const struct {
        unsigned w, h;
    } sizes[] = {{16383, 40}, {40, 32768}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        canvas c(int(s.w), int(s.h));
        ASSERT_EQ(point(c.width(), c.height()), point(int(s.w), int(s.h)));
        const int last_x = int(s.w) - 1, last_y = int(s.h) - 1;
        c << genv::color(255, 0, 0) << genv::move_to(last_x, last_y) << genv::box(-1, -1);
        EXPECT_EQ(pixel(c, last_x, last_y), 0xFF0000u);
        canvas dot(1, 1);
        dot << genv::color(0, 255, 0) << genv::box(1, 1);
        c.blitfrom(dot, -1, -1, -1, -1, last_x - 1, last_y);
        EXPECT_EQ(pixel(c, last_x - 1, last_y), 0x00FF00u);
        if (!have_font()) continue;
        ASSERT_TRUE(c.load_font(sans, 24));
        c << genv::color(0, 0, 255) << genv::move_to(last_x - 30, last_y - 30);
        c.draw_text("WW");
        int blue = 0;
        for (int y = last_y - 30; y <= last_y; ++y)
            for (int x = last_x - 30; x <= last_x; ++x) blue += (pixel(c, x, y) & 0xFF) != 0;
        EXPECT_GT(blue, 20);
    }
}

// Font files that cannot be used

// A file that opens but cannot be read. Permission bits do not stop root, so
// there a /proc file serves whose reads fail; "" when neither can be had.
std::string unreadable_file(const fs::path& dir)
{
    const fs::path locked = dir / "locked.ttf";
    std::ofstream(locked) << "not read";
    fs::permissions(locked, fs::perms::none);
    if (access(locked.string().c_str(), R_OK) != 0) return locked.string();
    const char* mem = "/proc/self/mem";  // reading address 0 fails
    std::FILE* f = std::fopen(mem, "rb");
    if (!f) return "";
    char b;
    const bool read = std::fread(&b, 1, 1, f) == 1;
    std::fclose(f);
    return read ? "" : mem;
}

class UnusableFont : public TempDir, public testing::WithParamInterface<const char*> {
protected:
    // The path for the case, or "" when this machine cannot make one.
    std::string path()
    {
        const std::string which = GetParam();
        if (which == "empty") {
            std::ofstream(dir / "empty.ttf");
            return (dir / "empty.ttf").string();
        }
        if (which == "unreadable") return unreadable_file(dir);
        if (which == "name_too_long") return (dir / (std::string(NAME_MAX + 1, 'n') + ".ttf")).string();
        if (which == "path_too_long") return have_font() ? past_path_max(sans) : "";
        return "";  // the empty name
    }
};

TEST_P(UnusableFont, IsRefusedAndTheBuiltInFontServes)
{
    const std::string file = path();
    if (file.empty() && std::string(GetParam()) != "empty_name")
        GTEST_SKIP() << "no such file can be made here (" << GetParam() << ")";
    canvas built_in = painted(100, 60, 10, 20);
    built_in.draw_text("Ag");

    canvas c = painted(100, 60, 10, 20);
    if (have_font()) {
        ASSERT_TRUE(c.load_font(sans, 20));
    }
    EXPECT_FALSE(c.load_font(file, 16));
    EXPECT_EQ(c.cascent(), 13);
    EXPECT_EQ(c.cdescent(), 4);
    EXPECT_EQ(c.twidth("ab\nc"), 16);
    c.draw_text("Ag");
    EXPECT_EQ(pixels(c), pixels(built_in));
    EXPECT_EQ(point(c.x(), c.y()), point(26, 20));
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableFont,
                         testing::Values("empty", "unreadable", "name_too_long", "path_too_long", "empty_name"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// Sizes far outside what a font is drawn at: SDL_ttf opens some and refuses
// others; either way the text stays on the surface, and a refusal leaves the built-in font.
TEST(FontSize, ExtremesDrawOnTheSurfaceOrFallBack)
{
    if (!have_font()) GTEST_SKIP() << "DejaVu Sans not installed at " << sans;
    for (int size : {0, 1, 100000, INT_MAX}) {
        SCOPED_TRACE(size);
        canvas c = painted(200, 60, 10, 20);
        const bool loaded = c.load_font(sans, size);
        c.draw_text("Ag");
        EXPECT_TRUE(c.x() >= 10 && c.x() < 200) << c.x();
        EXPECT_EQ(c.y(), 20);
        if (!loaded) {
            EXPECT_EQ(c.cascent(), 13);
            EXPECT_EQ(c.x(), 26);
        }
    }
}

// SDL_ttf scales a size by 64 in an int: past INT_MAX / 64 it wrapped round to
// another size and opened the font (67,108,880 at 16 points).
TEST(FontSize, PastWhatSdlTtfScalesIsRefused)
{
    if (!have_font()) GTEST_SKIP() << "DejaVu Sans not installed at " << sans;
    for (int size : {INT_MAX / 64 + 1, 67108880, INT_MAX}) {
        SCOPED_TRACE(size);
        canvas c = painted(200, 60, 10, 20);
        ASSERT_TRUE(c.load_font(sans, 16));
        EXPECT_FALSE(c.load_font(sans, size));
        EXPECT_EQ(c.cascent(), 13);
        EXPECT_EQ(c.twidth("Ag"), 16);
    }
}

// Saving where no file can be written

class Unwritable : public TempDir, public testing::WithParamInterface<const char*> {};

TEST_P(Unwritable, GivesFalseAndWritesNothing)
{
    const canvas c = painted(16, 16);
    const fs::path file = dir / "file.bmp";
    std::ofstream(file) << "an older file";
    const std::string which = GetParam();
    std::string target;
    if (which == "through_a_file") {
        target = (file / "inner.bmp").string();
    } else if (which == "name_too_long") {
        target = (dir / (std::string(NAME_MAX + 1, 'n') + ".bmp")).string();
    } else if (which == "path_too_long") {
        // The same place by a short path takes the file: only the length is refused.
        ASSERT_TRUE(c.save((dir / "short.bmp").string()));
        fs::remove(dir / "short.bmp");
        target = past_path_max(dir / "short.bmp");
    }
    const auto before = tree(dir);
    EXPECT_FALSE(c.save(target));
    EXPECT_EQ(tree(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Paths, Unwritable,
                         testing::Values("through_a_file", "name_too_long", "path_too_long", "empty_name"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// A megabyte of text

constexpr std::size_t megabyte = 1 << 20;

// Letters, digits and signs in turn, in lines of `line` bytes when line is not 0.
std::string long_text(std::size_t line)
{
    std::string t;
    t.reserve(megabyte);
    for (std::size_t i = 0; t.size() < megabyte; ++i)
        t += line && i % (line + 1) == line ? '\n' : char('!' + i % 94);
    return t;
}

struct long_case {
    const char* name;
    std::string text;
    std::size_t drawn;  // bytes of the text that reach the surface
    point pen;
    int width;
};

void PrintTo(const long_case& c, std::ostream* os) { *os << c.name; }

class MegabyteText : public testing::TestWithParam<long_case> {};

// The built-in font stops at the right edge or the last line that fits: the
// result is that of the bytes up to there, and the width is the longest line's.
TEST_P(MegabyteText, DrawsWhatFitsAndMeasuresExactly)
{
    const long_case& k = GetParam();
    ASSERT_EQ(k.text.size(), megabyte);
    canvas c = painted(500, 500, 10, 13);
    c.draw_text(k.text);
    canvas head = painted(500, 500, 10, 13);
    head.draw_text(k.text.substr(0, k.drawn));
    EXPECT_EQ(pixels(c), pixels(head));
    EXPECT_EQ(point(c.x(), c.y()), k.pen);
    EXPECT_EQ(point(head.x(), head.y()), k.pen);
    EXPECT_EQ(c.twidth(k.text), k.width);
}

// 500 pixels from x 10 hold 61 glyphs and 2 columns; lines from y 13 every 17
// pixels fit down to y 489 (29 lines), and the break to y 506 is refused.
INSTANTIATE_TEST_SUITE_P(Cases, MegabyteText, testing::Values(
    long_case{"one_line", long_text(0), 62, {499, 13}, int(8 * megabyte)},
    long_case{"lines_of_40", long_text(40), 29 * 41 - 1, {10 + 8 * 40, 489}, 8 * 40},
    long_case{"line_breaks_only", std::string(megabyte, '\n'), 28, {10, 489}, 0}),
    [](const testing::TestParamInfo<long_case>& i) { return std::string(i.param.name); });

// A line of 2^28 bytes is 2^31 pixels wide, one more than an int holds: the
// width was cut to a negative number.
TEST(HugeLine, MeasuresAtMostTheLargestInt)
{
    std::string line((std::size_t(1) << 28) - 1, 'a');
    const canvas c;
    EXPECT_EQ(c.twidth(line), INT_MAX - 7);
    line += 'a';
    EXPECT_EQ(c.twidth(line), INT_MAX);
}

// SDL_ttf measures the whole text but gives no image that wide: nothing is drawn.
TEST(MegabyteTrueTypeText, IsMeasuredAndDrawsNothing)
{
    if (!have_font()) GTEST_SKIP() << "DejaVu Sans not installed at " << sans;
    const std::string text = long_text(0);
    canvas c = painted(500, 100, 10, 13);
    ASSERT_TRUE(c.load_font(sans, 16));
    TTF_Font* f = TTF_OpenFont(sans.c_str(), 16);
    ASSERT_NE(f, nullptr);
    int w = 0, h = 0;
    ASSERT_EQ(TTF_SizeUTF8(f, text.c_str(), &w, &h), 0);
    TTF_CloseFont(f);
    EXPECT_GT(w, 65535);
    EXPECT_EQ(c.twidth(text), w);
    const auto before = pixels(c);
    c.draw_text(text);
    EXPECT_EQ(pixels(c), before);
    EXPECT_EQ(point(c.x(), c.y()), point(10, 13));
}

// SDL_ttf copies a text onto the stack as two bytes a character before it
// measures or renders it: a text as long as the stack is big overflowed it.
TEST(TrueTypeTextPastTheStack, IsRefusedWithoutACrash)
{
    if (!have_font()) GTEST_SKIP() << "DejaVu Sans not installed at " << sans;
#ifdef _WIN32
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    const std::string text(high - low, 'W');
#else
    rlimit stack{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    if (stack.rlim_cur == RLIM_INFINITY) GTEST_SKIP() << "the stack has no size limit";
    const std::string text(stack.rlim_cur, 'W');
#endif
    canvas c = painted(500, 100, 10, 13);
    ASSERT_TRUE(c.load_font(sans, 16));
    EXPECT_EQ(c.twidth(text), 0);
    const auto before = pixels(c);
    c.draw_text(text);
    EXPECT_EQ(pixels(c), before);
    EXPECT_EQ(point(c.x(), c.y()), point(10, 13));
}

// Threads with small stacks: the room SDL_ttf's copy of the text needs is
// measured on the thread that draws. Texts up to 64 KiB were taken unchecked,
// and a 60 KiB text crashed a thread with a 128 KiB stack.
struct stack_case {
    const char* name;
    std::size_t stack, text;
    bool taken, drawn;  // measured by SDL_ttf; drawn (a megabyte-wide image SDL cannot give)
};

void PrintTo(const stack_case& c, std::ostream* os) { *os << c.name; }

class TrueTypeTextOnAThread : public testing::TestWithParam<stack_case> {};

TEST_P(TrueTypeTextOnAThread, IsTakenOnlyWhereTheStackHoldsIt)
{
    if (!have_font()) GTEST_SKIP() << "DejaVu Sans not installed at " << sans;
    struct run {
        stack_case k;
        std::string text;
        int width = -1;
        bool drawn = false;
        point pen;
    } r;
    r.k = GetParam();
    r.text.assign(r.k.text, 'W');
    canvas probe;
    ASSERT_TRUE(probe.load_font(sans, 16));
    const int full_width = probe.twidth(r.text);
    ASSERT_GT(full_width, 0);

    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, r.k.stack), 0);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        auto& r = *static_cast<run*>(p);
        canvas c = painted(100, 40, 5, 5);
        if (!c.load_font(sans, 16)) return nullptr;
        r.width = c.twidth(r.text);
        const auto before = pixels(c);
        c.draw_text(r.text);
        r.drawn = pixels(c) != before;
        r.pen = point(c.x(), c.y());
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &r), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);

    EXPECT_EQ(r.width, r.k.taken ? full_width : 0);
    EXPECT_EQ(r.drawn, r.k.drawn);
    if (!r.k.drawn) {
        EXPECT_EQ(r.pen, point(5, 5));
    }
}

INSTANTIATE_TEST_SUITE_P(Stacks, TrueTypeTextOnAThread, testing::Values(
    stack_case{"short_text_on_128_KiB", 128 << 10, 8, true, true},
    stack_case{"60_KiB_on_128_KiB", 128 << 10, 60 << 10, false, false},
    stack_case{"200_KiB_on_1_MiB", 1 << 20, 200 << 10, true, false},
    stack_case{"500_KiB_on_1_MiB", 1 << 20, 500 << 10, false, false}),
    [](const testing::TestParamInfo<stack_case>& i) { return std::string(i.param.name); });

}  // namespace
