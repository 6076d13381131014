// Compiled, not run: every drawing command streams, and with WRONG defined as
// something else the compilation must stop with genv's one message.
#include "genv/graphics.hpp"

#include <string>

using namespace genv;

void draw(canvas& c)
{
    c << move_to(1, 1) << move(1, 0) << color(1, 2, 3) << box(2, 2) << line(3, 4) << dot << circle(5)
      << text("Kígyó") << text(std::string("a") + "b") << refresh;
#ifdef WRONG
    c << WRONG;
#endif
}
