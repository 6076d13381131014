/*
 * Checks the herd rules against positions and pictures worked out separately here. A test fills
 * the shared herds baranyok and farkasok, moves one animal with uldoz or menekul or runs a whole
 * tick with lepes, then reads positions back through hely_of and pixels back from the window.
 * Momentum outlives a test, so tests that predict where a step ends first set it with
 * wolf_momentum or lamb_momentum, and do so before filling the herds, because those helpers empty
 * both. The expected frame is built from the herds as they stand after the tick, so it checks the
 * drawing and not the movement.
 */
#include "simulation/allatok.hpp"
#include "simulation/hely_probe.hpp"

#include "genv/graphics.hpp"
#include "pixel_access.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace genv;

namespace {

const std::uint32_t black = 0x000000;
const std::uint32_t white = 0xFFFFFF;
const std::uint32_t red = 0xFF3232;
// Neighbouring floats between 256 and 512 lie about 0.00003 apart, so this allows roughly three
// such spacings.
const double eps = 1e-4;  // a few float roundings of positions below 500

// The unit vector from a to b, in double.
void unit(vektor a, vektor b, double& ux, double& uy)
{
    // The points must differ: for equal ones h is 0 and the division gives NaN. The tests with
    // animals on the same point therefore write their expected positions out instead of calling
    // this.
    double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    double h = std::sqrt(dx * dx + dy * dy);
    ux = dx / h;
    uy = dy / h;
}

void expect_at(vektor got, double x, double y)
{
    EXPECT_NEAR(got.x, x, eps);
    EXPECT_NEAR(got.y, y, eps);
}

// Creating an animal already paints its square, so the field has to be blackened after helper
// animals were made, or their squares would stay in the window.
void clear_field() { gout << color(0, 0, 0) << move_to(0, 0) << box(500, 500); }

// The frame that the herds should show after a tick: wolves first, the living
// lambs over them, each a whole 5 x 5 square, none that would reach past the edge.
const std::vector<std::uint32_t>& expected_frame()
{
    // The buffer is kept between calls to spare an allocation per frame. The returned reference
    // therefore shows new contents after the next call, and the fill below must wipe the previous
    // picture.
    static std::vector<std::uint32_t> img(500 * 500);
    std::fill(img.begin(), img.end(), black);
    auto square = [&](vektor p, std::uint32_t c) {
        // The cast drops the fraction: 495.9 becomes 495, whose square ends at 499 and fits, while
        // 496 would reach 500 and is skipped whole.
        unsigned px = unsigned(p.x), py = unsigned(p.y);
        if (px + 4 >= 500 || py + 4 >= 500) return;
        for (unsigned y = py; y < py + 5; ++y)
            for (unsigned x = px; x < px + 5; ++x) img[y * 500 + x] = c;
    };
    for (const farkas& f : farkasok) square(hely_of(f), red);
    for (const barany& b : baranyok)
        if (b.el_e) square(hely_of(b), white);
    return img;
}

// The top byte is masked off because the colours above hold just 24 bits, and whatever the surface
// keeps there must not decide a comparison.
std::uint32_t pixel(const pixel_access& px, int x, int y) { return px.at(x, y) & 0xFFFFFF; }

// The first pixel where the window differs from the herds' picture, as y * 500 + x, or -1.
int first_wrong_pixel()
{
    const std::vector<std::uint32_t>& want = expected_frame();
    pixel_access px(gout.sdl_surface());
    // Without access to the pixels the result is 0, which reads as a mismatch at the top left
    // corner. Callers expect -1, so they fail.
    if (!px) return 0;
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 500; ++x)
            if (pixel(px, x, y) != want[y * 500 + x]) return y * 500 + x;
    return -1;
}

int count(std::uint32_t c)
{
    pixel_access px(gout.sdl_surface());
    int n = 0;
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 500; ++x) n += pixel(px, x, y) == c;
    return n;
}

