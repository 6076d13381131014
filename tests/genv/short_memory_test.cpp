// Nothing throws, also when memory is short: with every C++ allocation failing,
// each entry point that allocates gives its failure result instead of letting
// std::bad_alloc out. SDL allocates with malloc and reports its own failures.
#include "graphics.hpp"

#include <SDL/SDL.h>
#include "scratch.hpp"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>

namespace {

bool refusing = false;

}  // namespace

// The whole program's allocations, refused while `refusing` is set.
void* operator new(std::size_t n)
{
    if (refusing) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }

void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using genv::canvas;
namespace fs = std::filesystem;

const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Runs body with allocations refused; an exception that escapes fails the test.
template <typename Body>
void short_of_memory(Body body)
{
    refusing = true;
    try {
        body();
    } catch (const std::bad_alloc&) {
        refusing = false;
        ADD_FAILURE() << "std::bad_alloc escaped";
        return;
    }
    refusing = false;
}

TEST(ShortMemory, SaveGivesAResultAndThrowsNothing)
{
    const scratch_folder scratch("genv_short_memory");
    const std::string file = (scratch / "saved.bmp").string();
    canvas c(300, 200);
    bool saved = false;
    short_of_memory([&] { saved = c.save(file); });
    // Saving needs no C++ allocation: it succeeds.
    EXPECT_TRUE(saved);
    EXPECT_TRUE(fs::exists(file));
}

TEST(ShortMemory, FontsAreRefusedAndTheBuiltInFontServes)
{
    if (!fs::exists(sans)) GTEST_SKIP() << "DejaVu Sans not installed at " << sans;
    canvas c(200, 60);
    bool loaded = true;
    short_of_memory([&] { loaded = c.load_font(sans, 20); });
    EXPECT_FALSE(loaded) << "the font's name could not be kept";
    EXPECT_EQ(c.cascent(), 13);

    ASSERT_TRUE(c.load_font(sans, 20));
    // A copy opens the font again by its name, which it cannot keep: it has the built-in font.
    canvas* copy = nullptr;
    short_of_memory([&] { copy = static_cast<canvas*>(std::malloc(sizeof(canvas))); new (copy) canvas(c); });
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->cascent(), 13);
    EXPECT_EQ(copy->width(), 200);
    copy->~canvas();
    std::free(copy);

    // Texts are made beforehand: the test itself must not allocate.
    const std::string text = "Ag", caption(genv::groutput::max_title + 10, 'x');
    int width = 0;
    short_of_memory([&] {
        c.draw_text(text);
        width = c.twidth(text);
        genv::gout.set_title(caption);
    });
    EXPECT_GT(width, 0);
}

}  // namespace
