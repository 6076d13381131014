// Playing sounds: genv's own mixer, fed to SDL's audio device, or in a scripted
// run to the file GENV_AUDIO names, on the virtual clock.
//
// The mixer runs in SDL's callback, on SDL's audio thread, which holds SDL's
// audio lock while it runs: the program's thread takes that lock only to start,
// stop or change a play, for a few assignments. The callback allocates nothing
// and frees nothing: a play holds a raw pointer to its samples, and the
// program's thread keeps them alive beside it until it sees the play has ended.
#include "graphics.hpp"
#include "audio.hpp"
#include "files.hpp"
#include "script.hpp"

#include <SDL/SDL.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace genv {

namespace {

using samples_ptr = std::shared_ptr<const std::vector<std::int16_t>>;

// One play of a sound.
struct voice {
    const std::int16_t* samples = nullptr;  // stereo frames
    std::size_t frames = 0;
    std::size_t at = 0;  // the next frame to mix
    unsigned owner = 0;  // the sound's id
    std::int32_t gain = 1 << 16;
    bool loop = false;
    bool active = false;
    unsigned long long order = 0;  // when it started, to find the oldest
};

// Frames mixed at a time.
constexpr int chunk = 1024;
// A WAV file's sizes are 32 bits: the frames after its 44-byte header that fit.
constexpr long long most_file_frames = (0xFFFFFFFFLL - 36) / 4;

struct mixer {
    voice voices[audio_voices];
    samples_ptr held[audio_voices];  // what each voice plays, kept and let go on the program's thread only
    std::int32_t sum[2 * chunk];
    unsigned long long plays = 0;
    unsigned ids = 0;
    bool device_tried = false;
    bool device_open = false;
    // A scripted run's sound.
    std::string file;
    std::FILE* out = nullptr;
    long long frames_done = 0;  // mixed up to here on the virtual clock
    bool finished = false;
};

// Made once and never destroyed: the device's thread, and sounds at namespace scope, may reach it
// while the program ends, whatever the order of the destructors.
mixer& the_mixer()
{
    static mixer* m = new mixer;
    return *m;
}

std::int16_t clamp16(std::int32_t v) { return std::int16_t(std::min(32767, std::max(-32768, v))); }

std::int32_t gain_of(int percent) { return std::int32_t(std::min(100, std::max(0, percent)) * 65536 / 100); }

// Moves every play on by frames without mixing them.
void skip(mixer& m, long long frames)
{
    for (voice& v : m.voices) {
        if (!v.active) continue;
        const long long to = (long long)v.at + frames;
        if (v.loop)
            v.at = std::size_t(to % (long long)v.frames);
        else if (to >= (long long)v.frames)
            v.active = false;
        else
            v.at = std::size_t(to);
    }
}

void callback(void*, Uint8* stream, int bytes) { audio_mix(reinterpret_cast<std::int16_t*>(stream), bytes / 4); }

void close_device()
{
    mixer& m = the_mixer();
    if (!m.device_open) return;
    SDL_CloseAudio();
    m.device_open = false;
}

// Opens the device at the first play; without one the program runs silent.
void open_device(mixer& m)
{
    m.device_tried = true;
    SDL_AudioSpec want;
    std::memset(&want, 0, sizeof want);
    want.freq = audio_rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = chunk;
    want.callback = callback;
    // Given no obtained format to fill in, SDL itself converts genv's format to the device's.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 || SDL_OpenAudio(&want, nullptr) != 0) {
        std::fprintf(stderr, "genv: no audio device, the program runs silent: %s\n", SDL_GetError());
        return;
    }
    m.device_open = true;
    // Closed before SDL stops and before the sounds at namespace scope go.
    std::atexit(close_device);
}

// Holds SDL's audio lock while it lives, when the device is open; lets go of the samples of
// ended plays after the lock.
class changing {
public:
    explicit changing(mixer& m) : m(m)
    {
        if (scripted()) audio_to(script_clock());
        if (m.device_open) SDL_LockAudio();
        for (int i = 0; i < audio_voices; ++i)
            if (!m.voices[i].active) ended[i] = std::move(m.held[i]);
    }
    ~changing()
    {
        if (m.device_open) SDL_UnlockAudio();
    }
    changing(const changing&) = delete;
    changing& operator=(const changing&) = delete;

