// Titles in UTF-8: the first argument, when given, is set before the window
// opens, the second, when given, on the first key press; with none the window
// is never titled. Escape ends the program.
#include "genv/graphics.hpp"

using namespace genv;

int main(int argc, char** argv)
{
    if (argc > 1) gout.set_title(argv[1]);
    gout.open(120, 80);
    gout << refresh;
    event ev;
    while (gin >> ev) {
        if (ev.type != ev_key || ev.keycode <= 0) continue;
        if (ev.keycode == key_escape) break;
        if (argc > 2) gout.set_title(argv[2]);
    }
    return 0;
}
