// The first steps of a run, before any step has left a momentum behind. The
// momentum is per process, so this file holds the only test of its executable.
#include "simulation/allatok.hpp"
#include "simulation/hely_probe.hpp"

#include "genv/graphics.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace genv;

namespace {

TEST(first_tick, wolf_steps_three_towards_its_lamb_and_lamb_three_point_two_away)
{
    gout.open(500, 500, false);
    const vektor w = {100, 100}, b = {130, 140};
    farkasok = {farkas(w)};
    baranyok = {barany(b)};
    ASSERT_TRUE(lepes());

    const vektor wn = hely_of(farkasok[0]);
    vektor step = wn - w;
    EXPECT_NEAR(step.hossz(), 3.0, 1e-5);
    EXPECT_NEAR(step.x, 3.0 * 0.6, 1e-5);
    EXPECT_NEAR(step.y, 3.0 * 0.8, 1e-5);

    // Away from where the wolf stands after its step.
    const vektor away = b - wn;
    step = hely_of(baranyok[0]) - b;
    EXPECT_NEAR(step.hossz(), 3.2, 1e-5);
    EXPECT_NEAR(step.x, 3.2 * away.x / away.hossz(), 1e-5);
    EXPECT_NEAR(step.y, 3.2 * away.y / away.hossz(), 1e-5);
    EXPECT_TRUE(baranyok[0].el_e);
}

}  // namespace
