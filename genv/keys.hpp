// Translation of SDL key events into the one integer key code of an event.
#ifndef GENV_KEYS_HPP
#define GENV_KEYS_HPP

#include <array>
#include <cstddef>
#include <string>

namespace genv {

struct key_row {
    int from;
    int to;
};

// Special keys: SDL key symbol to key code, sorted by symbol.
extern const std::array<key_row, 37> keysym_tbl;
// Windows-1250 characters above U+00FF: code point to byte, sorted by code point.
extern const std::array<key_row, 74> charcode_tbl;

// The code of a key event, from SDL's key symbol, character and modifiers (mod),
// unsigned: its special key code; else, for a press or a release that carries a
// character, Enter, Backspace, Tab and Escape by their characters whatever SDL
// supplies, a Ctrl shortcut by the key's own character; else the character as a
// Windows-1250 byte where that code page has it, else its code point; 0 for none.
int key_code(int sym, unsigned unicode, unsigned mod, bool press);
// The character a key press typed, as a code point: 0 for a special key, a control
// character, a Ctrl shortcut or a press that carries no character.
unsigned typed_char(int sym, unsigned unicode, unsigned mod);
// A code point as UTF-8: "" for a surrogate or one past U+FFFF.
std::string utf8(unsigned code_point);

// The code point of the UTF-8 character at text[i], with i moved past it; for an
// ill-formed sequence, not_utf8, with i moved past the bytes that start it.
constexpr unsigned not_utf8 = 0xFFFFFFFF;
unsigned next_utf8(const std::string& text, std::size_t& i);

}  // namespace genv

#endif
