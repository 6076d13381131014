// Wolves and lambs: 49 lambs flee, 19 wolves chase, one step every 40 ms,
// until no lamb is left or the window is closed.
#include "allatok.hpp"
#include "inditas.hpp"

#include "genv/graphics.hpp"

#include <iostream>

using namespace genv;

int main()
{
    inditas();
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
