#include "simulation/vektor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Every operand below is a float; the sum, difference, product or quotient of two
// floats formed in double and rounded once to float is the IEEE single-precision result.
float f(double d) { return float(d); }

struct bin_case {
    vektor a;
    vektor b;
    float s;
};

// Operands whose results are inexact in float, so that any rounding other than
// one IEEE single rounding per component shows (0.1f / 0.3f differs from 0.1f * (1 / 0.3f)).
const bin_case bin_cases[] = {
    {{0.1f, 0.2f}, {0.2f, 0.1f}, 0.3f},
    {{1.0f, 1e-8f}, {1e-8f, 3.0f}, 3.0f},
    {{123.456f, -7.25f}, {0.001f, 495.5f}, 0.6f},
    {{-3.2f, 2048.25f}, {2.2f, 1.5f}, 1.8f},
    {{16777216.0f, 0.5f}, {1.0f, 0.25f}, 1e-3f},
};

TEST(vektor, operators_round_each_component_once_to_float)
{
    for (const bin_case& c : bin_cases) {
        SCOPED_TRACE(testing::Message() << "a=(" << c.a.x << "," << c.a.y << ") b=(" << c.b.x << ","
                                        << c.b.y << ") s=" << c.s);
        vektor sum = c.a + c.b;
        EXPECT_EQ(sum.x, f(double(c.a.x) + c.b.x));
        EXPECT_EQ(sum.y, f(double(c.a.y) + c.b.y));
        vektor diff = c.a - c.b;
        EXPECT_EQ(diff.x, f(double(c.a.x) - c.b.x));
        EXPECT_EQ(diff.y, f(double(c.a.y) - c.b.y));
        vektor prod = c.a * c.s;
        EXPECT_EQ(prod.x, f(double(c.a.x) * c.s));
        EXPECT_EQ(prod.y, f(double(c.a.y) * c.s));
        vektor quot = c.a / c.s;
        EXPECT_EQ(quot.x, f(double(c.a.x) / c.s));
        EXPECT_EQ(quot.y, f(double(c.a.y) / c.s));
        vektor acc = c.a;
        acc += c.b;
        EXPECT_EQ(acc.x, sum.x);
        EXPECT_EQ(acc.y, sum.y);
    }
}

TEST(vektor, scalar_product_is_the_same_from_either_side)
{
    for (const bin_case& c : bin_cases) {
        for (float s : {2.0f, c.s, -0.7f}) {
            vektor l = s * c.a;
            vektor r = c.a * s;
            EXPECT_EQ(l.x, r.x);
            EXPECT_EQ(l.y, r.y);
        }
    }
    vektor v = {1.5f, -3.25f};
    vektor twice = v * 2.0f;
    EXPECT_EQ(twice.x, 3.0f);
    EXPECT_EQ(twice.y, -6.5f);
}

TEST(vektor, plus_assign_returns_the_vector_itself)
{
    vektor a = {1.0f, 2.0f};
    const vektor b = {0.5f, -1.0f};
    vektor& r = (a += b);
    EXPECT_EQ(&r, &a);
    (a += b) += b;  // the second addition acts on a, not on a copy
    EXPECT_EQ(a.x, 2.5f);
    EXPECT_EQ(a.y, -1.0f);
}

struct length_case {
    vektor v;
    float square;
    float length;
};

// The last two rows differ from float-only evaluation: 2048.25^2 rounded to float
// loses 0.0625 and the sum then rounds to 4195330; sqrtf of the float sum gives 1024.37183.
const length_case length_cases[] = {
    {{3.0f, 4.0f}, 25.0f, 5.0f},
    {{-3.0f, -4.0f}, 25.0f, 5.0f},
    {{0.0f, 0.0f}, 0.0f, 0.0f},
    {{0.0f, -7.5f}, 56.25f, 7.5f},
    {{1.5f, 2048.25f}, 4195330.5f, float(std::sqrt(4195330.3125))},
    {{981.5f, 293.25f}, float(981.5 * 981.5 + 293.25 * 293.25), 1024.37195f},
};

TEST(vektor, lengths_are_formed_in_double_and_rounded_once)
{
    for (const length_case& c : length_cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.v.x << "," << c.v.y << ")");
        EXPECT_EQ(c.v.hosszNegyzet(), c.square);
        EXPECT_EQ(c.v.hossz(), c.length);
    }
    // The sqrt is taken of the double sum, not of the float square.
    const vektor v = {981.5f, 293.25f};
    EXPECT_NE(v.hossz(), std::sqrt(v.hosszNegyzet()));
    EXPECT_EQ(v.hossz(), float(std::sqrt(double(v.x) * v.x + double(v.y) * v.y)));
}

TEST(vektor, random_takes_x_then_y_from_the_generator)
{
    const unsigned seed = 20240;
    const int calls = 2000;
    std::srand(seed);
    std::vector<unsigned> expected;
    for (int i = 0; i < 2 * calls; ++i) expected.push_back(unsigned(std::rand()) % 500);

    std::srand(seed);
    float lo = 500.0f, hi = -1.0f;
    for (int i = 0; i < calls; ++i) {
        vektor v;
        v.random();
        ASSERT_EQ(v.x, float(expected[2 * i])) << "call " << i;
        ASSERT_EQ(v.y, float(expected[2 * i + 1])) << "call " << i;
        for (float c : {v.x, v.y}) {
            EXPECT_EQ(c, std::floor(c));
            lo = std::min(lo, c);
            hi = std::max(hi, c);
        }
    }
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 499.0f);
}

}  // namespace