class allatok : public testing::Test {
protected:
    static void SetUpTestSuite() { gout.open(500, 500, false); }

    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test draws or reads
        // pixels without a window.
        ASSERT_NE(gout.sdl_surface(), nullptr);
        baranyok.clear();
        farkasok.clear();
        clear_field();
    }

    void TearDown() override
    {
        baranyok.clear();
        farkasok.clear();
    }

    // The momentum of each kind lives on across tests; these leave it at exactly
    // 2 * d (d an axis direction) by one step of 100 pixels' reach along d.
    static void wolf_momentum(float dx, float dy)
    {
        // The lamb's distance scales with d but the direction stays a unit vector, so (2, 0)
        // leaves the same momentum (2, 0) as (1, 0) does. At 100 pixels or more the lamb is also
        // far out of killing reach.
        baranyok = {barany({250 + 100 * dx, 250 + 100 * dy})};
        farkasok = {farkas({250, 250})};
        farkasok[0].uldoz();
        baranyok.clear();
        farkasok.clear();
        clear_field();
    }

    static void lamb_momentum(float dx, float dy)
    {
        // The wolf stands on the opposite side from d, hence the minus signs: a lamb fleeing it
        // moves along d.
        farkasok = {farkas({250 - 100 * dx, 250 - 100 * dy})};
        baranyok = {barany({250, 250})};
        baranyok[0].menekul();
        baranyok.clear();
        farkasok.clear();
        clear_field();
    }
};

// One row serves both choice tests. The lamb test leaves dead empty and does not read it; in the
// wolf test it must be as long as others.
struct choice_case {
    const char* what;
    std::vector<vektor> others;  // candidate positions in herd order
    std::vector<bool> dead;      // for lambs
    int chosen;
};

TEST_F(allatok, wolf_chases_the_nearest_living_lamb_lower_index_on_ties)
{
    const vektor w = {200, 200};
    // The ties are exact, since offsets of 30 and 40 in either order give a squared distance of
    // 2500 with no rounding. Swapping the order of the same two points shows that the index
    // decides and not the direction.
    const choice_case cases[] = {
        {"nearest", {{260, 200}, {200, 230}, {120, 140}}, {false, false, false}, 1},
        {"tie", {{230, 240}, {160, 230}}, {false, false}, 0},
        {"tie, order swapped", {{160, 230}, {230, 240}}, {false, false}, 0},
        {"tie of three, the first one last", {{240, 230}, {170, 160}, {230, 240}}, {false, false, false}, 0},
        {"nearest is dead", {{200, 210}, {260, 200}}, {true, false}, 1},
        {"tie with the first dead", {{230, 240}, {160, 230}}, {true, false}, 1},
        {"dead lambs around the chosen one", {{201, 200}, {100, 300}, {199, 199}}, {true, false, true}, 1},
    };
    for (const choice_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each row, because the previous row's step has replaced the momentum.
        wolf_momentum(2, 0);
        for (std::size_t i = 0; i < c.others.size(); ++i) {
            baranyok.push_back(barany(c.others[i]));
            if (c.dead[i]) baranyok.back().meghal();
        }
        farkasok = {farkas(w)};
        farkasok[0].uldoz();
        double ux, uy;
        unit(w, c.others[c.chosen], ux, uy);
        // In the first row the chosen lamb is straight below at (200, 230), so the wolf ends at
        // (200 + 2, 200 + 3) = (202, 203).
        expect_at(hely_of(farkasok[0]), w.x + 3 * ux + 2, w.y + 3 * uy);
        for (std::size_t i = 0; i < c.others.size(); ++i) EXPECT_EQ(baranyok[i].el_e, !c.dead[i]);
        baranyok.clear();
        farkasok.clear();
    }
}

