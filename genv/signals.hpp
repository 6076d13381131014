// SIGINT and SIGTERM, which SDL turns into a close request: a program that no
// longer reads its input would never see that request and could not be ended.
#ifndef GENV_SIGNALS_HPP
#define GENV_SIGNALS_HPP

namespace genv {

// Puts genv's handlers in front of SDL's, once SDL has started; where there are no such signals, nothing.
void take_quit_signals();
// Gives SDL its handlers back, before SDL shuts down.
void give_back_quit_signals();
// Notes that the program has read the end of its input: from then on the signals end it at once.
void note_input_ended();

}  // namespace genv

#endif
