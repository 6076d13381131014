// Opens its window, then again at another size, as a program that changes its
// window does, and draws on a timer until it is closed.
#include "genv/graphics.hpp"

using namespace genv;

int main()
{
    gout.open(300, 200);
    gout.open(320, 240);
    gin.timer(40);
    event ev;
    int frame = 0;
    while (gin >> ev) {
        if (ev.type != ev_timer) continue;
        gout << move_to(0, 0) << color(frame % 256, 80, 160) << box(320, 240) << refresh;
        ++frame;
    }
    return 0;
}