// The mirror of the wolf's choice, with the direction taken from the wolf to the lamb. In the
// first row the nearest wolf is at (200, 230), so the lamb ends at (202, 196.8).
TEST_F(allatok, lamb_flees_the_nearest_wolf_lower_index_on_ties)
{
    const vektor b = {200, 200};
    const choice_case cases[] = {
        {"nearest", {{260, 200}, {200, 230}, {120, 140}}, {}, 1},
        {"tie", {{230, 240}, {160, 230}}, {}, 0},
        {"tie, order swapped", {{160, 230}, {230, 240}}, {}, 0},
        {"tie of three, the first one last", {{240, 230}, {170, 160}, {230, 240}}, {}, 0},
    };
    for (const choice_case& c : cases) {
        SCOPED_TRACE(c.what);
        lamb_momentum(2, 0);
        for (vektor p : c.others) farkasok.push_back(farkas(p));
        baranyok = {barany(b)};
        baranyok[0].menekul();
        double ux, uy;
        unit(c.others[c.chosen], b, ux, uy);
        expect_at(hely_of(baranyok[0]), b.x + 3.2 * ux + 2, b.y + 3.2 * uy);
        baranyok.clear();
        farkasok.clear();
    }
}

TEST_F(allatok, wolf_kills_from_closer_than_three_and_still_takes_its_full_step)
{
    struct kill_case {
        float dx, dy;  // lamb minus wolf before the step
        bool dies;
    };
    // The limit is strict and the distance is taken before the step. With offset (3, 0) the wolf
    // ends at (103, 102), just 2 from the lamb, yet the lamb must live. On the diagonals, 2.1 each
    // way is about 2.97 and kills, 2.2 each way is about 3.11 and does not.
    const kill_case cases[] = {
        {2.9f, 0, true}, {3.0f, 0, false}, {0, -2.9f, true}, {0, -3.0f, false}, {2.99f, 0, true},
        {-2.1f, -2.1f, true}, {2.2f, 2.2f, false}, {1.8f, 2.4f, false}, {0.5f, 0, true},
    };
    const vektor w = {100, 100};
    for (const kill_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset (" << c.dx << ", " << c.dy << ")");
        wolf_momentum(0, 1);
        const vektor l = {w.x + c.dx, w.y + c.dy};
        baranyok = {barany(l)};
        farkasok = {farkas(w)};
        farkasok[0].uldoz();
        EXPECT_EQ(baranyok[0].el_e, !c.dies);
        // The full step in any case: at 2.9 to the right the wolf ends past the lamb.
        double ux, uy;
        unit(w, l, ux, uy);
        expect_at(hely_of(farkasok[0]), w.x + 3 * ux, w.y + 3 * uy + 2);
        expect_at(hely_of(baranyok[0]), l.x, l.y);
        baranyok.clear();
        farkasok.clear();
    }
}

TEST_F(allatok, lamb_killed_in_a_tick_is_ignored_by_later_wolves_and_not_drawn)
{
    // A tick moves both kinds, so both momenta are set; otherwise the surviving lamb's landing
    // point would depend on the tests run before.
    wolf_momentum(0, 1);
    lamb_momentum(0, 1);
    baranyok = {barany({100, 100}), barany({150, 100})};
    farkasok = {farkas({101, 100}), farkas({100, 99})};  // the second is nearest to the first lamb too
    EXPECT_TRUE(lepes());
    EXPECT_FALSE(baranyok[0].el_e);
    EXPECT_TRUE(baranyok[1].el_e);
    expect_at(hely_of(baranyok[0]), 100, 100);
    // The second wolf heads for the living lamb and carries the first wolf's (-1, 0) * 2.
    double ux, uy;
    unit({100, 99}, {150, 100}, ux, uy);
    expect_at(hely_of(farkasok[1]), 100 + 3 * ux - 2, 99 + 3 * uy);
    // Creating the first lamb painted its white square at (100, 100), so this also fails if the
    // tick leaves old squares standing.
    EXPECT_EQ(first_wrong_pixel(), -1);
}

