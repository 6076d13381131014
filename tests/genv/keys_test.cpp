// The key and character tables, key_code() and key_utf8(), checked against SDL's
// key names and against the C library's Windows-1250 and UTF-8 converters.
#include "graphics.hpp"
#include "iconv_probe.hpp"
#include "keys.hpp"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using genv::key_code;

// The special keys by their SDL names, with the key codes they must give.
struct special_key {
    int sym;
    int code;
};

const special_key special_keys[] = {
    {SDLK_UP, genv::key_up},
    {SDLK_DOWN, genv::key_down},
    {SDLK_RIGHT, genv::key_right},
    {SDLK_LEFT, genv::key_left},
    {SDLK_INSERT, genv::key_insert},
    {SDLK_DELETE, genv::key_delete},
    {SDLK_HOME, genv::key_home},
    {SDLK_END, genv::key_end},
    {SDLK_PAGEUP, genv::key_pageup},
    {SDLK_PAGEDOWN, genv::key_pagedown},
    {SDLK_RSHIFT, genv::key_rshift},
    {SDLK_LSHIFT, genv::key_lshift},
    {SDLK_LCTRL, genv::key_lctrl},
    {SDLK_RCTRL, genv::key_rctrl},
    {SDLK_LALT, genv::key_lalt},
    {SDLK_RALT, genv::key_ralt},
    {SDLK_LSUPER, genv::key_lsuper},
    {SDLK_RSUPER, genv::key_rsuper},
    {SDLK_MENU, genv::key_menu},
    {SDLK_NUMLOCK, genv::key_numlock},
    {SDLK_CAPSLOCK, genv::key_capslock},
    {SDLK_SCROLLOCK, genv::key_scrolllock},
    {SDLK_F1, genv::key_f0 + 1},
    {SDLK_F2, genv::key_f0 + 2},
    {SDLK_F3, genv::key_f0 + 3},
    {SDLK_F4, genv::key_f0 + 4},
    {SDLK_F5, genv::key_f0 + 5},
    {SDLK_F6, genv::key_f0 + 6},
    {SDLK_F7, genv::key_f0 + 7},
    {SDLK_F8, genv::key_f0 + 8},
    {SDLK_F9, genv::key_f0 + 9},
    {SDLK_F10, genv::key_f0 + 10},
    {SDLK_F11, genv::key_f0 + 11},
    {SDLK_F12, genv::key_f0 + 12},
    {SDLK_F13, genv::key_f0 + 13},
    {SDLK_F14, genv::key_f0 + 14},
    {SDLK_F15, genv::key_f0 + 15},
};

// The published codes at both ends of the two blocks, and the odd modifier order.
static_assert(genv::key_up == 0x10000 && genv::key_delete == 0x10005);
static_assert(genv::key_rshift == 0x1000A && genv::key_lshift == 0x1000B);
static_assert(genv::key_lctrl == 0x1000C && genv::key_rctrl == 0x1000D);
static_assert(genv::key_lalt == 0x1000E && genv::key_ralt == 0x1000F);
static_assert(genv::key_scrolllock == 0x10015);
static_assert(genv::key_f0 + 1 == 0x20001 && genv::key_f0 + 15 == 0x2000F);
// The names are the codes the keys already give.
static_assert(genv::key_f1 == genv::key_f0 + 1 && genv::key_f10 == genv::key_f0 + 10 &&
              genv::key_f15 == genv::key_f0 + 15);
static_assert(genv::key_backspace == 8 && genv::key_tab == 9 && genv::key_enter == 13 &&
              genv::key_escape == 27 && genv::key_space == 32);
static_assert(genv::btn_left == 1 && genv::btn_middle == 2 && genv::btn_right == 3 &&
              genv::btn_wheelup == 4 && genv::btn_wheeldown == 5);

const special_key* find_special(int sym)
{
    for (const special_key& k : special_keys)
        if (k.sym == sym) return &k;
    return nullptr;
}

