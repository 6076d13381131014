// Draws the program's 64 x 64 icon with genv and saves it as a BMP file:
// a red wolf chasing two white lambs on a dark green field.
#include <genv/graphics.hpp>

using namespace genv;

int main(int argc, char* argv[])
{
    canvas icon(64, 64);
    icon << move_to(0, 0) << color(20, 60, 30) << box(64, 64);
    icon << color(255, 255, 255) << move_to(34, 10) << box(14, 14) << move_to(44, 38) << box(14, 14);
    icon << color(255, 50, 50) << move_to(6, 26) << box(18, 18);
    // Motion lines behind the wolf.
    for (int y = 28; y < 44; y += 5) {
        icon << move_to(1, y);
        icon.draw_line(3, 0);
    }
    return icon.save(argc > 1 ? argv[1] : "icon.bmp") ? 0 : 1;
}
