// Scripted and recorded runs: the seams between them and the window and input.
// GENV_SCRIPT=file plays a script in place of the user, on a virtual clock;
// GENV_RECORD=file writes the script of what the user does.
#ifndef GENV_SCRIPT_HPP
#define GENV_SCRIPT_HPP

#include <SDL/SDL.h>

namespace genv {

struct regular_file;

// Reads GENV_SCRIPT and GENV_RECORD before SDL starts: a script that cannot be
// read, is no regular file or has a line genv does not understand, or a
// recording that cannot be written, ends the process with status 2 and one line
// on standard error. A scripted run without SDL_VIDEODRIVER gets SDL's dummy driver.
void start_script_and_record();

// Whether this run plays a script; fixed before main starts.
bool scripted();
// The virtual clock of a scripted run, in milliseconds from 0.
int script_clock();
// Plays the script on until SDL's queue holds an event for the reader: the next
// line's events, the next timer tick of a wait, or at the end a close request.
void play_script();
// Starts the virtual timer (every ms milliseconds of the virtual clock), or stops it for ms <= 0.
void script_timer(int ms);
// Notes the window's picture as refresh has just shown it, for the shots to come.
void script_shown(SDL_Surface* screen);
// Hands one timer tick, stamped with the clock, to SDL's queue; false when the queue is full.
bool push_tick();

// Opens the recording that GENV_RECORD names; one that cannot be written, is no regular file or is
// the script (by any name) ends the process with status 2, and so does a write that fails later.
void start_recording(const regular_file* script);
// Whether this run is being recorded.
bool recording();
// Writes what an SDL event read by the program does to the recording.
void record_event(const SDL_Event& e);
// Notes a timer started (ms > 0) or stopped, so that the recording's waits give its ticks.
void record_timer(int ms);

// The special keys and key-like characters by the names a script uses: the code of
// a name in any case, 0 for none; the name of a code, null for none.
int key_by_name(const char* name);
const char* key_name(int code);

}  // namespace genv

#endif
