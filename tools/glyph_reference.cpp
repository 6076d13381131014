// Writes the built-in font's 256 glyphs as text pictures to a file: the
// reference that tests/genv/glyphs_test.cpp holds the table to. After a glyph
// is changed on purpose, write it anew and review the difference (and
// docs/font.png, made anew by make_pictures.sh) before committing both:
//   SDL_VIDEODRIVER=dummy build/tools/glyph_reference tests/genv/glyphs.ref
#include <genv/graphics.hpp>

#include <cstdio>
#include <iconv.h>

using genv::charfaces;

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: glyph_reference <file>\n");
        return 2;
    }
    // Each picture is headed by its code and, where it has one, its character in UTF-8.
    iconv_t latin2 = iconv_open("UTF-8", "ISO-8859-2");
    if (latin2 == iconv_t(-1)) {
        std::fprintf(stderr, "glyph_reference: no conversion from ISO 8859-2 to UTF-8\n");
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::fprintf(stderr, "glyph_reference: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(out, "# The built-in font: 256 glyphs of 8 x 17, 'X' ink and '.' empty, row 13 on the pen.\n"
                      "# Written by tools/glyph_reference from genv/glyphs.cpp; glyphs_test holds the table to it.\n");
    for (int code = 0; code < 256; ++code) {
        char in[1] = {char(code)}, utf8[8] = {};
        char *from = in, *to = utf8;
        std::size_t in_left = 1, out_left = sizeof utf8 - 1;
        const bool named = !(code <= 0x20 || (code >= 0x7F && code <= 0xA0)) &&
                           iconv(latin2, &from, &in_left, &to, &out_left) != std::size_t(-1);
        std::fprintf(out, "\n0x%02X%s%s\n", code, named ? " " : "", named ? utf8 : "");
        for (int r = 0; r < 17; ++r) {
            char row[9] = {};
            for (int k = 0; k < 8; ++k) row[k] = (charfaces[code * 17 + r] >> (4 * k)) & 0xF ? 'X' : '.';
            std::fprintf(out, "%s\n", row);
        }
    }
    iconv_close(latin2);
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "glyph_reference: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
