// The built-in 8 x 17 font, drawn here as pictures: 'X' is ink, '.' is empty.
// Row 13 is the pen's row (the first row below a capital's foot); capitals use
// rows 4-12, small letters 6-12, accents 0-3, descenders down to 15; row 16 stays
// empty. Codes 0xA1-0xFF follow ISO 8859-2. Codes not listed are blank.
// The table is built from the pictures at compile time; a malformed picture
// (wrong width, another character) stops the build.
#include "graphics.hpp"

namespace {

struct glyph {
    unsigned char code;
    const char* rows[17];
};

constexpr glyph pictures[] = {
    {'A', {
        "........",
        "........",
        "........",
        "........",
        "....X...",
        "...XXX..",
        "...X.X..",
        "...X.X..",
        "..X...X.",
        "..X...X.",
        "..XXXXX.",
        ".XX...XX",
        ".X.....X",
        "........",
        "........",
        "........",
        "........",
    }},
    {'g', {
        "........",
        "........",
        "........",
        "........",
        "........",
        "........",
        "..XXX.X.",
        ".XX..XX.",
        ".X....X.",
        ".X....X.",
        ".X....X.",
        ".XX..XX.",
        "..XXX.X.",
        "......X.",
        "..X..XX.",
        "...XXX..",
        "........",
    }},
};

constexpr std::uint32_t row_word(const char* row)
{
    std::uint32_t word = 0;
    for (int k = 0; k < 8; ++k) {
        if (row[k] == 'X')
            word |= 0xFu << (4 * k);
        else if (row[k] != '.')
            throw "a glyph row holds only '.' and 'X'";
    }
    if (row[8] != '\0') throw "a glyph row is 8 pixels wide";
    return word;
}

constexpr std::array<std::uint32_t, 256 * 17> build()
{
    std::array<std::uint32_t, 256 * 17> table{};
    for (const glyph& g : pictures)
        for (int r = 0; r < 17; ++r) table[g.code * 17 + r] = row_word(g.rows[r]);
    return table;
}

}  // namespace

namespace genv {
// Words are little-endian in memory on every platform SDL 1.2 runs on here (x86, ARM).
constexpr std::array<std::uint32_t, 256 * 17> charfaces = build();
}
