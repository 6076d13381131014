// The start of a run.
#ifndef INDITAS_HPP
#define INDITAS_HPP

// Seeds the random generator from the clock, opens the window, creates the
// lambs and then the wolves, shows them and starts the timer.
void inditas();

#endif