// The binary search needs rows sorted by key, each key once.
template <typename Table>
void expect_strictly_ascending(const Table& tbl)
{
    for (std::size_t i = 1; i < tbl.size(); ++i)
        EXPECT_LT(tbl[i - 1].from, tbl[i].from) << "rows " << i - 1 << " and " << i;
}

TEST(KeyTable, IsSortedWithUniqueSymbols)
{
    expect_strictly_ascending(genv::keysym_tbl);
}

TEST(KeyTable, EverySdlKeyOfItGivesItsCode)
{
    for (const special_key& k : special_keys) {
        SCOPED_TRACE("SDL key " + std::to_string(k.sym));
        EXPECT_EQ(key_code(k.sym, 0, 0, true), k.code);
        // The key table wins over whatever character SDL supplies.
        EXPECT_EQ(key_code(k.sym, 'x', KMOD_CTRL, true), k.code);
        EXPECT_EQ(key_code(k.sym, 0x0151, 0, false), k.code);
    }
}

TEST(KeyTable, EveryRowIsFoundAndAboveTheCharacterCodes)
{
    for (const genv::key_row& r : genv::keysym_tbl) {
        SCOPED_TRACE("SDL key " + std::to_string(r.from));
        EXPECT_EQ(key_code(r.from, 0, 0, true), r.to);
        EXPECT_GT(r.to, 0xFFFF);
    }
}

// Enter, Backspace, Tab and Escape, which are not in the key table, by their SDL names.
const special_key control_keys[] = {
    {SDLK_BACKSPACE, genv::key_backspace}, {SDLK_TAB, genv::key_tab},       {SDLK_RETURN, genv::key_enter},
    {SDLK_KP_ENTER, genv::key_enter},      {SDLK_ESCAPE, genv::key_escape},
};

TEST(KeyTable, OtherKeysGiveTheirCharacterOrNothing)
{
    for (int sym = -1; sym <= SDLK_LAST + 1; ++sym) {
        if (find_special(sym)) continue;
        SCOPED_TRACE("SDL key " + std::to_string(sym));
        int fixed = 0;
        for (const special_key& k : control_keys)
            if (k.sym == sym) fixed = k.code;
        EXPECT_EQ(key_code(sym, 0, 0, true), fixed);
        EXPECT_EQ(key_code(sym, 'q', 0, true), fixed ? fixed : 'q');
        // A release carries no character on SDL 1.2, and then gives no code.
        EXPECT_EQ(key_code(sym, 0, 0, false), 0);
        EXPECT_EQ(key_code(sym, 0, KMOD_CTRL, false), 0);
    }
}

// One rule on every SDL for keys pressed with modifiers, fed with what each SDL
// supplies: a Ctrl shortcut gives the key's own character, and Enter, Backspace,
// Tab and Escape their own whatever SDL types with them. What a press typed
// (typed_char) is the character only where it is text.
struct modified_key {
    const char* name;
    int sym;
    unsigned unicode;  // as SDL supplies it
    unsigned mod;
    bool press;
    int code;
    unsigned typed;
};