    samples_ptr ended[audio_voices];  // freed once the lock is let go: declared before it is taken

private:
    mixer& m;
};

// A WAV header for data bytes of 44,100 Hz 16-bit stereo.
void wav_header(unsigned char* h, unsigned long data)
{
    auto put = [&](int at, unsigned long v, int bytes) {
        for (int k = 0; k < bytes; ++k) h[at + k] = (unsigned char)(v >> (8 * k));
    };
    std::memcpy(h, "RIFF", 4);
    put(4, 36 + data, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);                   // PCM
    put(22, 2, 2);                   // stereo
    put(24, audio_rate, 4);
    put(28, audio_rate * 4, 4);      // bytes a second
    put(32, 4, 2);                   // bytes a frame
    put(34, 16, 2);                  // bits a sample
    std::memcpy(h + 36, "data", 4);
    put(40, data, 4);
}

// A file that cannot be written ends the run, as a recording does: a grader must not take a cut file for the sound.
[[noreturn]] void fail(mixer& m, int error, bool exiting)
{
    std::fprintf(stderr, "%s: cannot write the sound: %s\n", m.file.c_str(), std::strerror(error));
    // Nothing more is written at the exit.
    m.finished = true;
    if (m.out) std::fclose(m.out);
    m.out = nullptr;
    if (!exiting) std::exit(2);
    std::fflush(nullptr);
    std::_Exit(2);
}

void mix_to(mixer& m, long long ms, bool exiting)
{
    const long long target = ms * 441 / 10;
    if (m.finished || target <= m.frames_done) return;
    long long left = target - m.frames_done;
    if (m.out) {
        static std::int16_t block[2 * chunk];
        static unsigned char bytes[4 * chunk];
        while (left > 0 && m.frames_done < most_file_frames) {
            const int n = int(std::min<long long>({left, chunk, most_file_frames - m.frames_done}));
            audio_mix(block, n);
            for (int k = 0; k < 2 * n; ++k) {
                bytes[2 * k] = (unsigned char)(block[k] & 0xFF);
                bytes[2 * k + 1] = (unsigned char)((block[k] >> 8) & 0xFF);
            }
            errno = 0;
            if (std::fwrite(bytes, 4, std::size_t(n), m.out) != std::size_t(n)) fail(m, errno ? errno : EIO, exiting);
            m.frames_done += n;
            left -= n;
            if (m.frames_done == most_file_frames)
                std::fprintf(stderr, "%s: a WAV file holds 6 h 45 min at most: the rest of the run is left out\n", m.file.c_str());
        }
    }
    skip(m, left);
    m.frames_done = target;
}

void finish_file()
{
    mixer& m = the_mixer();
    if (!m.out) return;
    mix_to(m, script_clock(), true);
    m.finished = true;
    unsigned char header[44];
    wav_header(header, (unsigned long)(std::min(m.frames_done, most_file_frames) * 4));
    errno = 0;
    const bool written = std::fseek(m.out, 0, SEEK_SET) == 0 && std::fwrite(header, 1, 44, m.out) == 44;
    const int error = errno ? errno : EIO;
    const bool closed = std::fclose(m.out) == 0;
    m.out = nullptr;
    if (!written) fail(m, error, true);
    if (!closed) fail(m, errno ? errno : EIO, true);
}

}  // namespace

void audio_mix(std::int16_t* out, int frames)
{
    mixer& m = the_mixer();
    while (frames > 0) {
        const int n = std::min(frames, chunk);
        std::fill(m.sum, m.sum + 2 * n, 0);
        for (voice& v : m.voices) {
            int done = 0;
            while (v.active && done < n) {
                const std::size_t take = std::min(std::size_t(n - done), v.frames - v.at);
                const std::int16_t* from = v.samples + 2 * v.at;
                std::int32_t* to = m.sum + 2 * done;
                for (std::size_t k = 0; k < 2 * take; ++k) to[k] += (std::int32_t(from[k]) * v.gain) >> 16;
                v.at += take;
                done += int(take);
                if (v.at == v.frames) {
                    v.at = 0;
                    v.active = v.loop;
                }
            }
        }
        for (int k = 0; k < 2 * n; ++k) out[k] = clamp16(m.sum[k]);
        out += 2 * n;
        frames -= n;
    }
}

