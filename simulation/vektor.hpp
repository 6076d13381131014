// The plane vector of the simulation. Every result is rounded to single
// precision; lengths are formed in double and rounded once, so a run is the
// same bit for bit whatever the compiler's optimisation.
#ifndef VEKTOR_HPP
#define VEKTOR_HPP

struct vektor {
    float x;
    float y;

    // A random whole-number point of the field: x first, then y, each from rand() % 500.
    void random();
    // x*x + y*y.
    float hosszNegyzet() const;
    // The length.
    float hossz() const;
    vektor& operator+=(const vektor& v);
};

vektor operator+(const vektor& v1, const vektor& v2);
vektor operator-(const vektor& v1, const vektor& v2);
vektor operator*(float skalar, const vektor& v);
vektor operator*(const vektor& v, float skalar);
vektor operator/(const vektor& v, float skalar);

#endif
