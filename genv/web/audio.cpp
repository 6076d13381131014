// The sound device on the web: Web Audio, which the page starts at the first key
// or click, as browsers demand (page.js). The program's own thread mixes into a
// ring of samples at each poll and wait of its events (about every 10 ms), and the
// page's player takes them from the ring as it plays: the mixer is never called
// from the page, which may come while the program is unwound in a wait. Until
// the page has started, what plays goes by unheard, as time passes: nothing is
// kept for later.
#include "../soft/soft.hpp"

#include <emscripten.h>
#include <algorithm>
#include <cmath>
#include <cstdint>

void web_audio_pump();

namespace {

constexpr int ring_frames = 8192;
constexpr int chunk = 1024;  // ring_frames holds a whole number of them
constexpr int lead = 2048;   // frames mixed ahead of the player

std::int16_t ring[ring_frames * 2];
std::int16_t unheard[chunk * 2];
void (*callback)(void*, Uint8*, int) = nullptr;
void* userdata = nullptr;
bool opened = false;
bool paused = true;
double written = 0;  // frames put in the ring
double last_ms = 0;  // when the mixer last ran before the page started

}  // namespace

// Whether the page can play sound: 1 when it set up its player on the ring.
EM_JS(int, genv_audio_open, (std::int16_t * at, int frames), {
    return Module['genvAudioOpen'] ? Module['genvAudioOpen'](at, frames) : 0;
});
// Frames the player has taken from the ring, -1 until the page has started sound; tells it how far the ring is written.
EM_JS(double, genv_audio_taken, (double upto), { return Module['genvAudioTaken'](upto); });
EM_JS(void, genv_audio_close, (), { if (Module['genvAudioClose']) Module['genvAudioClose'](); });

void web_audio_pump()
{
    if (!opened || paused) return;
    const double taken = genv_audio_taken(written);
    const double now = emscripten_get_now();
    if (taken < 0) {
        // Not started yet: the plays move on with the time, unheard.
        double frames = std::min(44100.0, (now - last_ms) * 44.1);
        for (; frames >= chunk; frames -= chunk, last_ms += chunk / 44.1)
            callback(userdata, reinterpret_cast<Uint8*>(unheard), chunk * 4);
        return;
    }
    last_ms = now;
    while (written - taken < lead) {
        const int at = int(std::fmod(written, ring_frames));
        callback(userdata, reinterpret_cast<Uint8*>(ring + 2 * at), chunk * 4);
        written += chunk;
    }
}

extern "C" {

int SDL_InitSubSystem(Uint32 flags) { return SDL_Init(flags); }

int SDL_OpenAudio(SDL_AudioSpec* desired, SDL_AudioSpec* obtained)
{
    if (opened || obtained || !desired || !desired->callback || desired->freq != 44100 ||
        desired->format != AUDIO_S16SYS || desired->channels != 2) {
        soft_error("Only one device, for 44100 Hz 16-bit stereo, can be opened");
        return -1;
    }
    if (!genv_audio_open(ring, ring_frames)) {
        soft_error("No Web Audio here");
        return -1;
    }
    callback = desired->callback;
    userdata = desired->userdata;
    opened = true;
    paused = true;
    last_ms = emscripten_get_now();
    return 0;
}

void SDL_PauseAudio(int pause_on)
{
    paused = pause_on != 0;
    last_ms = emscripten_get_now();
    web_audio_pump();
}

// The mixer runs on the program's thread only: nothing to hold off.
void SDL_LockAudio(void) {}

void SDL_UnlockAudio(void) {}

void SDL_CloseAudio(void)
{
    if (!opened) return;
    genv_audio_close();
    opened = false;
}

}  // extern "C"