TEST_F(allatok, each_step_carries_twice_the_direction_of_the_previous_step_of_its_kind)
{
    wolf_momentum(0, 1);
    lamb_momentum(0, -1);  // the last step before the tick is a lamb's: wolves must not see it
    // Both pairs are 50 apart, with directions (0.6, 0.8) and (-0.8, 0.6). The first wolf ends at
    // (101.8, 104.4); the second adds twice the first one's direction and ends at (398.8, 103.4).
    // The direction passed on is the one towards the lamb, without the momentum the wolf itself
    // carried.
    const vektor w0 = {100, 100}, w1 = {400, 100};
    const vektor a = {130, 140}, dead = {250, 400}, c = {360, 130};
    farkasok = {farkas(w0), farkas(w1)};
    baranyok = {barany(a), barany(dead), barany(c)};
    baranyok[1].meghal();

    ASSERT_TRUE(lepes());
    double u0x, u0y, u1x, u1y;
    unit(w0, a, u0x, u0y);
    unit(w1, c, u1x, u1y);
    const vektor w0n = hely_of(farkasok[0]), w1n = hely_of(farkasok[1]);
    expect_at(w0n, w0.x + 3 * u0x, w0.y + 3 * u0y + 2);
    expect_at(w1n, w1.x + 3 * u1x + 2 * u0x, w1.y + 3 * u1y + 2 * u0y);

    // Lambs flee the wolves where the wolves now stand; the dead lamb in between passes nothing on.
    double v0x, v0y, v2x, v2y;
    unit(w0n, a, v0x, v0y);
    unit(w1n, c, v2x, v2y);
    const vektor an = hely_of(baranyok[0]), cn = hely_of(baranyok[2]);
    expect_at(an, a.x + 3.2 * v0x, a.y + 3.2 * v0y - 2);
    expect_at(hely_of(baranyok[1]), dead.x, dead.y);
    expect_at(cn, c.x + 3.2 * v2x + 2 * v0x, c.y + 3.2 * v2y + 2 * v0y);

    // The first wolf of the next tick carries the last wolf of this one.
    ASSERT_TRUE(lepes());
    double nx, ny;
    unit(w0n, an, nx, ny);
    // The lambs have stepped in between, yet the wolf carries (-1.6, 1.2) from the second wolf, so
    // the two kinds keep separate momenta across ticks as well.
    expect_at(hely_of(farkasok[0]), w0n.x + 3 * nx + 2 * u1x, w0n.y + 3 * ny + 2 * u1y);
}

// 495 is the limit because a 5 pixel square starting there ends at 499, the last pixel. Each axis
// is held on its own: in the first row x stops at 0 while y still gains its 2.
TEST_F(allatok, wolves_stop_at_the_edges)
{
    struct edge_case {
        vektor wolf, lamb;
        float mx, my;  // the wolves' momentum direction
        float x, y;
    };
    const edge_case cases[] = {
        {{1.8f, 250}, {0, 250}, 0, 1, 0, 252},      // to x = -1.2
        {{494, 250}, {499, 250}, 0, 1, 495, 252},   // to x = 497
        {{250, 1.8f}, {250, 0}, 1, 0, 252, 0},      // to y = -1.2
        {{250, 494}, {250, 499}, 1, 0, 252, 495},   // to y = 497
        {{1, 1}, {0, 0}, -1, 0, 0, 0},              // both at once
        {{493, 100}, {493, 300}, 1, 0, 495, 103},   // momentum alone reaches 495
        {{494, 100}, {494, 300}, 1, 0, 495, 103},   // momentum alone goes past
        {{3.3f, 250}, {0, 250}, 0, 1, 0.3f, 252},   // just inside: kept
        {{250, 491.9f}, {250, 499}, 1, 0, 252, 494.9f},
    };
    for (const edge_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wolf (" << c.wolf.x << ", " << c.wolf.y << ")");
        wolf_momentum(c.mx, c.my);
        baranyok = {barany(c.lamb)};
        farkasok = {farkas(c.wolf)};
        farkasok[0].uldoz();
        const vektor p = hely_of(farkasok[0]);
        EXPECT_NEAR(p.x, c.x, eps);
        EXPECT_NEAR(p.y, c.y, eps);
        // These bounds are exact, since the tolerance above would accept a position slightly
        // outside the field.
        EXPECT_GE(p.x, 0.0f);
        EXPECT_GE(p.y, 0.0f);
        EXPECT_LE(p.x, 495.0f);
        EXPECT_LE(p.y, 495.0f);
        baranyok.clear();
        farkasok.clear();
    }
}

