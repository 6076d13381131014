// Draws all 256 glyphs of the built-in font in a 16 x 16 grid, labelled with
// their hexadecimal codes, and saves the sheet as a BMP file.
#include <genv/graphics.hpp>

#include <cstdio>
#include <string>

using namespace genv;

int main(int argc, char* argv[])
{
    const char* out = argc > 1 ? argv[1] : "font.bmp";
    const int cell_w = 20, cell_h = 26, margin = 28;
    const char* hex = "0123456789ABCDEF";
    canvas sheet(margin + 16 * cell_w, margin + 16 * cell_h);
    sheet << move_to(0, 0) << color(24, 24, 32) << box(sheet.width(), sheet.height());

    for (int i = 0; i < 16; ++i) {
        sheet << color(120, 160, 220) << move_to(margin + i * cell_w + 6, 18);
        sheet.draw_text(std::string("_") + hex[i]);
        sheet << move_to(4, margin + i * cell_h + 18);
        sheet.draw_text(std::string(1, hex[i]) + "_");
    }
    for (int code = 0; code < 256; ++code) {
        int x = margin + (code % 16) * cell_w, y = margin + (code / 16) * cell_h;
        // A dim cell shows the glyph's 8 x 17 box, so the metrics can be checked by eye.
        sheet << color(48, 48, 64) << move_to(x + 6, y + 4) << box(8, 17) << color(255, 255, 255);
        sheet << move_to(x + 6, y + 4 + 13);
        sheet.draw_text(std::string(1, char(code)));
    }
    if (!sheet.save(out)) {
        std::fprintf(stderr, "font_sheet: cannot write %s\n", out);
        return 1;
    }
    return 0;
}
