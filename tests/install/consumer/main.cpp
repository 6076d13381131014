// A program of someone else's, built against an installed genv.
#include <genv/graphics.hpp>

#include <iostream>

using namespace genv;

int main()
{
    canvas c(20, 20);
    c << move_to(2, 2) << color(10, 20, 30) << box(3, 3);
    bool ok = c.x() == 4 && c.y() == 4 && c.twidth("ab") == 16 && gout.open(50, 50);
    gout << move_to(0, 0) << box(50, 50) << refresh;
    std::cout << (ok ? "genv works" : "genv failed") << "\n";
    return ok ? 0 : 1;
}