const modified_key modified_keys[] = {
    {"s", SDLK_s, 's', 0, true, 's', 's'},
    {"Shift+S", SDLK_s, 'S', KMOD_LSHIFT, true, 'S', 'S'},
    {"Ctrl+S, classic SDL's control character", SDLK_s, 19, KMOD_LCTRL, true, 's', 0},
    {"Ctrl+S, the compatibility layer's letter", SDLK_s, 's', KMOD_LCTRL, true, 's', 0},
    {"right Ctrl+S", SDLK_s, 19, KMOD_RCTRL, true, 's', 0},
    {"Ctrl+Shift+S, classic", SDLK_s, 19, KMOD_LCTRL | KMOD_LSHIFT, true, 's', 0},
    {"Ctrl+Shift+S, compatibility layer", SDLK_s, 's', KMOD_LCTRL | KMOD_LSHIFT, true, 's', 0},
    {"Ctrl+Space, no character on either", SDLK_SPACE, 0, KMOD_LCTRL, true, ' ', 0},
    {"Ctrl+3, classic's Escape character", '3', 27, KMOD_LCTRL, true, '3', 0},
    {"Ctrl+[, classic's Escape character", '[', 27, KMOD_LCTRL, true, '[', 0},
    {"Ctrl+Shift+1, classic", '1', '!', KMOD_LCTRL | KMOD_LSHIFT, true, '1', 0},
    {"Ctrl+Shift+1, compatibility layer", '1', '1', KMOD_LCTRL | KMOD_LSHIFT, true, '1', 0},
    {"Ctrl+Alt+S, classic", SDLK_s, 19, KMOD_LCTRL | KMOD_LALT, true, 's', 0},
    {"AltGr+Q as Windows sends it: Ctrl+Alt with its character", SDLK_q, '@', KMOD_LCTRL | KMOD_RALT, true, '@', '@'},
    {"Alt+S", SDLK_s, 's', KMOD_LALT, true, 's', 's'},
    {"Ctrl with a key of no ASCII symbol", SDLK_WORLD_68, 0x00E4, KMOD_LCTRL, true, 0xE4, 0xE4},
    {"Ctrl+Up", SDLK_UP, 0, KMOD_LCTRL, true, genv::key_up, 0},
    {"Ctrl+Delete", SDLK_DELETE, 127, KMOD_LCTRL, true, genv::key_delete, 0},
    {"Enter", SDLK_RETURN, 13, 0, true, genv::key_enter, 0},
    {"Shift+Enter, the compatibility layer's line feed", SDLK_RETURN, 10, KMOD_LSHIFT, true, genv::key_enter, 0},
    {"Ctrl+Enter", SDLK_RETURN, 13, KMOD_LCTRL, true, genv::key_enter, 0},
    {"keypad Enter", SDLK_KP_ENTER, 13, 0, true, genv::key_enter, 0},
    {"Shift+Tab, classic's missing character", SDLK_TAB, 0, KMOD_LSHIFT, true, genv::key_tab, 0},
    {"Ctrl+Backspace", SDLK_BACKSPACE, 127, KMOD_LCTRL, true, genv::key_backspace, 0},
    {"Ctrl+Escape", SDLK_ESCAPE, 27, KMOD_LCTRL, true, genv::key_escape, 0},
    {"e with grave: a code shared with c with caron", SDLK_UNKNOWN, 0x00E8, 0, true, 0xE8, 0x00E8},
    {"c with caron", SDLK_UNKNOWN, 0x010D, 0, true, 0xE8, 0x010D},
    {"Cyrillic Zhe", SDLK_UNKNOWN, 0x0416, 0, true, 0x0416, 0x0416},
    {"a C1 control character", SDLK_UNKNOWN, 0x0085, 0, true, 0x85, 0},
    {"Ctrl+S released", SDLK_s, 0, KMOD_LCTRL, false, 0, 0},
    {"Ctrl+Space released", SDLK_SPACE, 0, KMOD_LCTRL, false, 0, 0},
    {"Enter released", SDLK_RETURN, 0, 0, false, 0, 0},
    {"Shift+Tab released", SDLK_TAB, 0, KMOD_LSHIFT, false, 0, 0},
    {"a released with its character", SDLK_a, 'a', 0, false, 'a', 'a'},
};

TEST(ModifiedKeys, OneRuleForEverySdl)
{
    for (const modified_key& k : modified_keys) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(key_code(k.sym, k.unicode, k.mod, k.press), k.code);
        EXPECT_EQ(genv::typed_char(k.sym, k.unicode, k.mod), k.typed);
    }
}

