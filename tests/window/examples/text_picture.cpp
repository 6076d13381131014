// Draws one text on a plain canvas and saves it as a BMP, so that the example
// tests can compare a window pixel for pixel with what genv's fonts draw.
// Prints the text's width as twidth measures it.
// Usage: text_picture <out.bmp> <width> <height> <r,g,b background> <r,g,b ink>
//                     <x> <y> <text> [<TrueType font file> <size>]
#include <genv/graphics.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

using namespace genv;

namespace {

bool rgb(const char* s, int& r, int& g, int& b)
{
    return std::sscanf(s, "%d,%d,%d", &r, &g, &b) == 3;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 9 && argc != 11) {
        std::cerr << "usage: text_picture <out.bmp> <width> <height> <r,g,b background> <r,g,b ink>"
                     " <x> <y> <text> [<font file> <size>]\n";
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    int br, bg, bb, ir, ig, ib;
    if (width <= 0 || height <= 0 || !rgb(argv[4], br, bg, bb) || !rgb(argv[5], ir, ig, ib)) {
        std::cerr << "text_picture: bad size or colour\n";
        return 2;
    }
    canvas c(width, height);
    if (argc == 11 && !c.load_font(argv[9], std::atoi(argv[10]))) {
        std::cerr << "text_picture: cannot load " << argv[9] << '\n';
        return 1;
    }
    c << color(br, bg, bb) << move_to(0, 0) << box(width, height);
    c << color(ir, ig, ib) << move_to(std::atoi(argv[6]), std::atoi(argv[7]));
    const std::string text = argv[8];
    c.draw_text(text);
    std::cout << c.twidth(text) << '\n';
    return c.save(argv[1]) ? 0 : 1;
}
