// Text: the built-in bitmap font and a TrueType font, each line centred.
// S saves the window as text.bmp; Escape or closing the window ends it.
#include <genv/graphics.hpp>

#include <string>

using namespace genv;

// Writes text centred on the window, with its top edge (TrueType) or baseline (built-in) on row y.
void centred(canvas& c, const std::string& text, int y)
{
    c << move_to((500 - c.twidth(text)) / 2, y);
    c.draw_text(text);
}

// The font read when none is named on the command line: Debian's DejaVu Sans,
// or on Windows the copy beside the program.
#ifndef GENV_EXAMPLE_FONT
#define GENV_EXAMPLE_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#endif

// A file named without a folder, taken from the program's folder (as the program was
// started: "C:\games\text.exe", "./text"), wherever it is started from.
std::string beside_program(const char* program, const std::string& name)
{
    const std::string path = program ? program : "";
    const std::size_t end = path.find_last_of("/\\");
    if (end == std::string::npos || name.find_first_of("/\\") != std::string::npos) return name;
    return path.substr(0, end + 1) + name;
}

int main(int argc, char* argv[])
{
    gout.open(500, 300);
    gout << color(30, 40, 70) << move_to(0, 0) << box(500, 300);

    // The built-in font needs no file. It takes one byte per character, in
    // ISO 8859-2 (\xF5 is ő): builtin_text turns the UTF-8 of this source into those bytes.
    gout << color(255, 255, 255);
    centred(gout, "The built-in font, 8 x 17:", 40);
    centred(gout, builtin_text("Árvíztűrő tükörfúrógép"), 70);

    // A TrueType font takes UTF-8 text.
    std::string file = argc > 1 ? argv[1] : beside_program(argv[0], GENV_EXAMPLE_FONT);
    // Windows hands over the program's folder in its own code page, not UTF-8: a folder
    // whose name genv cannot take leaves the working folder, where a double click starts it.
    bool loaded = gout.load_font(file, 24) || (argc < 2 && gout.load_font(file = GENV_EXAMPLE_FONT, 24));
    if (loaded) {
        gout << color(255, 220, 120);
        centred(gout, "A TrueType font:", 130);
        centred(gout, "Árvíztűrő tükörfúrógép", 170);
    } else {
        centred(gout, "(no TrueType font at " + file + ")", 150);
    }
    gout << refresh;

    event ev;
    while (gin >> ev) {
        if (ev.type != ev_key) continue;
        if (ev.keycode == key_escape) break;
        if (ev.keycode == 's' || ev.keycode == 'S') gout.save("text.bmp");
    }
    return 0;
}
