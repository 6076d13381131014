// Input: shows the last key code, the mouse and a tick counter.
// F2 saves the window as input.bmp; Escape or closing the window ends it.
#include <genv/graphics.hpp>

#include <string>

using namespace genv;

// Key codes are Windows-1250 bytes for the characters of that code page,
// other characters' code points, and codes above 0xFFFF for special keys.
std::string key_name(int code)
{
    int c = code < 0 ? -code : code;
    std::string what = code < 0 ? "released " : "pressed ";
    if (c == key_up) return what + "Up";
    if (c == key_down) return what + "Down";
    if (c == key_left) return what + "Left";
    if (c == key_right) return what + "Right";
    if (c >= key_f1 && c <= key_f15) return what + "F" + std::to_string(c - key_f0);
    if (c == key_enter) return what + "Enter";
    if (c > 0xFFFF) return what + "special key";
    // The character as UTF-8, then as the built-in font's bytes: '?' where it has no glyph.
    std::string typed = key_utf8(c);
    if (!typed.empty()) return what + "'" + builtin_text(typed) + "'";
    return what + "character";
}

std::string button_name(int button)
{
    switch (button < 0 ? -button : button) {
    case btn_left: return "left button";
    case btn_middle: return "middle button";
    case btn_right: return "right button";
    case btn_wheelup: return "wheel up";
    case btn_wheeldown: return "wheel down";
    default: return "button " + std::to_string(button);
    }
}

int main()
{
    gout.open(400, 200);
    gout.set_title("genv input");
    gin.timer(100);

    std::string key = "(none yet)", mouse = "(not moved)";
    int ticks = 0;
    event ev;
    while (gin >> ev) {
        if (ev.type == ev_key) {
            if (ev.keycode == key_escape) break;
            if (ev.keycode == key_f2) gout.save("input.bmp");
            key = std::to_string(ev.keycode) + "  " + key_name(ev.keycode);
        } else if (ev.type == ev_mouse) {
            mouse = std::to_string(ev.pos_x) + ", " + std::to_string(ev.pos_y);
            if (ev.button > 0) mouse += "  " + button_name(ev.button) + " down";
            if (ev.button < 0) mouse += "  " + button_name(ev.button) + " up";
        } else if (ev.type == ev_timer) {
            ++ticks;
        }

        gout << color(0, 0, 0) << move_to(0, 0) << box(400, 200) << color(200, 255, 200);
        gout << move_to(10, 40);
        gout.draw_text("key:   " + key + "\nmouse: " + mouse + "\nticks: " + std::to_string(ticks));
        gout << refresh;
    }
    return 0;
}