// The two edges shift by different amounts: below 0 a lamb gains 500, so -1 becomes 499, and above
// 495 it loses 495, so 496.5 becomes 1.5. The result is not tested again within the step, or 499
// would go straight on to 4.
TEST_F(allatok, lambs_wrap_round_the_edges_once_per_step)
{
    struct wrap_case {
        vektor lamb, wolf;
        float mx, my;  // the lambs' momentum direction
        float x, y;
    };
    // The wolf is straight above or to one side, so the other axis moves by momentum alone.
    const wrap_case cases[] = {
        {{1, 250}, {1, 200}, -1, 0, 499, 253.2f},       // -1 -> 499, and stays above 495
        {{0.5f, 250}, {0.5f, 200}, -1, 0, 498.5f, 253.2f},
        {{494.5f, 250}, {494.5f, 200}, 1, 0, 1.5f, 253.2f},  // 496.5 -> 1.5
        {{493, 250}, {493, 200}, 1, 0, 495, 253.2f},    // exactly 495: untouched
        {{2, 250}, {2, 200}, -1, 0, 0, 253.2f},         // exactly 0: untouched
        {{499, 250}, {499, 200}, -1, 0, 2, 253.2f},     // from 499 left to 497 -> 2
        {{250, 2.2f}, {250, 100}, 1, 0, 252, 499},      // stride to y = -1 -> 499
        {{250, 493.3f}, {250, 400}, 1, 0, 252, 1.5f},   // stride to y = 496.5 -> 1.5
    };
    for (const wrap_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lamb (" << c.lamb.x << ", " << c.lamb.y << ")");
        lamb_momentum(c.mx, c.my);
        farkasok = {farkas(c.wolf)};
        baranyok = {barany(c.lamb)};
        baranyok[0].menekul();
        expect_at(hely_of(baranyok[0]), c.x, c.y);
        EXPECT_TRUE(baranyok[0].el_e);
        baranyok.clear();
        farkasok.clear();
    }
}

// In the first tick the wolf goes to (57, 252) and the lamb to about x = -2.2, which wraps to
// 497.8, where its square does not fit. In the second the wolf gains 3 but carries -2, so it
// advances by about 1, and the lamb reaches about 499 and wraps to 4.
TEST_F(allatok, lamb_past_the_drawable_edge_is_not_drawn_but_lives_and_is_chased)
{
    wolf_momentum(0, 1);
    lamb_momentum(0, 1);
    baranyok = {barany({1, 250})};
    farkasok = {farkas({60, 250})};
    ASSERT_TRUE(lepes());
    const vektor b = hely_of(baranyok[0]);
    EXPECT_GE(b.x, 496.0f);  // wrapped from below 0
    EXPECT_LT(b.x, 500.0f);
    EXPECT_TRUE(baranyok[0].el_e);
    EXPECT_EQ(count(white), 0);
    EXPECT_EQ(count(red), 25);
    EXPECT_EQ(first_wrong_pixel(), -1);

    const vektor w = hely_of(farkasok[0]);
    ASSERT_TRUE(lepes());
    EXPECT_GT(hely_of(farkasok[0]).x, w.x);  // towards the lamb at the right edge
    const vektor b2 = hely_of(baranyok[0]);
    EXPECT_LT(b2.x, 495.0f);  // stepped right, past 495, and wrapped
    EXPECT_EQ(count(white), 25);
    EXPECT_EQ(first_wrong_pixel(), -1);
}

