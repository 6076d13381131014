// An input record as one comparable value, so that a test compares all six
// fields at once and a failure prints them all.
#ifndef GENV_TESTS_EVENT_RECORD_HPP
#define GENV_TESTS_EVENT_RECORD_HPP

#include "graphics.hpp"

#include <array>

// keycode, pos_x, pos_y, button, time, type
using record = std::array<int, 6>;

inline record fields(const genv::event& ev)
{
    return {ev.keycode, ev.pos_x, ev.pos_y, ev.button, ev.time, ev.type};
}

#endif
