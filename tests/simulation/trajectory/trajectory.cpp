// One seeded run: 49 lambs, 19 wolves and up to 500 ticks, then every animal's
// position in hexadecimal floating point, so that two builds can be compared bit for bit.
#include "allatok.hpp"

#include "genv/graphics.hpp"

#include <cstdio>
#include <cstdlib>

int main()
{
    std::srand(20240611);
    genv::gout.open(500, 500, false);
    for (int i = 1; i <= 49; ++i) baranyok.push_back(barany());
    for (int i = 1; i <= 19; ++i) farkasok.push_back(farkas());

    int ticks = 0;
    while (ticks < 500 && lepes()) ++ticks;

    std::printf("ticks %d\n", ticks);
    for (const barany& b : baranyok) {
        vektor p = b.tavolsag({0.0f, 0.0f});
        std::printf("barany %a %a %d\n", p.x, p.y, int(b.el_e));
    }
    for (const farkas& f : farkasok) {
        vektor m = f.tavolsag({0.0f, 0.0f});  // minus the wolf's position
        std::printf("farkas %a %a\n", -m.x, -m.y);
    }
    return 0;
}
