// A game: keep the ball in play with the paddle. W and S (or Up and Down) move
// the paddle while they are held, Space serves, F2 saves the window as
// game.png, Escape or closing the window ends it. Things move by the clock,
// so the game runs at the same speed however often the timer gets through.
// Each hit plays hit.wav.
#include <genv/graphics.hpp>

#include <algorithm>
#include <cmath>
#include <string>

using namespace genv;

// Where hit.wav is: the examples folder the build names, or else the program's own folder.
#ifndef GENV_EXAMPLES_DIR
#define GENV_EXAMPLES_DIR ""
#endif

const int width = 400, height = 300;
const int paddle_x = 20, paddle_w = 10, paddle_h = 60, radius = 8;
const double paddle_speed = 240;  // pixels per second

// A file named without a folder, taken from the program's folder, wherever it is started from.
std::string beside_program(const char* program, const std::string& name)
{
    const std::string path = program ? program : "";
    const std::size_t end = path.find_last_of("/\\");
    return end == std::string::npos ? name : path.substr(0, end + 1) + name;
}

int main(int, char* argv[])
{
    gout.open(width, height);
    gout.set_title("Labda – genv");
    gin.timer(20);
    sound hit;  // without the file the game goes on silent
    const std::string dir = GENV_EXAMPLES_DIR;
    hit.load(dir.empty() ? beside_program(argv[0], "hit.wav") : dir + "/hit.wav");

    double paddle = (height - paddle_h) / 2, x = width / 2, y = height / 2, vx = 0, vy = 0;
    int hits = 0, missed = 0, last = gin.time();
    event ev{};  // the first pass, before any event, draws the first frame
    do {
        if (ev.type == ev_key && ev.keycode == key_escape) break;
        if (ev.type == ev_key && ev.keycode == key_f2) gout.save("game.png");
        if (ev.type == ev_key && ev.keycode == key_space && vx == 0) {
            vx = -180;
            vy = 120;
        }
        if (ev.type == ev_timer) {
            const double dt = (gin.time() - last) / 1000.0;  // seconds since the last tick
            last = gin.time();
            if (gin.key_down('w') || gin.key_down(key_up)) paddle -= paddle_speed * dt;
            if (gin.key_down('s') || gin.key_down(key_down)) paddle += paddle_speed * dt;
            paddle = std::clamp(paddle, 0.0, double(height - paddle_h));
            x += vx * dt;
            y += vy * dt;
            if (y < radius || y > height - 1 - radius) vy = -vy;
            if (x > width - 1 - radius) vx = -std::abs(vx);
            if (vx < 0 && x - radius <= paddle_x + paddle_w && x > paddle_x && y >= paddle && y < paddle + paddle_h) {
                vx = -vx * 1.05;
                ++hits;
                hit.play();
            }
            if (x < radius) {  // past the paddle: the next serve starts from the middle
                ++missed;
                x = width / 2;
                y = height / 2;
                vx = vy = 0;
            }
            y = std::clamp(y, 1.0 * radius, height - 1.0 - radius);
        }
        gout << move_to(0, 0) << color(0, 0, 40) << box(width, height)
             << color(240, 240, 240) << move_to(paddle_x, int(paddle)) << box(paddle_w, paddle_h)
             << color(255, 200, 0) << move_to(int(x), int(y)) << circle(radius)
             << color(160, 160, 200) << move_to(100, 20)
             << text("hits " + std::to_string(hits) + "   missed " + std::to_string(missed))
             << move_to(100, height - 10) << text("Space: serve   F2: game.png") << refresh;
    } while (gin >> ev);
    return 0;
}