TEST(ModifiedKeys, EveryAsciiKeyWithCtrlGivesItsOwnCharacter)
{
    for (int sym = 0x20; sym <= 0x7E; ++sym) {
        SCOPED_TRACE("SDL key " + std::to_string(sym));
        for (unsigned unicode : {0u, unsigned(sym & 0x1F), unsigned(sym), 0x7Fu}) {
            EXPECT_EQ(key_code(sym, unicode, KMOD_LCTRL, true), sym);
            EXPECT_EQ(genv::typed_char(sym, unicode, KMOD_RCTRL), 0u);
        }
    }
}

TEST(CharacterTable, IsSortedWithUniqueCodePoints)
{
    expect_strictly_ascending(genv::charcode_tbl);
}

TEST(CharacterTable, KnownCharacters)
{
    struct {
        unsigned unicode;
        int code;
    } const cases[] = {
        {0x0061, 97},     // a
        {0x000D, 13},     // Enter's character
        {0x0151, 245},    // o with double acute: its Windows-1250 byte
        {0x20AC, 128},    // euro sign
        {0x00E4, 228},    // a with diaeresis: byte equals code point
        {0x00E3, 227},    // a with tilde: not in Windows-1250, keeps its code point
        {0x0416, 1046},   // Cyrillic Zhe
        {0x0102, 0xC3},   // first row
        {0x2122, 0x99},   // last row
        {0xFFFF, 0xFFFF}, // above every row
    };
    for (const auto& c : cases)
        EXPECT_EQ(key_code(0, c.unicode, 0, true), c.code) << "U+" << std::hex << c.unicode;
}

TEST(CharacterTable, CodePointsUpToFFKeepTheirValue)
{
    // Windows-1250 puts its characters up to U+00FF at their own code points, and the others keep theirs.
    for (unsigned c = 1; c <= 0xFF; ++c)
        EXPECT_EQ(key_code(0, c, 0, true), int(c)) << "U+" << std::hex << c;
}

// The C library's converters between Windows-1250 and UCS-4.
class Cp1250 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(to_ucs.ok() && from_ucs.ok()) << "no CP1250 converter in the C library";
    }

    // The code point of a byte, or -1 where the code page leaves the byte unassigned.
    long decode(unsigned char byte)
    {
        const std::optional<std::string> c = to_ucs(std::string(1, char(byte)));
        if (!c || c->size() != 4) return -1;
        long v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | (unsigned char)(*c)[std::size_t(i)];
        return v;
    }

    // The byte of a code point, or -1 where the code page lacks the character.
    int encode(std::uint32_t c)
    {
        const std::optional<std::string> byte = from_ucs(ucs4(c));
        return byte && byte->size() == 1 ? (unsigned char)(*byte)[0] : -1;
    }

    converter to_ucs{"UCS-4LE", "CP1250"};
    converter from_ucs{"CP1250", "UCS-4LE"};
};

TEST_F(Cp1250, EveryCharacterOfTheUpperHalfGivesItsByte)
{
    int assigned = 0;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        long c = decode((unsigned char)byte);
        if (c < 0) continue;
        ++assigned;
        EXPECT_EQ(key_code(0, unsigned(c), 0, true), byte) << "U+" << std::hex << c;
    }
    // Guards against a converter that knows none of them, which would make the loop vacuous.
    EXPECT_EQ(assigned, 123);
}

TEST_F(Cp1250, EveryRowConvertsBackToItsByte)
{
    for (const genv::key_row& r : genv::charcode_tbl)
        EXPECT_EQ(encode(std::uint32_t(r.from)), r.to) << "U+" << std::hex << r.from;
}

TEST_F(Cp1250, EveryCodePointAboveFFGivesItsByteOrItself)
{
    for (std::uint32_t c = 0x100; c <= 0xFFFF; ++c) {
        int byte = encode(c);
        int want = byte < 0 ? int(c) : byte;
        ASSERT_EQ(key_code(0, c, 0, true), want) << "U+" << std::hex << c;
    }
}

