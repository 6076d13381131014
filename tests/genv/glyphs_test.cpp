// The built-in glyph table: every glyph as in the reviewed reference
// (glyphs.ref), and the format facts that the text drawing relies on and that a
// slip while drawing a glyph would break.
#include "graphics.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using genv::charfaces;

// Also the stride of charfaces: a glyph's words lie together, top row first, so glyph 255 takes
// words 4335 to 4351.
constexpr int rows = 17;

// Nothing checks the arguments: code must be 0..255 and r 0..16. A char has to pass through
// unsigned char first, or one above 0x7F could turn negative and index before the table.
std::uint32_t row(int code, int r) { return charfaces[code * rows + r]; }

// Whether the glyph has ink anywhere in rows first..last.
bool ink_in(int code, int first, int last)
{
    // Both ends count, so first == last asks about a single row, as in ink_in(code, 4, 4).
    for (int r = first; r <= last; ++r)
        if (row(code, r) != 0) return true;
    return false;
}

std::string name(int code)
{
    char buf[24];
    // Only printable ASCII is shown as itself; a control code or a lone byte above 0x7E could
    // garble the message. The longer form takes 14 characters and the terminator, well within buf.
    if (code > 0x20 && code < 0x7F) std::snprintf(buf, sizeof buf, "glyph 0x%02X '%c'", code, code);
    else std::snprintf(buf, sizeof buf, "glyph 0x%02X", code);
    return buf;
}

// A glyph's rows as pictures: 'X' for full coverage, '.' for none, '?' for any other.
std::vector<std::string> picture(int code)
{
    std::vector<std::string> out;
    for (int r = 0; r < rows; ++r) {
        std::string line;
        for (int k = 0; k < 8; ++k) {
            // Column k is nibble k counted from the low end, so the picture runs opposite to the
            // hex digits: 0x000F0000 gives "....X...".
            const unsigned a = (row(code, r) >> (4 * k)) & 0xF;
            line += a == 15 ? 'X' : a == 0 ? '.' : '?';
        }
        out.push_back(line);
    }
    return out;
}

// The reference: "0xNN" (and the character) on a line, then its 17 rows; lines
// starting with '#' and empty lines between glyphs are comments.
TEST(Glyphs, EveryGlyphIsAsInTheReviewedReference)
{
    std::ifstream in(GLYPHS_REF);
    ASSERT_TRUE(in) << "cannot read " << GLYPHS_REF;
    // Indexed by code. An empty entry means "not read yet", which serves both to catch a glyph
    // given twice and to find the missing ones.
    std::vector<std::vector<std::string>> ref(256);
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        if (line.empty() || line[0] == '#') continue;
        char* end = nullptr;
        // "0x41 'A'" gives 65 and leaves end at the space. A bare "0x" parses as 0 with end at the
        // 'x', so the check of *end refuses it. The range must hold before code indexes ref.
        const long code = std::strtol(line.c_str(), &end, 16);
        ASSERT_TRUE(line.rfind("0x", 0) == 0 && code >= 0 && code < 256 && (*end == '\0' || *end == ' '))
            << GLYPHS_REF << ":" << line_no << ": not a glyph's code: " << line;
        ASSERT_TRUE(ref[code].empty()) << GLYPHS_REF << ":" << line_no << ": " << name(code) << " again";
        // The count is tested before getline, so the line after the 17th row stays for the outer
        // loop. Lines in here are taken as they are: a comment or empty line inside a glyph would
        // count as a row.
        for (int r = 0; r < rows && std::getline(in, line); ++r) {
            ++line_no;
            ref[code].push_back(line);
        }
    }
    for (int code = 0; code < 256; ++code) {
        // A failure is added and the loop goes on, so one run reports all the glyphs that are
        // missing or differ.
        if (ref[code].empty()) {
            ADD_FAILURE() << name(code) << " is missing from " << GLYPHS_REF;
            continue;
        }
        const std::vector<std::string> got = picture(code);
        if (got == ref[code]) continue;
        std::string both;
        for (int r = 0; r < rows; ++r) {
            // A glyph cut off by the end of the file has fewer rows; the absent ones compare as
            // empty and are marked.
            const std::string want = r < int(ref[code].size()) ? ref[code][r] : "";
            both += "  " + got[r] + "   " + want + (got[r] != want ? "   <- row " + std::to_string(r) : "") + "\n";
        }
        ADD_FAILURE() << name(code) << " differs from the reference (table, then reference):\n" << both
                      << "A deliberate change: write the reference anew with tools/glyph_reference and review it.";
    }
}

TEST(Glyphs, TableHolds256GlyphsOf17Rows)
{
    // 256 * 17 words of 4 bytes each; the byte offsets in the little-endian test rest on this
    // width.
    EXPECT_EQ(sizeof(charfaces), 17408u);
    EXPECT_EQ(charfaces.size(), 256u * 17u);
}

