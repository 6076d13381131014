// Sprites: a figure loaded from a PNG file whose background is transparent,
// made see-through, and copied onto the window many times as it moves.
// Any key saves the window as sprite.bmp; Escape or closing the window ends it.
#include <genv/graphics.hpp>

#include <iostream>
#include <string>

using namespace genv;

// Where fish.png is: the examples folder the build names, or else the program's own folder.
#ifndef GENV_EXAMPLES_DIR
#define GENV_EXAMPLES_DIR ""
#endif

// A file named without a folder, taken from the program's folder (as the program was
// started: "C:\games\sprite.exe", "./sprite"), wherever it is started from.
std::string beside_program(const char* program, const std::string& name)
{
    const std::string path = program ? program : "";
    const std::size_t end = path.find_last_of("/\\");
    if (end == std::string::npos || name.find_first_of("/\\") != std::string::npos) return name;
    return path.substr(0, end + 1) + name;
}

int main(int argc, char* argv[])
{
    // A 30 x 18 fish (tools/fish_sprite.cpp draws it). Its transparent pixels load as black,
    // and black is what a see-through canvas does not copy.
    const std::string dir = GENV_EXAMPLES_DIR;
    std::string file = argc > 1 ? argv[1] : dir.empty() ? beside_program(argv[0], "fish.png") : dir + "/fish.png";
    canvas fish;
    // Windows hands over the program's folder in its own code page, not UTF-8: a folder
    // whose name genv cannot take leaves the working folder, where a double click starts it.
    if (!fish.load_image(file) && !(argc < 2 && dir.empty() && fish.load_image(file = "fish.png"))) {
        std::cerr << "cannot load " << file << "\n";
        return 1;
    }
    fish.set_transparent(true);

    gout.open(400, 300);
    gin.timer(40);
    int t = 0;
    event ev;
    while (gin >> ev) {
        if (ev.type == ev_key && ev.keycode > 0) {
            if (ev.keycode == key_escape) break;
            gout.save("sprite.bmp");
        }
        if (ev.type != ev_timer) continue;
        ++t;
        // Sea with stripes, so that the see-through corners of the figure show.
        gout << color(0, 60, 120) << move_to(0, 0) << box(400, 300) << color(0, 80, 150);
        for (int y = 10; y < 300; y += 40) gout << move_to(0, y) << box(400, 8);
        for (int i = 0; i < 12; ++i) {
            int x = (t * (2 + i % 3) + i * 70) % 430 - 30;
            int y = 15 + i * 23;
            gout.blitfrom(fish, -1, -1, -1, -1, x, y);
        }
        gout << refresh;
    }
    return 0;
}