TEST_F(allatok, creation_draws_only_squares_that_fit)
{
    // These animals are temporaries that join no herd; what is tested is the painting done on
    // creation, which stays in the window after they are gone.
    barany({497, 100});
    barany({100, 496});
    farkas({499, 499});
    farkas({0, 498});
    EXPECT_EQ(count(black), 500 * 500);

    barany({495, 0});
    farkas({0, 495});
    EXPECT_EQ(count(white), 25);
    EXPECT_EQ(count(red), 25);
    pixel_access px(gout.sdl_surface());
    // The far corner of each square, which shows that a square touching the edge is drawn in full.
    EXPECT_EQ(pixel(px, 499, 4), white);
    EXPECT_EQ(pixel(px, 4, 499), red);
}

TEST_F(allatok, creation_takes_the_generator_lamb_by_lamb_then_wolf_by_wolf)
{
    const unsigned seed = 4242;
    std::srand(seed);
    std::vector<float> r;
    for (int i = 0; i < 2 * (49 + 19); ++i) r.push_back(float(unsigned(std::rand()) % 500));

    // The same seed replays the same sequence, so one extra draw from the generator while creating
    // an animal would shift the values that follow. The values are whole numbers below 500, exact
    // in float, and can be compared without a tolerance.
    std::srand(seed);
    for (int i = 0; i < 49; ++i) baranyok.push_back(barany());
    for (int i = 0; i < 19; ++i) farkasok.push_back(farkas());
    for (int i = 0; i < 49; ++i) {
        SCOPED_TRACE(testing::Message() << "lamb " << i);
        EXPECT_EQ(hely_of(baranyok[i]).x, r[2 * i]);
        EXPECT_EQ(hely_of(baranyok[i]).y, r[2 * i + 1]);
        EXPECT_TRUE(baranyok[i].el_e);
    }
    for (int i = 0; i < 19; ++i) {
        SCOPED_TRACE(testing::Message() << "wolf " << i);
        // The 49 lambs use up the first 98 values, so wolf 0 stands at r[98], r[99].
        EXPECT_EQ(hely_of(farkasok[i]).x, r[98 + 2 * i]);
        EXPECT_EQ(hely_of(farkasok[i]).y, r[98 + 2 * i + 1]);
    }
}

TEST_F(allatok, every_frame_shows_exactly_the_wolves_and_the_living_lambs)
{
    // No momentum is set here, so the exact run can depend on earlier tests. The checks inside the
    // loop compare with the herds as read back and not with fixed positions.
    std::srand(1234);
    for (int i = 0; i < 49; ++i) baranyok.push_back(barany());
    for (int i = 0; i < 19; ++i) farkasok.push_back(farkas());

    int deaths = 0;
    for (int tick = 0; tick < 300; ++tick) {
        SCOPED_TRACE(testing::Message() << "tick " << tick);
        std::vector<vektor> before;
        std::vector<bool> alive;
        for (const barany& b : baranyok) {
            before.push_back(hely_of(b));
            alive.push_back(b.el_e);
        }
        bool shown = lepes();
        // Dead lambs stay in the herd, which keeps index i the same animal before and after the
        // tick.
        ASSERT_EQ(baranyok.size(), 49u);
        ASSERT_EQ(farkasok.size(), 19u);
        for (std::size_t i = 0; i < baranyok.size(); ++i) {
            if (alive[i] && !baranyok[i].el_e) ++deaths;
            ASSERT_FALSE(!alive[i] && baranyok[i].el_e) << "lamb " << i << " came back";
            if (!alive[i]) {
                ASSERT_EQ(hely_of(baranyok[i]).x, before[i].x) << "dead lamb " << i << " moved";
                ASSERT_EQ(hely_of(baranyok[i]).y, before[i].y) << "dead lamb " << i << " moved";
            }
        }
        bool any_alive = false;
        for (const barany& b : baranyok) any_alive = any_alive || b.el_e;
        ASSERT_EQ(shown, any_alive);
        if (!shown) break;
        int wrong = first_wrong_pixel();
        ASSERT_EQ(wrong, -1) << "pixel (" << wrong % 500 << ", " << wrong / 500 << ")";
    }
    // Without a death the checks on dead lambs would have passed with nothing to look at.
    EXPECT_GT(deaths, 0);
}

