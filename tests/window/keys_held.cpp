// Writes every record it reads, one a line, with the keys and the left button
// held as gin sees them and the text a press typed:
//   key <code> typed <UTF-8 bytes in hex, or -> held <names>
//   mouse <x> <y> <button> held <names>
// A 200 x 100 window, so that a drag can leave it; a close ends it.
#include "graphics.hpp"

#include <cstdio>
#include <string>

using namespace genv;

namespace {

struct watched {
    int code;
    const char* name;
};

const watched keys[] = {{'w', "w"},         {'s', "s"},           {'1', "1"},
                        {0xE8, "e8"},       {key_lctrl, "lctrl"}, {key_lshift, "lshift"},
                        {key_enter, "enter"}, {key_space, "space"}, {key_tab, "tab"}};

std::string held()
{
    std::string names;
    for (const watched& k : keys)
        if (gin.key_down(k.code)) names += std::string(" ") + k.name;
    if (gin.button_down(btn_left)) names += " left";
    return names.empty() ? " -" : names;
}

std::string hex(const std::string& text)
{
    if (text.empty()) return "-";
    std::string out;
    char b[3];
    for (unsigned char c : text) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

}  // namespace

int main()
{
    gout.open(200, 100);
    gout.set_title("genv keys held");
    gout << refresh;
    event ev;
    while (gin >> ev) {
        if (ev.type == ev_key)
            std::printf("key %d typed %s held%s\n", ev.keycode, hex(gin.typed()).c_str(), held().c_str());
        else if (ev.type == ev_mouse)
            std::printf("mouse %d %d %d held%s\n", ev.pos_x, ev.pos_y, ev.button, held().c_str());
        std::fflush(stdout);
    }
    return 0;
}
