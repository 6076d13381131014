// The mixer under genv::sound, and its seams with scripted runs.
#ifndef GENV_AUDIO_HPP
#define GENV_AUDIO_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace genv {

// The one format genv mixes in: 44,100 frames a second of a 16-bit left and right sample.
constexpr int audio_rate = 44100;
// The plays that can sound at once.
constexpr int audio_voices = 32;

// Reads a WAV or Ogg Vorbis file into out as 44,100 Hz stereo (sound_load.cpp); false for anything else.
bool decode_sound(const std::string& file, std::vector<std::int16_t>& out);

struct regular_file;

// Opens the file GENV_AUDIO names for a scripted run, before main; one that cannot be written ends
// the process with status 2 and one line on standard error, and so does a write that fails later.
// Outside a scripted run GENV_AUDIO is left alone, said once on standard error.
void start_audio_file(const regular_file* script);
// Moves a scripted run's sound on to the virtual clock's ms: mixed into the file, if there is one.
void audio_to(long long ms);
// Mixes the next frames of all that plays into out (2 samples a frame), as the device's callback does.
void audio_mix(std::int16_t* out, int frames);

}  // namespace genv

#endif
