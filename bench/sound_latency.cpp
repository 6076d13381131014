// How soon a play reaches the device: the time from sound::play to the start of
// the callback whose buffer holds the sound's first sample, through SDL's own
// audio thread on its dummy driver, which asks for a buffer of 1,024 frames
// every 23.2 ms as a sound card would. genv's callback is wrapped here to note
// when each buffer starts. Plays come at random moments against that rhythm;
// the goal is within one buffer (read from the 95th percentile: a loaded machine
// holds SDL's thread back now and then).
//   Run: build-dir/bench/sound_latency [plays]
#include "genv/graphics.hpp"

#include <SDL/SDL.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

__attribute__((constructor(101))) void use_dummy_drivers()
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

void (*genv_callback)(void*, Uint8*, int) = nullptr;
std::atomic<long long> heard_at{-1};  // when the buffer that first held the sound started, in ns

long long now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count();
}

void noting(void* userdata, Uint8* stream, int bytes)
{
    const long long started = now_ns();
    genv_callback(userdata, stream, bytes);
    for (int k = 0; k < bytes; ++k)
        if (stream[k] && heard_at.load() < 0) {
            heard_at = started;
            break;
        }
}

}  // namespace

// genv's device, opened by SDL with genv's callback wrapped.
extern "C" int SDL_OpenAudio(SDL_AudioSpec* desired, SDL_AudioSpec* obtained)
{
    using open = int (*)(SDL_AudioSpec*, SDL_AudioSpec*);
    static const open sdl = reinterpret_cast<open>(dlsym(RTLD_NEXT, "SDL_OpenAudio"));
    genv_callback = desired->callback;
    SDL_AudioSpec wrapped = *desired;
    wrapped.callback = noting;
    return sdl(&wrapped, obtained);
}

int main(int argc, char** argv)
{
    const int plays = argc > 1 ? std::atoi(argv[1]) : 200;
    // A tenth of a second of a steady sound, every sample of it not 0.
    const std::string file = "/tmp/genv_sound_latency.wav";
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        const auto le = [f](unsigned long v, int n) {
            for (int k = 0; k < n; ++k) std::fputc(int((v >> (8 * k)) & 0xFF), f);
        };
        const unsigned long data = 4410 * 4;
        std::fputs("RIFF", f);
        le(36 + data, 4);
        std::fputs("WAVEfmt ", f);
        le(16, 4), le(1, 2), le(2, 2), le(44100, 4), le(44100 * 4, 4), le(4, 2), le(16, 2);
        std::fputs("data", f);
        le(data, 4);
        for (unsigned long i = 0; i < data / 2; ++i) le(1000, 2);
        std::fclose(f);
    }
    genv::sound s;
    if (!s.load(file)) return 1;
    s.play();  // opens the device
    if (!genv_callback) {
        std::fprintf(stderr, "sound_latency: no device\n");
        return 1;
    }
    std::minstd_rand pick(7);
    std::vector<double> ms;
    for (int i = 0; i < plays; ++i) {
        s.stop();
        std::this_thread::sleep_for(std::chrono::microseconds(30000 + pick() % 30000));
        heard_at = -1;
        const long long asked = now_ns();
        s.play();
        const auto until = clock_type::now() + std::chrono::seconds(2);
        while (heard_at.load() < 0 && clock_type::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (heard_at.load() < 0) {
            std::fprintf(stderr, "sound_latency: a play never reached the device\n");
            return 1;
        }
        ms.push_back(double(heard_at.load() - asked) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::size_t(q * double(ms.size() - 1))]; };
    std::printf("play to the device's buffer, %d plays: median %.1f ms (%.0f frames), 95th %.1f ms, most %.1f ms "
                "(%.0f frames); one buffer is 1024 frames, 23.2 ms\n",
                plays, at(0.5), at(0.5) * 44.1, at(0.95), ms.back(), ms.back() * 44.1);
    // A loaded machine may hold SDL's thread back now and then: the goal is read from the 95th.
    std::printf("goal, the 95th within one buffer: %s\n", at(0.95) <= 1024 / 44.1 ? "met" : "MISSED");
    return 0;
}
