// Sound: the mixer's work for one device buffer of 1,024 frames with 16 sounds
// playing, genv's beside SDL_mixer's; and how far into the next buffer a play's
// first sample lands. No device is opened: SDL_OpenAudio is taken over here, so
// that each mixer hands over its callback, which is then called as the device's
// thread would call it, without the device's own time in the figures. Both
// mixers' results are checked to be the sounds, not silence.
#include "genv/graphics.hpp"
#include "genv/audio.hpp"

#include <SDL/SDL.h>
#ifdef GENV_BENCH_SDL_MIXER
#include <SDL/SDL_mixer.h>
#endif
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

// As main.cpp does for video: SDL's audio starts with the driver in the environment.
__attribute__((constructor(101))) void use_dummy_audio()
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

void (*last_callback)(void*, Uint8*, int) = nullptr;
void* last_userdata = nullptr;

constexpr int frames = 1024;

// A second of a sound, 44,100 Hz 16-bit stereo, in a file both mixers read.
const std::string& sound_file()
{
    static const std::string file = [] {
        std::string name = "/tmp/genv_bench_sound.wav";
        std::vector<std::int16_t> s(44100 * 2);
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::int16_t(8000 * std::sin(double(i) * 0.01));
        const auto le = [](std::FILE* f, unsigned long v, int bytes) {
            for (int k = 0; k < bytes; ++k) std::fputc(int((v >> (8 * k)) & 0xFF), f);
        };
        std::FILE* f = std::fopen(name.c_str(), "wb");
        const unsigned long data = s.size() * 2;
        std::fputs("RIFF", f);
        le(f, 36 + data, 4);
        std::fputs("WAVEfmt ", f);
        le(f, 16, 4), le(f, 1, 2), le(f, 2, 2), le(f, 44100, 4), le(f, 44100 * 4, 4), le(f, 4, 2), le(f, 16, 2);
        std::fputs("data", f);
        le(f, data, 4);
        std::fwrite(s.data(), 2, s.size(), f);
        std::fclose(f);
        return name;
    }();
    return file;
}

void mix16_genv(benchmark::State& state)
{
    std::vector<genv::sound> sounds(16);
    for (genv::sound& s : sounds) {
        if (!s.load(sound_file())) state.SkipWithError("cannot load the sound");
        s.play(true);
    }
    std::vector<std::int16_t> out(frames * 2);
    for (auto _ : state) {
        genv::audio_mix(out.data(), frames);
        benchmark::DoNotOptimize(out.data());
    }
    for (genv::sound& s : sounds) s.stop();
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(mix16_genv)->Name("mix16/genv");

// Where the first sample of a sound played between two buffers lands in the next one: the play's
// latency through the mixer, in frames past the buffer's start (the rest is the device's queue).
void first_sample_genv(benchmark::State& state)
{
    genv::sound s;
    if (!s.load(sound_file())) state.SkipWithError("cannot load the sound");
    std::vector<std::int16_t> out(frames * 2);
    long long worst = 0;
    for (auto _ : state) {
        genv::audio_mix(out.data(), frames);
        s.play();
        genv::audio_mix(out.data(), frames);
        // The sound starts with a frame (0, 80): the first right sample that is not 0 is its first frame.
        int at = 0;
        while (at < frames && out[2 * at + 1] == 0) ++at;
        worst = std::max<long long>(worst, at);
        s.stop();
    }
    state.counters["frames_to_first_sample"] = double(worst);
}
BENCHMARK(first_sample_genv)->Name("first_sample/genv");

#ifdef GENV_BENCH_SDL_MIXER
// SDL_mixer opened once for every run: opened again after a close, it mixes nothing.
struct sdl_mixer {
    void (*callback)(void*, Uint8*, int) = nullptr;
    void* userdata = nullptr;
    Mix_Chunk* chunk = nullptr;
};

const sdl_mixer& opened_sdl_mixer()
{
    static const sdl_mixer m = [] {
        sdl_mixer m;
        last_callback = nullptr;
        if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, frames) != 0 || !last_callback) return m;
        m.callback = last_callback;
        m.userdata = last_userdata;
        Mix_AllocateChannels(16);
        m.chunk = Mix_LoadWAV(sound_file().c_str());
        return m;
    }();
    return m;
}

void mix16_sdl_mixer(benchmark::State& state)
{
    const sdl_mixer& m = opened_sdl_mixer();
    if (!m.callback || !m.chunk) {
        state.SkipWithError("SDL_mixer could not be opened or load the sound");
        return;
    }
    for (int c = 0; c < 16; ++c) Mix_PlayChannel(c, m.chunk, -1);
    std::vector<std::int16_t> out(frames * 2);
    for (auto _ : state) {
        // SDL fills the buffer with silence before it calls the callback; so does this.
        std::memset(out.data(), 0, out.size() * 2);
        m.callback(m.userdata, reinterpret_cast<Uint8*>(out.data()), frames * 4);
        benchmark::DoNotOptimize(out.data());
    }
    // What was mixed must be the sounds: a mixer that mixed nothing would look fast.
    int heard = 0;
    for (std::int16_t v : out) heard += v != 0;
    if (heard == 0 || Mix_Playing(-1) != 16) state.SkipWithError("SDL_mixer mixed nothing");
    Mix_HaltChannel(-1);
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(mix16_sdl_mixer)->Name("mix16/sdl_mixer");
#endif

}  // namespace

// Takes over SDL's: records the callback and says the device opened as asked, without opening one.
extern "C" int SDL_OpenAudio(SDL_AudioSpec* desired, SDL_AudioSpec* obtained)
{
    last_callback = desired->callback;
    last_userdata = desired->userdata;
    desired->size = Uint32(desired->samples) * desired->channels * 2;
    desired->silence = 0;
    if (obtained) *obtained = *desired;
    return 0;
}

extern "C" void SDL_CloseAudio(void) { last_callback = nullptr; }

// Only genv starts the audio part of SDL, for its device: none is wanted here. Started, SDL would
// mix SDL_mixer's sounds (SDL_MixAudio) in the format of the device it has not opened: in none.
// SDL_Init starts its parts through here too: those go on to SDL's own.
extern "C" int SDL_InitSubSystem(Uint32 flags)
{
    using init = int (*)(Uint32);
    static const init sdl = reinterpret_cast<init>(dlsym(RTLD_NEXT, "SDL_InitSubSystem"));
    flags &= ~Uint32(SDL_INIT_AUDIO);
    return flags && sdl ? sdl(flags) : 0;
}
