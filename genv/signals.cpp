// SIGINT and SIGTERM: a close request for a program that reads its input, the
// end of one that does not.
//
// SDL turns each into a close request in the event queue, which a program that
// no longer reads (it hangs, or only draws) never takes: it could then be ended
// only by SIGKILL. genv's handlers pass a first signal on to SDL's, and end the
// program by the signal itself (its default action) when a second comes while
// the request is unread, when the request from a SIGTERM is still unread after
// a grace, or when one comes after the program has read the end of its input.
#include "signals.hpp"

#if defined(__unix__) && !defined(__EMSCRIPTEN__)
#include <csignal>
#include <ctime>
#include <initializer_list>
#include <unistd.h>

namespace genv {

namespace {

constexpr int grace_seconds = 2;

// SDL's handlers, by signal: [0] SIGINT, [1] SIGTERM; taken only where SDL has one.
struct sigaction sdl_handler[2];
bool taken[2] = {false, false};

volatile std::sig_atomic_t ended = 0;      // the program has read the end of its input
volatile std::sig_atomic_t requested = 0;  // a signal has made a close request

// Fires SIGTERM once, a grace after a SIGTERM's request, marked by its value.
timer_t grace;
bool has_grace = false;

int slot(int sig) { return sig == SIGINT ? 0 : 1; }

[[noreturn]] void die(int sig)
{
    // Taken once the handler returns, as the signal is blocked while it runs.
    signal(sig, SIG_DFL);
    raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + sig);  // not reached: the default action ends the process
}

void on_signal(int sig, siginfo_t* info, void* context);

void install(int sig)
{
    struct sigaction ours {};
    ours.sa_sigaction = on_signal;
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    sigaction(sig, &ours, nullptr);
}

void on_signal(int sig, siginfo_t* info, void* context)
{
    if (info && info->si_code == SI_TIMER && info->si_value.sival_ptr == &grace) {
        if (!ended) die(SIGTERM);
        return;
    }
    if (ended || requested) die(sig);
    requested = 1;
    const struct sigaction& sdl = sdl_handler[slot(sig)];
    if (sdl.sa_flags & SA_SIGINFO)
        sdl.sa_sigaction(sig, info, context);
    else
        sdl.sa_handler(sig);
    // SDL's handler puts itself back in place.
    install(sig);
    if (sig == SIGTERM && has_grace) {
        itimerspec after{};
        after.it_value.tv_sec = grace_seconds;
        timer_settime(grace, 0, &after, nullptr);
    }
}

}  // namespace

void take_quit_signals()
{
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction& sdl = sdl_handler[slot(sig)];
        // Without a handler of SDL's the signal ends the program anyway, or it is ignored on purpose.
        if (sigaction(sig, nullptr, &sdl) != 0 || (!(sdl.sa_flags & SA_SIGINFO) &&
                                                   (sdl.sa_handler == SIG_DFL || sdl.sa_handler == SIG_IGN)))
            continue;
        taken[slot(sig)] = true;
        install(sig);
    }
    if (taken[1]) {
        sigevent fire{};
        fire.sigev_notify = SIGEV_SIGNAL;
        fire.sigev_signo = SIGTERM;
        fire.sigev_value.sival_ptr = &grace;
        has_grace = timer_create(CLOCK_MONOTONIC, &fire, &grace) == 0;
    }
}

void give_back_quit_signals()
{
    for (int sig : {SIGINT, SIGTERM})
        if (taken[slot(sig)]) sigaction(sig, &sdl_handler[slot(sig)], nullptr);
    taken[0] = taken[1] = false;
    if (has_grace) timer_delete(grace);
    has_grace = false;
}

void note_input_ended() { ended = 1; }

}  // namespace genv

#else

namespace genv {

void take_quit_signals() {}
void give_back_quit_signals() {}
void note_input_ended() {}

}  // namespace genv

#endif
