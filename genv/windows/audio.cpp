// The sound device on Windows: waveOut, fed by a thread of genv's own that
// calls the callback for each buffer the device has played, under the lock
// SDL_LockAudio takes. Three buffers of 1,024 frames are queued at a time.
#include "windows.hpp"

#include <mmsystem.h>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr int buffers = 3;
constexpr int frames = 1024;

struct device {
    HWAVEOUT out = nullptr;
    HANDLE done = nullptr;  // set by the device as it finishes a buffer
    WAVEHDR headers[buffers];
    std::int16_t data[buffers][frames * 2];
    std::thread feeder;
    std::atomic<bool> stop{false};
    bool paused = true;  // under the lock
    void (*callback)(void*, Uint8*, int) = nullptr;
    void* userdata = nullptr;
};

device* open_device = nullptr;
std::recursive_mutex lock;

// Fills a buffer (silence while paused) and hands it to the device.
void fill(device& d, WAVEHDR& h)
{
    {
        std::lock_guard<std::recursive_mutex> held(lock);
        if (d.paused)
            std::memset(h.lpData, 0, frames * 4);
        else
            d.callback(d.userdata, reinterpret_cast<Uint8*>(h.lpData), frames * 4);
    }
    waveOutWrite(d.out, &h, sizeof h);
}

void feed(device* d)
{
    while (!d->stop) {
        WaitForSingleObject(d->done, INFINITE);
        for (WAVEHDR& h : d->headers)
            if (!d->stop && (h.dwFlags & WHDR_DONE)) fill(*d, h);
    }
}

}  // namespace

extern "C" {

int SDL_InitSubSystem(Uint32 flags) { return SDL_Init(flags); }

int SDL_OpenAudio(SDL_AudioSpec* desired, SDL_AudioSpec* obtained)
{
    if (open_device || obtained || !desired || !desired->callback || desired->freq != 44100 ||
        desired->format != AUDIO_S16SYS || desired->channels != 2) {
        soft_error("Only one device, for 44100 Hz 16-bit stereo, can be opened");
        return -1;
    }
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 44100 * 4;
    auto* d = new device;
    d->callback = desired->callback;
    d->userdata = desired->userdata;
    d->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!d->done || waveOutOpen(&d->out, WAVE_MAPPER, &format, DWORD_PTR(d->done), 0, CALLBACK_EVENT) != MMSYSERR_NOERROR) {
        if (d->done) CloseHandle(d->done);
        delete d;
        soft_error("No sound device (waveOutOpen)");
        return -1;
    }
    for (int i = 0; i < buffers; ++i) {
        WAVEHDR& h = d->headers[i];
        std::memset(&h, 0, sizeof h);
        h.lpData = reinterpret_cast<LPSTR>(d->data[i]);
        h.dwBufferLength = frames * 4;
        waveOutPrepareHeader(d->out, &h, sizeof h);
        fill(*d, h);
    }
    d->feeder = std::thread(feed, d);
    open_device = d;
    return 0;
}

void SDL_PauseAudio(int pause_on)
{
    std::lock_guard<std::recursive_mutex> held(lock);
    if (open_device) open_device->paused = pause_on != 0;
}

void SDL_LockAudio(void) { lock.lock(); }

void SDL_UnlockAudio(void) { lock.unlock(); }

void SDL_CloseAudio(void)
{
    device* d = open_device;
    if (!d) return;
    d->stop = true;
    SetEvent(d->done);
    d->feeder.join();
    waveOutReset(d->out);
    for (WAVEHDR& h : d->headers) waveOutUnprepareHeader(d->out, &h, sizeof h);
    waveOutClose(d->out);
    CloseHandle(d->done);
    open_device = nullptr;
    delete d;
}

}  // extern "C"