void audio_to(long long ms)
{
    if (scripted()) mix_to(the_mixer(), ms, false);
}

void start_audio_file(const regular_file* script)
{
    const std::string file = environment("GENV_AUDIO");
    if (file.empty()) return;
    if (!script) {
        std::fprintf(stderr, "genv: GENV_AUDIO is written by scripted runs only (GENV_SCRIPT): the sound plays on the device\n");
        return;
    }
    mixer& m = the_mixer();
    m.file = file;
    const auto refuse = [&](const std::string& what) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), what.c_str());
        std::exit(2);
    };
    regular_file out = open_regular(file, true);
    if (out.irregular) refuse("the sound must go to a regular file (not a FIFO, a device or a folder)");
    if (!out.file) refuse("cannot write the sound: " + out.error);
    if (script->device == out.device && script->index == out.index) {
        std::fclose(out.file);
        refuse("the sound file is the script itself: write it into another file");
    }
    m.out = out.file;
    if (!cut_file(m.out, 0)) refuse(std::string("cannot write the sound: ") + std::strerror(errno));
    // The header's sizes are completed at the end; a run cut short leaves them 0.
    unsigned char header[44];
    wav_header(header, 0);
    if (std::fwrite(header, 1, 44, m.out) != 44) fail(m, errno ? errno : EIO, false);
    std::atexit(finish_file);
}

sound::sound() : id(++the_mixer().ids) {}

sound::sound(const sound& other) : samples(other.samples), id(++the_mixer().ids), volume(other.volume) {}

sound& sound::operator=(const sound& other)
{
    samples = other.samples;
    volume = other.volume;
    return *this;
}

sound::~sound()
{
    mixer& m = the_mixer();
    changing lock(m);
    for (voice& v : m.voices)
        if (v.owner == id && v.loop) v.active = false;
}

bool sound::load(const std::string& file)
{
    auto loaded = std::make_shared<std::vector<std::int16_t>>();
    if (!decode_sound(file, *loaded)) {
        samples.reset();
        return false;
    }
    samples = std::move(loaded);
    return true;
}

void sound::play(bool loop)
{
    if (!samples) return;
    (void)groutput::instance();  // SDL started, and a script read
    mixer& m = the_mixer();
    if (!scripted() && !m.device_tried) open_device(m);
    if (!scripted() && !m.device_open) return;
    changing lock(m);
    // A free voice, else the oldest that is not looped, else the oldest.
    int pick = -1;
    for (int i = 0; i < audio_voices && pick < 0; ++i)
        if (!m.voices[i].active) pick = i;
    for (int pass = 0; pass < 2 && pick < 0; ++pass) {
        unsigned long long oldest = ~0ULL;
        for (int i = 0; i < audio_voices; ++i)
            if ((pass == 1 || !m.voices[i].loop) && m.voices[i].order < oldest) {
                oldest = m.voices[i].order;
                pick = i;
            }
    }
    if (m.voices[pick].active) lock.ended[pick] = std::move(m.held[pick]);
    m.held[pick] = samples;
    voice& v = m.voices[pick];
    v.samples = samples->data();
    v.frames = samples->size() / 2;
    v.at = 0;
    v.owner = id;
    v.gain = gain_of(volume);
    v.loop = loop;
    v.order = ++m.plays;
    v.active = true;
    // The device opens paused, and starts once the first play is there: its first buffer holds it.
    if (m.device_open && m.plays == 1) SDL_PauseAudio(0);
}

void sound::stop()
{
    mixer& m = the_mixer();
    changing lock(m);
    for (voice& v : m.voices)
        if (v.owner == id) v.active = false;
}

bool sound::playing() const
{
    mixer& m = the_mixer();
    changing lock(m);
    for (const voice& v : m.voices)
        if (v.owner == id && v.active) return true;
    return false;
}

void sound::set_volume(int percent)
{
    volume = std::min(100, std::max(0, percent));
    mixer& m = the_mixer();
    changing lock(m);
    for (voice& v : m.voices)
        if (v.owner == id) v.gain = gain_of(volume);
}

}  // namespace genv
