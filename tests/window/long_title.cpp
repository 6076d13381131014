// Sets a 20 MiB caption (more than an X server takes in one request), then
// keeps drawing and reading input for a few ticks and says it is still alive.
#include "genv/graphics.hpp"

#include <iostream>
#include <string>

using namespace genv;

int main()
{
    gout.open(100, 100);
    gout.set_title(std::string(20 << 20, 'a'));
    gout << refresh;
    gin.timer(20);
    event ev;
    int ticks = 0;
    while (gin >> ev)
        if (ev.type == ev_timer && ++ticks == 10) break;
    gout << move_to(0, 0) << box(10, 10) << refresh;
    std::cout << "alive after " << ticks << " ticks" << std::endl;
    return 0;
}
