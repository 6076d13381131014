// Drives up to four canvases with a sequence of operations decoded from the
// input: construction, copies, pen moves, dots, lines, boxes, manipulators,
// built-in font text and copies between canvases, with and without a
// see-through source. After every operation each pen must lie on its surface;
// AddressSanitizer catches any pixel written outside one.
#include "graphics.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using genv::canvas;

namespace {

constexpr int slots = 4;
constexpr int max_side = 64;
// Caps the work for one input, however many bytes it has.
constexpr int max_ops = 200;

// Mostly offsets that can land on a 64 x 64 surface, sometimes any int.
int offset(FuzzedDataProvider& in)
{
    // The range is -128 to 128, twice a full side each way, so a move can cross the whole surface
    // and end well outside it.
    if (in.ConsumeBool()) return in.ConsumeIntegralInRange(-2 * max_side, 2 * max_side);
    return in.ConsumeIntegral<int>();
}

// The unsigned counterpart of offset: either 0 to 66, reaching just past the far edge of a
// full-size canvas, or any unsigned value, including those too large for an int.
unsigned position(FuzzedDataProvider& in)
{
    if (in.ConsumeBool()) return in.ConsumeIntegralInRange(0u, unsigned(max_side + 2));
    return in.ConsumeIntegral<unsigned>();
}

// Rectangle values as SDL_Rect carries them: positions are signed 16-bit.
int rect_position(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 2)) {
    // -1 has a case of its own because the 133 values of the next case would seldom give it.
    case 0: return -1;
    case 1: return in.ConsumeIntegralInRange(-max_side - 2, max_side + 2);
    default: return in.ConsumeIntegralInRange(-32768, 32767);
    }
}

// Sizes are unsigned 16-bit, or -1 for the source's whole extent.
int rect_size(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: return -1;
    case 1: return in.ConsumeIntegralInRange(0, max_side + 2);
    default: return in.ConsumeIntegralInRange(0, 65535);
    }
}

[[noreturn]] void fail(const char* what, int op, const canvas& c)
{
    std::fprintf(stderr, "fuzz_canvas: %s after operation %d: pen (%d, %d) on %d x %d\n", what, op, c.x(), c.y(),
                 c.width(), c.height());
    std::abort();
}

void check_pen(const canvas& c, int op)
{
    // A canvas with a zero side has no pixel for a pen to lie on, so it is skipped. On a 3 x 2
    // canvas x may be 0 to 2 and y 0 or 1.
    if (c.width() >= 1 && c.height() >= 1 && (c.x() < 0 || c.y() < 0 || c.x() >= c.width() || c.y() >= c.height()))
        fail("pen off the surface", op, c);
}

// last must equal the final operation: apply draws from 0 to last, so one added after it would
// never be chosen.
enum class op {
    make, open, copy, blank, move_point, dot, line, box_raw, move_to, color, box, with_rel, text, blit,
    transparent, refresh, last = refresh
};

void apply(FuzzedDataProvider& in, std::array<std::unique_ptr<canvas>, slots>& cv, int n)
{
    const op o = op(in.ConsumeIntegralInRange(0, int(op::last)));
    // i and j may be equal, which makes a canvas the source of its own copy or blit.
    const int i = in.ConsumeIntegralInRange(0, slots - 1), j = in.ConsumeIntegralInRange(0, slots - 1);
    // make, copy and blank destroy the canvas c refers to when they refill slot i, so those cases
    // must not use c afterwards.
    canvas& c = *cv[i];
    const canvas& other = *cv[j];
    switch (o) {
    case op::make:
    case op::open: {
        const int w = in.ConsumeIntegralInRange(0, max_side), h = in.ConsumeIntegralInRange(0, max_side);
        if (o == op::open)
            c.open(unsigned(w), unsigned(h));
        else
            cv[i] = std::make_unique<canvas>(w, h);
        break;
    }
    // The new canvas is built before the assignment frees the old one, so this holds when i equals
    // j.
    case op::copy: cv[i] = std::make_unique<canvas>(other); break;
    case op::blank: cv[i] = std::make_unique<canvas>(); break;
    case op::move_point: {
        const int x = c.x(), y = c.y(), dx = offset(in), dy = offset(in);
        const bool moved = c.move_point(dx, dy);
        // Summed as long long because offset may return any int: a pen at 10 moved by 2147483647
        // would overflow an int.
        const bool at_target = (long long)c.x() == (long long)x + dx && (long long)c.y() == (long long)y + dy;
        // A true result requires the pen exactly at the target, a false one requires it unmoved; a
        // partial move fails either way.
        if (moved ? !at_target : (c.x() != x || c.y() != y)) fail("move_point result and pen disagree", n, c);
        break;
    }
    case op::dot: c.draw_dot(); break;
    case op::line:
    case op::box_raw:
    case op::box: {
        // Values are drawn in declarations, not inside the call, because the evaluation order of
        // arguments is unspecified and one input must always decode alike.
        const int dx = offset(in), dy = offset(in);
        if (o == op::line)
            c.draw_line(dx, dy);
        else if (o == op::box_raw)
            c.draw_box(dx, dy);
        else
            c << genv::box(dx, dy);
        break;
    }
    case op::move_to: {
        const unsigned x = position(in), y = position(in);
        c << genv::move_to(x, y);
        break;
    }
    case op::color: {
        const int r = in.ConsumeIntegral<int>(), g = in.ConsumeIntegral<int>(), b = in.ConsumeIntegral<int>();
        c << genv::color(r, g, b);
        break;
    }
    case op::with_rel: {
        const int vx = offset(in), vy = offset(in);
        switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: c.call_with_rel(&canvas::draw_line, vx, vy); break;
        case 1: c.call_with_rel(&canvas::draw_box, vx, vy); break;
        default: c.call_with_rel(&canvas::move_point, vx, vy); break;
        }
        break;
    }
    case op::text: {
        if (in.ConsumeBool()) {
            const unsigned x = position(in), y = position(in);
            c << genv::move_to(x, y);
        }
        c.draw_text(in.ConsumeRandomLengthString(40));
        break;
    }
    case op::blit: {
        const int fx = rect_position(in), fy = rect_position(in), w = rect_size(in), h = rect_size(in);
        const int tx = rect_position(in), ty = rect_position(in);
        const int x = c.x(), y = c.y(), ox = other.x(), oy = other.y();
        c.blitfrom(other, fx, fy, w, h, tx, ty);
        // When both slots are the same, the two halves compare the same pen.
        if (c.x() != x || c.y() != y || other.x() != ox || other.y() != oy) fail("blitfrom moved a pen", n, c);
        break;
    }
    case op::transparent: c.set_transparent(in.ConsumeBool()); break;
    case op::refresh: c << genv::refresh; break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    std::array<std::unique_ptr<canvas>, slots> cv;
    // Each slot needs a canvas before the first operation, since apply dereferences both chosen
    // slots whatever the operation.
    for (auto& p : cv) p = std::make_unique<canvas>();
    for (int n = 0; n < max_ops && in.remaining_bytes() > 0; ++n) {
        apply(in, cv, n);
        // Checks every slot, not just the one operated on, so damage to another canvas is reported
        // at the operation that caused it.
        for (const auto& p : cv) check_pen(*p, n);
    }
    return 0;
}