// Our choice for animals on the same point: no stride of their own, only the
// momentum, and no direction passed on.
TEST_F(allatok, wolf_on_its_lamb_kills_it_moves_by_momentum_and_passes_none_on)
{
    wolf_momentum(1, 0);
    baranyok = {barany({100, 100}), barany({300, 200})};
    farkasok = {farkas({100, 100}), farkas({300, 300})};
    farkasok[0].uldoz();
    EXPECT_FALSE(baranyok[0].el_e);
    EXPECT_EQ(hely_of(farkasok[0]).x, 102.0f);
    EXPECT_EQ(hely_of(farkasok[0]).y, 100.0f);
    // Straight up by 3 and nothing sideways: had the first wolf left the old (2, 0) in place
    // instead of clearing it, x would be 302.
    farkasok[1].uldoz();
    EXPECT_EQ(hely_of(farkasok[1]).x, 300.0f);
    EXPECT_EQ(hely_of(farkasok[1]).y, 297.0f);
}

TEST_F(allatok, lamb_on_its_wolf_moves_by_momentum_and_passes_none_on)
{
    lamb_momentum(1, 0);
    farkasok = {farkas({200, 200})};
    baranyok = {barany({200, 200}), barany({200, 300})};
    // Unlike uldoz, menekul kills nobody, so the lamb survives at distance 0 and shifts by the
    // carried (2, 0). The next lamb must again show no sideways shift.
    baranyok[0].menekul();
    EXPECT_TRUE(baranyok[0].el_e);
    EXPECT_EQ(hely_of(baranyok[0]).x, 202.0f);
    EXPECT_EQ(hely_of(baranyok[0]).y, 200.0f);
    baranyok[1].menekul();
    EXPECT_EQ(hely_of(baranyok[1]).x, 200.0f);
    EXPECT_NEAR(hely_of(baranyok[1]).y, 303.2, eps);
}

TEST_F(allatok, lamb_under_its_wolf_dies_in_the_tick)
{
    wolf_momentum(0, 1);
    baranyok = {barany({100, 100}), barany({300, 300})};
    farkasok = {farkas({100, 100})};
    ASSERT_TRUE(lepes());
    EXPECT_FALSE(baranyok[0].el_e);
    expect_at(hely_of(baranyok[0]), 100, 100);
    const vektor w = hely_of(farkasok[0]);
    // Dividing by the zero distance between the two would give NaN here.
    EXPECT_TRUE(std::isfinite(w.x) && std::isfinite(w.y));
    EXPECT_EQ(first_wrong_pixel(), -1);
}

TEST_F(allatok, wolf_that_finds_no_living_lamb_changes_nothing)
{
    wolf_momentum(0, 1);
    baranyok = {barany({100, 100})};
    farkasok = {farkas({101, 100}), farkas({300, 300})};
    EXPECT_FALSE(lepes());  // the first wolf took the last lamb
    EXPECT_FALSE(baranyok[0].el_e);
    // The idle wolf does not even drift by the (-2, 0) it would have carried.
    EXPECT_EQ(hely_of(farkasok[1]).x, 300.0f);
    EXPECT_EQ(hely_of(farkasok[1]).y, 300.0f);
    // The momentum is still the first wolf's (-1, 0) * 2.
    baranyok.push_back(barany({300, 200}));
    // x = 298 proves that the idle wolf left the momentum alone; had it cleared it, x would be
    // 300.
    farkasok[1].uldoz();
    EXPECT_EQ(hely_of(farkasok[1]).x, 298.0f);
    EXPECT_EQ(hely_of(farkasok[1]).y, 297.0f);
}

}  // namespace
