// SDL 1.2's event queue for the platforms without SDL: 128 slots, one kept
// empty; a full queue loses the event, as SDL's does. Guarded, as a timer
// thread (Windows) adds to it while the program reads.
#include "soft.hpp"

#include <array>
#include <mutex>

namespace {

constexpr int slots = 128;
std::array<SDL_Event, slots> queue;
int head = 0, tail = 0;
SDL_EventFilter filter = nullptr;
std::mutex guard;

bool add_locked(const SDL_Event& e)
{
    const int next = (tail + 1) % slots;
    if (next == head) return false;
    queue[tail] = e;
    tail = next;
    return true;
}

}  // namespace

bool soft_add(const SDL_Event& e)
{
    bool added;
    {
        std::lock_guard<std::mutex> lock(guard);
        added = add_locked(e);
    }
    if (added) platform_wake();
    return added;
}

// Events the library makes itself pass the filter first; pushed ones do not.
void soft_post(const SDL_Event& e)
{
    if (filter && !filter(&e)) return;
    soft_add(e);
}

void soft_clear_queue()
{
    std::lock_guard<std::mutex> lock(guard);
    head = tail = 0;
    filter = nullptr;
}

extern "C" {

void SDL_SetEventFilter(SDL_EventFilter f) { filter = f; }

int SDL_EnableUNICODE(int enable)
{
    static int on = 0;
    const int was = on;
    if (enable >= 0) on = enable;
    return was;
}

int SDL_PeepEvents(SDL_Event* events, int numevents, SDL_eventaction action, Uint32 mask)
{
    if (action == SDL_ADDEVENT) {
        int n = 0;
        while (n < numevents && soft_add(events[n])) ++n;
        return n;
    }
    std::lock_guard<std::mutex> lock(guard);
    int n = 0;
    for (int i = head; i != tail && n < numevents;) {
        if (!(mask & SDL_EVENTMASK(queue[i].type))) {
            i = (i + 1) % slots;
            continue;
        }
        if (events) events[n] = queue[i];
        ++n;
        if (action == SDL_GETEVENT) {
            // Close the gap: later events move up by one.
            for (int j = i; (j + 1) % slots != tail; j = (j + 1) % slots) queue[j] = queue[(j + 1) % slots];
            tail = (tail + slots - 1) % slots;
        } else {
            i = (i + 1) % slots;
        }
    }
    return n;
}

int SDL_PushEvent(SDL_Event* event) { return soft_add(*event) ? 0 : -1; }

}  // extern "C"
