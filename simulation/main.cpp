// Wolves and lambs: 49 lambs flee, 19 wolves chase, one step every 40 ms,
// until no lamb is left or the window is closed.
#include "allatok.hpp"
#include "mezo.hpp"

#include "genv/graphics.hpp"

#include <cstdlib>
#include <ctime>
#include <iostream>

using namespace genv;

int main()
{
    std::srand(unsigned(std::time(0)));
    gout.open(X, Y, false);
    for (int i = 1; i <= 49; ++i) {
        barany b;
        baranyok.push_back(b);
    }
    for (int i = 1; i <= 19; ++i) {
        farkas f;
        farkasok.push_back(f);
    }
    gout << refresh;
    gin.timer(40);

    event ev;
    while (gin >> ev) {
        if (ev.type != ev_timer) continue;
        if (!lepes()) break;  // the lambs are gone: this frame is not shown
        gout << refresh;
    }
    std::cout << "\n      Elfogytak a baranyok!\n" << std::flush;
    // A closing text that never arrived (a full disk, a closed output) is no clean end.
    if (!std::cout) {
        std::cerr << "lambs_and_wolves: the closing text could not be written to standard output\n";
        return 1;
    }
    return 0;
}
