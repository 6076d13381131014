/*
 * Prepares one run before main enters its event loop, and ends by starting the timer whose events
 * drive the later steps.
 */
#include "inditas.hpp"
#include "allatok.hpp"
#include "mezo.hpp"

#include "genv/graphics.hpp"

#include <cstdlib>
#include <ctime>

using namespace genv;

void inditas()
{
    std::srand(unsigned(std::time(0)));
    gout.open(X, Y, false);
    for (int i = 1; i <= nBarany; ++i) {
        barany b;
        baranyok.push_back(b);
    }
    for (int i = 1; i <= nFarkas; ++i) {
        farkas f;
        farkasok.push_back(f);
    }
    gout << refresh;
    gin.timer(lepesIdo);
}
