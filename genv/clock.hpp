// The one clock of input: the time of a tick (ev.time) and gin.time() both read it.
#ifndef GENV_CLOCK_HPP
#define GENV_CLOCK_HPP

namespace genv {

// Milliseconds since SDL started, or in a scripted run the script's virtual clock;
// also called on SDL's timer thread.
int now_ms();

}  // namespace genv

#endif
