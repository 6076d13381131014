// Writes the built-in font's 256 glyphs as text pictures, the reference that
// tests/genv/glyphs_test.cpp holds the table to. After a glyph is changed on
// purpose: glyph_reference > tests/genv/glyphs.ref, then review the difference
// (and docs/font.png, made anew by make_pictures.sh) before committing both.
#include <genv/graphics.hpp>

#include <cstdio>
#include <iconv.h>

using genv::charfaces;

namespace {

// The character an ISO 8859-2 code stands for, in UTF-8; empty for control codes
// and spaces, which have no picture to name.
void name(int code, char* out, std::size_t room)
{
    out[0] = '\0';
    if (code <= 0x20 || (code >= 0x7F && code <= 0xA0)) return;
    char in[1] = {char(code)};
    char* from = in;
    char* to = out;
    std::size_t left = 1, free = room - 1;
    iconv_t cd = iconv_open("UTF-8", "ISO-8859-2");
    if (cd == iconv_t(-1)) return;
    if (iconv(cd, &from, &left, &to, &free) != std::size_t(-1)) *to = '\0';
    else out[0] = '\0';
    iconv_close(cd);
}

}  // namespace

int main()
{
    std::printf("# The built-in font: 256 glyphs of 8 x 17, 'X' ink and '.' empty, row 13 on the pen.\n"
                "# Written by tools/glyph_reference from genv/glyphs.cpp; glyphs_test holds the table to it.\n");
    for (int code = 0; code < 256; ++code) {
        char ch[8];
        name(code, ch, sizeof ch);
        std::printf("\n0x%02X%s%s\n", code, ch[0] ? " " : "", ch);
        for (int r = 0; r < 17; ++r) {
            char row[9] = {};
            for (int k = 0; k < 8; ++k) row[k] = (charfaces[code * 17 + r] >> (4 * k)) & 0xF ? 'X' : '.';
            std::printf("%s\n", row);
        }
    }
    return 0;
}
