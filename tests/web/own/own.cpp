// A program of one's own for the page test, built by scripts/web.sh from a
// folder outside the tree: it loads a picture by its name in the program's
// folder and a font by its absolute path, names its window, and says how that went.
#include <genv/graphics.hpp>

#include <iostream>

using namespace genv;

int main()
{
    canvas fish;
    const bool picture = fish.load_image("pictures/fish.png");
    gout.open(100, 60);
    const bool font = gout.load_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 12);
    gout.set_title("Kígyó – genv");
    gout << text("genv") << refresh;
    std::cout << "picture " << fish.width() << "x" << fish.height() << (picture ? "" : " (not loaded)")
              << ", font " << (font ? "loaded" : "not loaded") << std::endl;
    return 0;
}
