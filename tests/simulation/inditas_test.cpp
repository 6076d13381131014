// The start of a run: the window, herds of 49 lambs and 19 wolves placed by a
// generator seeded with the current second, and a timer ticking every 40 ms.
#include "simulation/inditas.hpp"
#include "simulation/allatok.hpp"
#include "simulation/hely_probe.hpp"

#include "genv/graphics.hpp"
#include "genv/input_probe.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace genv;

namespace {

void start_anew()
{
    baranyok.clear();
    farkasok.clear();
    inditas();
}

TEST(inditas, places_49_lambs_and_19_wolves_from_the_current_second)
{
    // A start that straddles two seconds cannot tell which one seeded it: it is made again.
    std::time_t before, after;
    do {
        before = std::time(nullptr);
        start_anew();
        after = std::time(nullptr);
    } while (before != after);
    gin.timer(0);

    EXPECT_EQ(gout.width(), 500);
    EXPECT_EQ(gout.height(), 500);
    ASSERT_EQ(baranyok.size(), 49u);
    ASSERT_EQ(farkasok.size(), 19u);

    // The lambs and then the wolves take x and then y from that second's sequence.
    std::srand(unsigned(before));
    auto expect_drawn = [](vektor hely, const char* kind, std::size_t i) {
        vektor v;
        v.random();
        EXPECT_EQ(hely.x, v.x) << kind << " " << i;
        EXPECT_EQ(hely.y, v.y) << kind << " " << i;
    };
    for (std::size_t i = 0; i < baranyok.size(); ++i) {
        EXPECT_TRUE(baranyok[i].el_e) << "lamb " << i;
        expect_drawn(hely_of(baranyok[i]), "lamb", i);
    }
    for (std::size_t i = 0; i < farkasok.size(); ++i) expect_drawn(hely_of(farkasok[i]), "wolf", i);
}

TEST(inditas, starts_a_timer_that_ticks_every_40_ms)
{
    start_anew();
    const double spacing = mean_tick_spacing(2000);
    gin.timer(0);
    EXPECT_TRUE(near_period(spacing, 40)) << "ticks came " << spacing << " ms apart on average";
}

}  // namespace