TEST(KeyUtf8, KnownCodes)
{
    struct {
        int code;
        std::string text;
    } const cases[] = {
        {'a', "a"},
        {genv::key_space, " "},
        {0xF5, "\u0151"},           // o with double acute, by its Windows-1250 byte
        {0xE3, "\u0103"},           // a with breve: the byte, not U+00E3
        {0x80, "\u20AC"},           // euro sign
        {0xE4, "\u00E4"},           // a with diaeresis: byte equals code point
        {0x0416, "\u0416"},         // Cyrillic Zhe, by its code point
        {0x20AC, "\u20AC"},         // a code point key_code never gives, still its character
        {0xFFFD, "\uFFFD"},
        {0x81, ""},                  // unassigned in Windows-1250
        {0xD800, ""},                // a surrogate is no character
        {genv::key_enter, ""},
        {genv::key_backspace, ""},
        {genv::key_tab, ""},
        {genv::key_escape, ""},
        {0x7F, ""},
        {0, ""},
        {-'a', ""},                  // a release
        {-0xF5, ""},
        {genv::key_up, ""},
        {genv::key_f1, ""},
        {genv::key_f15, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(genv::key_utf8(c.code), c.text) << "code " << c.code;
}

// Every character code against the converters: Windows-1250 bytes decoded by one,
// code points encoded as UTF-8 by the other.
TEST(KeyUtf8, EveryCharacterCodeIsItsCharacterInUtf8)
{
    converter from_cp1250("UTF-8", "CP1250"), from_ucs("UTF-8", "UCS-4LE");
    ASSERT_TRUE(from_cp1250.ok() && from_ucs.ok()) << "no CP1250 or UTF-8 converter in the C library";
    for (int code = 0x20; code <= 0xFFFF; ++code) {
        if (code == 0x7F) continue;
        const std::optional<std::string> want =
            code <= 0xFF ? from_cp1250(std::string(1, char(code))) : from_ucs(ucs4(std::uint32_t(code)));
        ASSERT_EQ(genv::key_utf8(code), want.value_or("")) << "code " << code;
    }
}

// The other way: a typed character's code gives the character back, except where
// a code point up to U+00FF outside Windows-1250 shares its number with a byte of it.
TEST(KeyUtf8, TheCodeOfATypedCharacterGivesItBack)
{
    converter to_cp1250("CP1250", "UCS-4LE"), from_ucs("UTF-8", "UCS-4LE");
    ASSERT_TRUE(to_cp1250.ok() && from_ucs.ok()) << "no CP1250 or UTF-8 converter in the C library";
    int ambiguous = 0;
    for (std::uint32_t c = 0x20; c <= 0xFFFF; ++c) {
        if (c == 0x7F || (c >= 0x80 && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF)) continue;
        if (c <= 0xFF && !to_cp1250(ucs4(c))) {
            ++ambiguous;
            continue;
        }
        ASSERT_EQ(genv::key_utf8(key_code(0, c, 0, true)), from_ucs(ucs4(c)).value()) << "U+" << std::hex << c;
    }
    // The code points U+00A0-U+00FF that Windows-1250 lacks, such as a with tilde.
    EXPECT_EQ(ambiguous, 47);
}

// What gin.typed() gives: every character typed comes back as itself, those
// whose code is shared with a Windows-1250 letter too.
TEST(TypedChar, EveryCharacterComesBackInUtf8)
{
    converter from_ucs("UTF-8", "UCS-4LE");
    ASSERT_TRUE(from_ucs.ok()) << "no UTF-8 converter in the C library";
    for (std::uint32_t c = 0x20; c <= 0xFFFF; ++c) {
        if (c >= 0x7F && c < 0xA0) continue;  // control characters type nothing
        const std::string want = c >= 0xD800 && c <= 0xDFFF ? "" : from_ucs(ucs4(c)).value();
        ASSERT_EQ(genv::utf8(genv::typed_char(SDLK_UNKNOWN, c, 0)), want) << "U+" << std::hex << c;
    }
}

}  // namespace
