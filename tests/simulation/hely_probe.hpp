// Where an animal stands: its position is private, so it is read back through
// the distance each kind of animal reports.
#ifndef SIMULATION_TESTS_HELY_PROBE_HPP
#define SIMULATION_TESTS_HELY_PROBE_HPP

#include "simulation/allatok.hpp"

// A lamb reports the vector from the given point to itself.
inline vektor hely_of(const barany& b) { return b.tavolsag({0.0f, 0.0f}); }

// A wolf reports the vector from itself to the given point.
inline vektor hely_of(const farkas& f)
{
    vektor m = f.tavolsag({0.0f, 0.0f});
    return {-m.x, -m.y};
}

#endif
