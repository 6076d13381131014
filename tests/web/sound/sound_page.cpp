// A page that plays examples/hit.wav at 30 % as it starts, before the page may sound,
// and at full volume at the first key: only the second play may be heard (pages.py).
#include <genv/graphics.hpp>

using namespace genv;

int main()
{
    gout.open(20, 20);
    gout << refresh;
    sound hit;
    if (!hit.load("examples/hit.wav")) return 1;
    hit.set_volume(30);
    hit.play();
    event ev;
    bool played = false;
    while (gin >> ev) {
        if (ev.type == ev_key && ev.keycode == key_escape) break;
        if (ev.type == ev_key && ev.keycode > 0 && !played) {
            hit.set_volume(100);
            hit.play();
            played = true;
        }
    }
    return 0;
}