TEST(Glyphs, CapitalAAndSmallGAreAsPictured)
{
    const std::uint32_t a[rows] = {0, 0, 0, 0, 0x000F0000, 0x00FFF000, 0x00F0F000, 0x00F0F000, 0x0F000F00,
                                   0x0F000F00, 0x0FFFFF00, 0xFF000FF0, 0xF00000F0, 0, 0, 0, 0};
    const std::uint32_t g[rows] = {0, 0, 0, 0, 0, 0, 0x0F0FFF00, 0x0FF00FF0, 0x0F0000F0,
                                   0x0F0000F0, 0x0F0000F0, 0x0FF00FF0, 0x0F0FFF00, 0x0F000000, 0x0FF00F00, 0x00FFF000, 0};
    for (int r = 0; r < rows; ++r) {
        EXPECT_EQ(row('A', r), a[r]) << "row " << r << " of 'A'";
        EXPECT_EQ(row('g', r), g[r]) << "row " << r << " of 'g'";
    }
}

TEST(Glyphs, RowWordsAreStoredLittleEndianWithColumnZeroInTheLowNibble)
{
    // Row 11 of 'A' is .XX...XX: columns 1, 2, 6 and 7 inked.
    const auto* bytes = reinterpret_cast<const unsigned char*>(charfaces.data());
    // Byte 4464, where the word 0xFF000FF0 starts. row() reads whole words and would not show
    // their byte order.
    const unsigned char* r11 = bytes + ('A' * rows + 11) * 4;
    EXPECT_EQ(r11[0], 0xF0);
    EXPECT_EQ(r11[1], 0x0F);
    EXPECT_EQ(r11[2], 0x00);
    EXPECT_EQ(r11[3], 0xFF);
}

// The comparison with the reference can't ensure this: a '?' in both would match.
TEST(Glyphs, OnlyFullOrNoCoverage)
{
    for (int code = 0; code < 256; ++code)
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < 8; ++k) {
                const unsigned a = (row(code, r) >> (4 * k)) & 0xF;
                EXPECT_TRUE(a == 0 || a == 15) << name(code) << " row " << r << " column " << k << ": " << a;
            }
}

TEST(Glyphs, LastRowIsEmptyEverywhere)
{
    for (int code = 0; code < 256; ++code) EXPECT_EQ(row(code, 16), 0u) << name(code);
}

TEST(Glyphs, ControlCodesAndSpacesAreBlankAndCharactersAreNot)
{
    for (int code = 0; code < 256; ++code) {
        // Checked both ways, so a character without ink fails too. In Latin-2, 0x80 to 0x9F are
        // control codes and 0xA0 is the no-break space.
        const bool blank = code <= 0x20 || (code >= 0x7F && code <= 0xA0);
        EXPECT_EQ(!ink_in(code, 0, rows - 1), blank) << name(code);
    }
}

TEST(Glyphs, LettersKeepToTheirRows)
{
    for (int code = 'A'; code <= 'Z'; ++code) {
        EXPECT_FALSE(ink_in(code, 0, 3)) << name(code) << " reaches above the capital height";
        EXPECT_FALSE(ink_in(code, 13, 16)) << name(code) << " reaches below the baseline";
        EXPECT_TRUE(ink_in(code, 4, 4)) << name(code) << " does not reach the capital height";
        EXPECT_TRUE(ink_in(code, 12, 12)) << name(code) << " does not stand on the baseline";
    }
    // Small letters without ascender, dot or descender. A std::string leaves out the literal's
    // terminating zero, whose blank glyph would fail here.
    for (char c : std::string("acemnorsuvwxz")) {
        const int code = static_cast<unsigned char>(c);
        EXPECT_FALSE(ink_in(code, 0, 5)) << name(code) << " reaches above the x-height";
        EXPECT_FALSE(ink_in(code, 13, 16)) << name(code) << " reaches below the baseline";
        EXPECT_TRUE(ink_in(code, 6, 6)) << name(code) << " does not reach the x-height";
        EXPECT_TRUE(ink_in(code, 12, 12)) << name(code) << " does not stand on the baseline";
    }
}

// Rows 0 to 3 are those that plain A to Z must leave empty, so ink there comes from the mark.
TEST(Glyphs, AccentsOfCapitalsReachAboveTheCapitalHeight)
{
    // The Latin-2 capitals with a mark above; Ç, Ę, Đ, Ţ carry theirs below or across, and 0xD7 is ×.
    for (int code : {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC8, 0xC9, 0xCB, 0xCC, 0xCD, 0xCE,
                     0xCF, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD})
        EXPECT_TRUE(ink_in(code, 0, 3)) << name(code);
}

TEST(Glyphs, DescendersReachBelowTheBaseline)
{
    for (char c : std::string("gjpqy_")) {
        const int code = static_cast<unsigned char>(c);
        // Row 16 is left out because it must be blank in every glyph.
        EXPECT_TRUE(ink_in(code, 13, 15)) << name(code);
    }
}

}  // namespace
