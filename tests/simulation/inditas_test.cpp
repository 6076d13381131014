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
#include <utility>
#include <vector>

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
    std::vector<std::pair<float, float>> placed, drawn;
    for (const barany& b : baranyok) placed.push_back({hely_of(b).x, hely_of(b).y});
    for (const farkas& f : farkasok) placed.push_back({hely_of(f).x, hely_of(f).y});
    std::srand(unsigned(before));
    for (std::size_t i = 0; i < placed.size(); ++i) {
        vektor v;
        v.random();
        drawn.push_back({v.x, v.y});
    }
    EXPECT_EQ(placed, drawn);
    for (const barany& b : baranyok) EXPECT_TRUE(b.el_e);
}

TEST(inditas, starts_a_timer_that_ticks_every_40_ms)
{
    start_anew();
    const tick_pace pace = mean_tick_spacing(2000, 40);
    gin.timer(0);
    EXPECT_TRUE(keeps_period(pace, 40)) << "ticks came " << pace.genv << " ms apart on average, those of a plain SDL timer "
                                        << pace.reference;
}

}  // namespace
