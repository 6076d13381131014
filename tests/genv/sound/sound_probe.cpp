// Plays sounds as told: sound_probe COMMANDS FILE... loads each FILE as sound 0, 1, ...
// and carries out one line of the file COMMANDS at each key press a script gives
// (in a run without a script, all of them at once, then waits until all is quiet):
//   play N, loop N, stop N, volume N PERCENT, destroy N, playing N (prints "playing N yes|no").
#include <genv/graphics.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace genv;

int main(int argc, char** argv)
{
    if (argc < 2) return 1;
    std::ifstream commands(argv[1]);
    std::vector<std::unique_ptr<sound>> sounds;
    for (int i = 2; i < argc; ++i) {
        sounds.push_back(std::make_unique<sound>());
        if (!sounds.back()->load(argv[i])) std::printf("cannot load %s\n", argv[i]);
    }
    const auto next = [&] {
        std::string line, what;
        if (!std::getline(commands, line)) return false;
        std::istringstream in(line);
        std::size_t n = 0;
        int percent = 0;
        in >> what >> n >> percent;
        if (n >= sounds.size() || !sounds[n]) return true;
        sound& s = *sounds[n];
        if (what == "play") s.play();
        if (what == "loop") s.play(true);
        if (what == "stop") s.stop();
        if (what == "volume") s.set_volume(percent);
        if (what == "destroy") sounds[n].reset();
        if (what == "playing") std::printf("playing %zu %s\n", n, s.playing() ? "yes" : "no");
        std::fflush(stdout);
        return true;
    };
    gout.open(20, 20);
    event ev;
    if (!std::getenv("GENV_SCRIPT")) {
        while (next()) {}
        gin.timer(10);
        for (bool quiet = false; !quiet && gin >> ev;) {
            quiet = true;
            for (auto& s : sounds)
                if (s && s->playing()) quiet = false;
        }
        return 0;
    }
    while (gin >> ev)
        if (ev.type == ev_key && ev.keycode > 0) next();
    return 0;
}
