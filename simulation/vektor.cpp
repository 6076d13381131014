/*
 * Gives the plane vector its componentwise arithmetic, its two lengths and a random point; apart
 * from the shared state of rand(), nothing here is kept between calls.
 */
#include "vektor.hpp"
#include "mezo.hpp"

#include <cmath>
#include <cstdlib>

void vektor::random()
{
    // Two statements fix the order of the rand() calls, so one seed gives the same points.
    x = float(unsigned(std::rand()) % X);
    y = float(unsigned(std::rand()) % Y);
}

float vektor::hosszNegyzet() const
{
    return float(double(x) * x + double(y) * y);
}

float vektor::hossz() const
{
    return float(std::sqrt(double(x) * x + double(y) * y));
}

vektor& vektor::operator+=(const vektor& v)
{
    x += v.x;
    y += v.y;
    return *this;
}

vektor operator+(const vektor& v1, const vektor& v2) { return {v1.x + v2.x, v1.y + v2.y}; }

vektor operator-(const vektor& v1, const vektor& v2) { return {v1.x - v2.x, v1.y - v2.y}; }

vektor operator*(float skalar, const vektor& v) { return {v.x * skalar, v.y * skalar}; }

vektor operator*(const vektor& v, float skalar) { return {v.x * skalar, v.y * skalar}; }

vektor operator/(const vektor& v, float skalar) { return {v.x / skalar, v.y / skalar}; }
