// Sprites: a figure drawn once on a canvas in memory, its black background made
// see-through, and copied onto the window many times as it moves.
// Any key saves the window as sprite.bmp; Escape or closing the window ends it.
#include <genv/graphics.hpp>

using namespace genv;

int main()
{
    gout.open(400, 300);

    // A 30 x 18 fish on black: black will not be copied.
    canvas fish(30, 18);
    fish << move_to(9, 3) << color(255, 160, 0) << box(18, 12);  // body
    fish << move_to(27, 6) << box(2, 6);                          // head
    fish << color(255, 200, 60);
    for (int i = 0; i < 8; ++i) {                                 // tail, a fan of lines
        fish << move_to(8, 9);
        fish.draw_line(-8, i * 2 - 7);
    }
    fish << move_to(22, 6) << color(0, 0, 60) << box(3, 3);      // eye
    fish.set_transparent(true);

    gin.timer(40);
    int t = 0;
    event ev;
    while (gin >> ev) {
        if (ev.type == ev_key && ev.keycode > 0) {
            if (ev.keycode == 27) break;
            gout.save("sprite.bmp");
        }
        if (ev.type != ev_timer) continue;
        ++t;
        // Sea with stripes, so that the see-through corners of the figure show.
        gout << color(0, 60, 120) << move_to(0, 0) << box(400, 300) << color(0, 80, 150);
        for (int y = 10; y < 300; y += 40) gout << move_to(0, y) << box(400, 8);
        for (int i = 0; i < 12; ++i) {
            int x = (t * (2 + i % 3) + i * 70) % 430 - 30;
            int y = 15 + i * 23;
            gout.blitfrom(fish, -1, -1, -1, -1, x, y);
        }
        gout << refresh;
    }
    return 0;
}
