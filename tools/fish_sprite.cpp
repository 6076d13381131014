// Draws the sprite example's fish on black and saves it as a BMP; make_pictures.sh
// turns it into examples/fish.png with the black made transparent.
// Usage: fish_sprite <out.bmp>
#include <genv/graphics.hpp>

#include <iostream>

using namespace genv;

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::cerr << "usage: fish_sprite <out.bmp>\n";
        return 2;
    }
    // A 30 x 18 fish on black.
    canvas fish(30, 18);
    fish << move_to(9, 3) << color(255, 160, 0) << box(18, 12);  // body
    fish << move_to(27, 6) << box(2, 6);                          // head
    fish << color(255, 200, 60);
    for (int i = 0; i < 8; ++i) {                                 // tail, a fan of lines
        fish << move_to(8, 9);
        fish.draw_line(-8, i * 2 - 7);
    }
    fish << move_to(22, 6) << color(0, 0, 60) << box(3, 3);      // eye
    return fish.save(argv[1]) ? 0 : 1;
}
