// Runs the animation's rules for a number of ticks from a fixed seed, without a
// timer, and saves the window as a BMP file: a picture of the program for the docs.
#include "allatok.hpp"
#include "mezo.hpp"

#include <genv/graphics.hpp>

#include <cstdio>
#include <cstdlib>

using namespace genv;

int main(int argc, char* argv[])
{
    const char* out = argc > 1 ? argv[1] : "animation.bmp";
    const int ticks = argc > 2 ? std::atoi(argv[2]) : 40;
    std::srand(2026);
    gout.open(X, Y, false);
    for (int i = 0; i < nBarany; ++i) baranyok.push_back(barany());
    for (int i = 0; i < nFarkas; ++i) farkasok.push_back(farkas());
    for (int t = 0; t < ticks && lepes(); ++t) {}
    if (!gout.save(out)) {
        std::fprintf(stderr, "animation_picture: cannot write %s\n", out);
        return 1;
    }
    return 0;
}
