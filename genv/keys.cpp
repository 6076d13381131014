// The key and character tables, the lookup of a key's code, and a code's text.
#include "graphics.hpp"
#include "keys.hpp"

#include <SDL/SDL.h>

namespace genv {

const std::array<key_row, 37> keysym_tbl = {{
    {127, 0x10005},  // Delete
    {273, 0x10000},  // Up
    {274, 0x10001},  // Down
    {275, 0x10002},  // Right
    {276, 0x10003},  // Left
    {277, 0x10004},  // Insert
    {278, 0x10006},  // Home
    {279, 0x10007},  // End
    {280, 0x10008},  // Page Up
    {281, 0x10009},  // Page Down
    {282, 0x20001},  // F1
    {283, 0x20002},
    {284, 0x20003},
    {285, 0x20004},
    {286, 0x20005},
    {287, 0x20006},
    {288, 0x20007},
    {289, 0x20008},
    {290, 0x20009},
    {291, 0x2000A},
    {292, 0x2000B},
    {293, 0x2000C},
    {294, 0x2000D},
    {295, 0x2000E},
    {296, 0x2000F},  // F15
    {300, 0x10013},  // Num Lock
    {301, 0x10014},  // Caps Lock
    {302, 0x10015},  // Scroll Lock
    {303, 0x1000A},  // right Shift
    {304, 0x1000B},  // left Shift
    {305, 0x1000D},  // right Ctrl
    {306, 0x1000C},  // left Ctrl
    {307, 0x1000F},  // right Alt
    {308, 0x1000E},  // left Alt
    {311, 0x10010},  // left Super
    {312, 0x10011},  // right Super
    {319, 0x10012},  // Menu
}};

// Every other character of Windows-1250 has a byte equal to its code point.
const std::array<key_row, 74> charcode_tbl = {{
    {0x0102, 0xC3},  // latin capital letter a with breve
    {0x0103, 0xE3},  // latin small letter a with breve
    {0x0104, 0xA5},  // latin capital letter a with ogonek
    {0x0105, 0xB9},  // latin small letter a with ogonek
    {0x0106, 0xC6},  // latin capital letter c with acute
    {0x0107, 0xE6},  // latin small letter c with acute
    {0x010C, 0xC8},  // latin capital letter c with caron
    {0x010D, 0xE8},  // latin small letter c with caron
    {0x010E, 0xCF},  // latin capital letter d with caron
    {0x010F, 0xEF},  // latin small letter d with caron
    {0x0110, 0xD0},  // latin capital letter d with stroke
    {0x0111, 0xF0},  // latin small letter d with stroke
    {0x0118, 0xCA},  // latin capital letter e with ogonek
    {0x0119, 0xEA},  // latin small letter e with ogonek
    {0x011A, 0xCC},  // latin capital letter e with caron
    {0x011B, 0xEC},  // latin small letter e with caron
    {0x0139, 0xC5},  // latin capital letter l with acute
    {0x013A, 0xE5},  // latin small letter l with acute
    {0x013D, 0xBC},  // latin capital letter l with caron
    {0x013E, 0xBE},  // latin small letter l with caron
    {0x0141, 0xA3},  // latin capital letter l with stroke
    {0x0142, 0xB3},  // latin small letter l with stroke
    {0x0143, 0xD1},  // latin capital letter n with acute
    {0x0144, 0xF1},  // latin small letter n with acute
    {0x0147, 0xD2},  // latin capital letter n with caron
    {0x0148, 0xF2},  // latin small letter n with caron
    {0x0150, 0xD5},  // latin capital letter o with double acute
    {0x0151, 0xF5},  // latin small letter o with double acute
    {0x0154, 0xC0},  // latin capital letter r with acute
    {0x0155, 0xE0},  // latin small letter r with acute
    {0x0158, 0xD8},  // latin capital letter r with caron
    {0x0159, 0xF8},  // latin small letter r with caron
    {0x015A, 0x8C},  // latin capital letter s with acute
    {0x015B, 0x9C},  // latin small letter s with acute
    {0x015E, 0xAA},  // latin capital letter s with cedilla
    {0x015F, 0xBA},  // latin small letter s with cedilla
    {0x0160, 0x8A},  // latin capital letter s with caron
    {0x0161, 0x9A},  // latin small letter s with caron
    {0x0162, 0xDE},  // latin capital letter t with cedilla
    {0x0163, 0xFE},  // latin small letter t with cedilla
    {0x0164, 0x8D},  // latin capital letter t with caron
    {0x0165, 0x9D},  // latin small letter t with caron
    {0x016E, 0xD9},  // latin capital letter u with ring above
    {0x016F, 0xF9},  // latin small letter u with ring above
    {0x0170, 0xDB},  // latin capital letter u with double acute
    {0x0171, 0xFB},  // latin small letter u with double acute
    {0x0179, 0x8F},  // latin capital letter z with acute
    {0x017A, 0x9F},  // latin small letter z with acute
    {0x017B, 0xAF},  // latin capital letter z with dot above
    {0x017C, 0xBF},  // latin small letter z with dot above
    {0x017D, 0x8E},  // latin capital letter z with caron
    {0x017E, 0x9E},  // latin small letter z with caron
    {0x02C7, 0xA1},  // caron
    {0x02D8, 0xA2},  // breve
    {0x02D9, 0xFF},  // dot above
    {0x02DB, 0xB2},  // ogonek
    {0x02DD, 0xBD},  // double acute accent
    {0x2013, 0x96},  // en dash
    {0x2014, 0x97},  // em dash
    {0x2018, 0x91},  // left single quotation mark
    {0x2019, 0x92},  // right single quotation mark
    {0x201A, 0x82},  // single low-9 quotation mark
    {0x201C, 0x93},  // left double quotation mark
    {0x201D, 0x94},  // right double quotation mark
    {0x201E, 0x84},  // double low-9 quotation mark
    {0x2020, 0x86},  // dagger
    {0x2021, 0x87},  // double dagger
    {0x2022, 0x95},  // bullet
    {0x2026, 0x85},  // horizontal ellipsis
    {0x2030, 0x89},  // per mille sign
    {0x2039, 0x8B},  // single left-pointing angle quotation mark
    {0x203A, 0x9B},  // single right-pointing angle quotation mark
    {0x20AC, 0x80},  // euro sign
    {0x2122, 0x99},  // trade mark sign
}};

namespace {

// Binary search over rows sorted by ascending from; null when absent.
template <std::size_t N>
const key_row* find(const std::array<key_row, N>& tbl, int key)
{
    std::size_t lo = 0, hi = N;
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (tbl[mid].from == key) return &tbl[mid];
        if (key < tbl[mid].from)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

// Enter, Backspace, Tab and Escape give their own characters whatever SDL
// supplies: the compatibility layer types a line feed for Shift+Enter, classic
// SDL nothing for Shift+Tab.
int control_key(int sym)
{
    switch (sym) {
    case SDLK_BACKSPACE: return key_backspace;
    case SDLK_TAB: return key_tab;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return key_enter;
    case SDLK_ESCAPE: return key_escape;
    default: return 0;
    }
}

// Whether a key is a Ctrl shortcut: Ctrl held with a key of a printable ASCII
// symbol. Classic SDL supplies a control character for it (Ctrl+S 19, Ctrl+3
// Escape's 27, Ctrl+Space none), the compatibility layer the key's own: the
// shortcut gives the key's own character on both. With Alt also held, a
// character SDL supplies stands: Windows types AltGr characters as Ctrl+Alt.
bool shortcut(int sym, unsigned unicode, unsigned mod)
{
    if (!(mod & KMOD_CTRL) || sym < 0x20 || sym > 0x7E) return false;
    return !(mod & KMOD_ALT) || unicode < 0x20 || unicode == 0x7F;
}

}  // namespace

int key_code(int sym, unsigned unicode, unsigned mod, bool press)
{
    if (const key_row* r = find(keysym_tbl, sym)) return r->to;
    // SDL 1.2 supplies a character key's character with the press only, and its release gives no code.
    if (!press && unicode == 0) return 0;
    if (int c = control_key(sym)) return c;
    if (shortcut(sym, unicode, mod)) return sym;
    if (unicode == 0) return 0;
    if (const key_row* r = find(charcode_tbl, int(unicode))) return r->to;
    return int(unicode);
}

unsigned typed_char(int sym, unsigned unicode, unsigned mod)
{
    if (find(keysym_tbl, sym) || control_key(sym) || shortcut(sym, unicode, mod)) return 0;
    // Control characters, C0 and C1, type nothing.
    if (unicode < 0x20 || (unicode >= 0x7F && unicode < 0xA0)) return 0;
    return unicode;
}

std::string utf8(unsigned c)
{
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0xFFFF) return "";
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

std::string key_utf8(int keycode)
{
    // Releases, special keys and the control characters (Enter, Backspace, Tab,
    // Escape among them) add no text.
    if (keycode < 0x20 || keycode == 0x7F || keycode > 0xFFFF) return "";
    unsigned c = unsigned(keycode);
    if (c >= 0x80 && c <= 0xFF) {
        // A Windows-1250 byte: its upper half differs from the code points where the table says so.
        const key_row* r = nullptr;
        for (const key_row& row : charcode_tbl)
            if (row.to == keycode) r = &row;
        if (r) {
            c = unsigned(r->from);
        } else if (c < 0xA0) {
            return "";  // a byte Windows-1250 leaves unassigned: only a C1 control code point gives it
        }
    }
    return utf8(c);  // "" for a lone surrogate, which is no character
}

}  // namespace genv
