// Sounds: files read and converted to the mixer's 44,100 Hz 16-bit stereo, bad
// files refused; and, in programs of their own, the mixed output to the sample:
// through GENV_AUDIO in scripted runs (tests/genv/sound/sound_probe.cpp plays
// what a list of commands says, one command a key of the script), and through
// SDL's disk audio driver in a run on the real clock.
#include "audio.hpp"
#include "scratch.hpp"

#include <genv/graphics.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include <sys/wait.h>
#endif

#ifndef SOUND_PROBE  // the cross builds start no programs, and run from the sources' folder
#define SOUND_PROBE ""
#define SOUND_FILES "tests/genv/sound"
#endif

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spill(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

std::string le(unsigned long v, int bytes)
{
    std::string s;
    for (int k = 0; k < bytes; ++k) s += char((v >> (8 * k)) & 0xFF);
    return s;
}

std::string chunk(const std::string& id, const std::string& body) { return id + le(body.size(), 4) + body; }

std::string fmt_chunk(unsigned tag, unsigned channels, unsigned long rate, unsigned bits, unsigned align)
{
    return chunk("fmt ", le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2));
}

std::string riff(const std::string& chunks) { return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks; }

// A PCM WAV file of the samples given (8-bit ones as stored: 0 to 255).
std::string wav(unsigned channels, unsigned bits, unsigned long rate, const std::vector<int>& samples)
{
    std::string data;
    for (int s : samples) data += bits == 8 ? le(unsigned(s), 1) : le(unsigned(s) & 0xFFFF, 2);
    return riff(fmt_chunk(1, channels, rate, bits, channels * bits / 8) + chunk("data", data));
}

TEST(SoundFile, IsConvertedToStereoAt44100)
{
    const struct {
        const char* name;
        std::string file;
        std::vector<int> want;  // left, right, ...
    } cases[] = {
        {"16-bit stereo at 44,100 Hz stays as it is", wav(2, 16, 44100, {1, -2, 32767, -32768, 5, 6}),
         {1, -2, 32767, -32768, 5, 6}},
        {"8-bit samples: 128 is silence", wav(1, 8, 44100, {0, 128, 255, 1}),
         {-32768, -32768, 0, 0, 32512, 32512, -32512, -32512}},
        {"mono goes to both sides", wav(1, 16, 44100, {-7, 300}), {-7, -7, 300, 300}},
        {"22,050 Hz: each frame twice as long, the ones between on the line", wav(1, 16, 22050, {0, 1000, -1000}),
         {0, 0, 500, 500, 1000, 1000, 0, 0, -1000, -1000, -1000, -1000}},
        {"88,200 Hz: every other frame", wav(2, 16, 88200, {1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 5, 6}},
        {"11,025 Hz, between two falling samples", wav(1, 16, 11025, {0, -1001}),
         {0, 0, -250, -250, -500, -500, -750, -750, -1001, -1001, -1001, -1001, -1001, -1001, -1001, -1001}},
        {"the extensible form of PCM",
         riff(chunk("fmt ", le(0xFFFE, 2) + le(1, 2) + le(44100, 4) + le(88200, 4) + le(2, 2) + le(16, 2) + le(22, 2) +
                              le(16, 2) + le(4, 4) + le(1, 2) + std::string(14, '\x11')) +
              chunk("data", le(42, 2))),
         {42, 42}},
        {"other chunks before and between, an odd one padded",
         riff(chunk("LIST", "abc") + std::string(1, '\0') + fmt_chunk(1, 1, 44100, 16, 2) + chunk("fact", "1234") +
              chunk("data", le(9, 2) + le(65535, 2))),
         {9, 9, -1, -1}},
        {"a frame cut short at the end is left out", riff(fmt_chunk(1, 2, 44100, 16, 4) + chunk("data", le(3, 2) + le(4, 2) + "x")),
         {3, 4}},
    };
    scratch_folder folder("genv_sound");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spill(folder / "in.wav", c.file);
        std::vector<std::int16_t> got;
        ASSERT_TRUE(genv::decode_sound((folder / "in.wav").string(), got));
        EXPECT_EQ(std::vector<int>(got.begin(), got.end()), c.want);
        genv::sound s;
        EXPECT_TRUE(s.load((folder / "in.wav").string()));
        EXPECT_TRUE(s.loaded());
    }
}

TEST(SoundFile, OggVorbisDecodesToTheToneItHolds)
{
    // tone.ogg: 2,205 frames of a 440 Hz sine of amplitude 12,000 at 22,050 Hz, mono.
    std::vector<std::int16_t> got;
    ASSERT_TRUE(genv::decode_sound(std::string(SOUND_FILES) + "/tone.ogg", got));
    ASSERT_EQ(got.size(), 4410u * 2);
    double error = 0, energy = 0;
    for (std::size_t i = 0; i < 4410; ++i) {
        const double want = 12000 * std::sin(2 * 3.14159265358979 * 440 * double(i) / 44100);
        EXPECT_EQ(got[2 * i], got[2 * i + 1]) << "frame " << i;
        error += (got[2 * i] - want) * (got[2 * i] - want);
        energy += want * want;
    }
    // Vorbis is lossy: the tone comes back within a few per cent of its power.
    EXPECT_LT(error / energy, 0.01);
    // And it comes back the same on every platform, to the last bit: the samples as the desktop decodes
    // them (FNV-1a of their bytes), which the web's and Windows' runs of this test hold to.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::int16_t v : got)
        for (int b = 0; b < 2; ++b) hash = (hash ^ ((std::uint16_t(v) >> (8 * b)) & 0xFF)) * 0x100000001b3u;
    EXPECT_EQ(hash, 3177140747397658505u);
}

TEST(SoundFile, BadFilesLeaveTheSoundEmptyAndSilent)
{
    const std::string ogg = slurp(std::string(SOUND_FILES) + "/tone.ogg");
    ASSERT_GT(ogg.size(), 1000u);
    std::string damaged = ogg;
    damaged[damaged.size() / 2] ^= 0x55;
    const std::string good_fmt = fmt_chunk(1, 1, 44100, 16, 2);
    const struct {
        const char* name;
        std::string bytes;  // the file; "" for none at all
    } cases[] = {
        {"no file", ""},
        {"an empty file", std::string("\0", 0) + " "},
        {"text", "just some words, no sound at all\n"},
        {"a RIFF header alone", "RIFF" + le(4, 4) + "WAVE"},
        {"no data chunk", riff(good_fmt)},
        {"data before the format", riff(chunk("data", le(1, 2)) + good_fmt)},
        {"data cut short", riff(good_fmt + "data" + le(400, 4) + std::string(100, '\1'))},
        // 120 bytes claimed, 100 after the chunk's header, 144 in the whole file.
        {"data claiming more than remains, less than the whole file",
         riff(good_fmt + "data" + le(120, 4) + std::string(100, '\1'))},
        {"data declaring 2 GB", riff(good_fmt + "data" + le(0x80000000UL, 4) + std::string(64, '\1'))},
        {"data declaring 4 GB", riff(good_fmt + "data" + le(0xFFFFFFFFUL, 4) + std::string(64, '\1'))},
        {"a format cut short", riff(chunk("fmt ", le(1, 2) + le(1, 2) + le(44100, 4)) + chunk("data", le(1, 2)))},
        {"24 bits", riff(fmt_chunk(1, 1, 44100, 24, 3) + chunk("data", std::string(30, '\1')))},
        {"three channels", riff(fmt_chunk(1, 3, 44100, 16, 6) + chunk("data", std::string(30, '\1')))},
        {"floating point samples", riff(fmt_chunk(3, 1, 44100, 32, 4) + chunk("data", std::string(32, '\1')))},
        {"a frame size that does not match", riff(fmt_chunk(1, 2, 44100, 16, 2) + chunk("data", std::string(32, '\1')))},
        {"a rate of 0", riff(fmt_chunk(1, 1, 0, 16, 2) + chunk("data", std::string(32, '\1')))},
        {"no samples", riff(good_fmt + chunk("data", ""))},
        {"more than 10 minutes once converted: 700 frames at 1 Hz", wav(1, 8, 1, std::vector<int>(700, 128))},
        {"Ogg cut short", ogg.substr(0, ogg.size() / 2)},
        {"Ogg with its last page cut short", ogg.substr(0, ogg.size() - 1)},
        {"Ogg damaged in the middle", damaged},
        {"Ogg pages with bytes after them", ogg + "junk"},
        {"an Ogg page header alone", ogg.substr(0, 27)},
    };
    scratch_folder folder("genv_sound");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / "bad";
        fs::remove(file);
        if (!c.bytes.empty()) spill(file, c.bytes);
        std::vector<std::int16_t> got;
        EXPECT_FALSE(genv::decode_sound(file.string(), got));
        genv::sound s;
        EXPECT_FALSE(s.load(file.string()));
        EXPECT_FALSE(s.loaded());
        s.play();
        EXPECT_FALSE(s.playing());
    }
    // A folder is no sound file, and a failed load empties a sound that held one.
    genv::sound s;
    spill(folder / "good.wav", wav(1, 16, 44100, {1, 2, 3}));
    ASSERT_TRUE(s.load((folder / "good.wav").string()));
    EXPECT_FALSE(s.load(folder.path().string()));
    EXPECT_FALSE(s.loaded());
}

// What the code between two calls writes to standard error (file descriptor 2).
class stderr_capture {
public:
    explicit stderr_capture(const fs::path& file) : file(file)
    {
        std::fflush(stderr);
        saved = dup(2);
        std::FILE* f = std::fopen(file.string().c_str(), "wb");
        dup2(fileno(f), 2);
        std::fclose(f);
    }
    std::string end()
    {
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        return slurp(file);
    }

private:
    fs::path file;
    int saved;
};

TEST(SoundDevice, PlaysToItsEndOrRunsSilentSayingSoOnce)
{
    // 0.1 s of a quiet square wave, 11,025 Hz mono.
    std::vector<int> samples;
    for (int i = 0; i < 1102; ++i) samples.push_back(i % 50 < 25 ? 2000 : -2000);
    scratch_folder folder("genv_sound");
    spill(folder / "square.wav", wav(1, 16, 11025, samples));
    genv::sound s, other;
    ASSERT_TRUE(s.load((folder / "square.wav").string()));
    ASSERT_TRUE(other.load((folder / "square.wav").string()));
    stderr_capture capture(folder / "err.txt");
    s.play();
    const bool started = s.playing();
    other.play();
    const std::string said = capture.end();
    if (!said.empty()) {
        // No device here: the program goes on silent, said once for all its plays.
        EXPECT_FALSE(started);
        EXPECT_EQ(said.find("genv: no audio device"), 0u) << said;
        EXPECT_EQ(said.find("genv:", 1), std::string::npos) << said;
        return;
    }
    EXPECT_TRUE(started);
    // The device takes the sound and both plays end by themselves.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((s.playing() || other.playing()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(s.playing());
    EXPECT_FALSE(other.playing());
}

// Programs of their own: only the desktop starts them.
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)

// The test sounds of the mixing cases, each already at the mixer's rate.
// A: 300 stereo frames rising on the left and falling on the right.
std::vector<int> sound_a()
{
    std::vector<int> s;
    for (int i = 0; i < 300; ++i) {
        s.push_back(i * 97 - 14000);
        s.push_back(9000 - i * 61);
    }
    return s;
}
// B: 200 mono frames of 8 bits, a saw tooth.
std::vector<int> sound_b()
{
    std::vector<int> s;
    for (int i = 0; i < 200; ++i) s.push_back((i * 7) % 256);
    return s;
}
// C: 100 loud stereo frames, to overflow when two meet.
std::vector<int> sound_c()
{
    std::vector<int> s;
    for (int i = 0; i < 100; ++i) {
        s.push_back(30000);
        s.push_back(-30000 + i);
    }
    return s;
}

// What each test sound is as the mixer holds it: stereo, 16 bits.
std::vector<int> as_mixed(const std::vector<int>& s, unsigned channels, unsigned bits)
{
    std::vector<int> out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const int v = bits == 8 ? (s[i] - 128) * 256 : s[i];
        out.push_back(v);
        if (channels == 1) out.push_back(v);
    }
    return out;
}

std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct outcome {
    int status;
    std::string out, err;
};

// One play in a case: the sound (0 A, 1 B, 2 C), its first frame, and where it is stopped or changed.
struct play {
    int sound;
    long long start;
    bool loop = false;
    long long stop = -1;     // the first frame it no longer sounds in, -1 for none
    int volume = 100;
    long long change = -1;   // from this frame on, volume_after
    int volume_after = 100;
};

// The sound the plays make, mixed as plainly as can be: each sample scaled on its own, the sum held to 16 bits.
std::vector<std::int16_t> expected(const std::vector<play>& plays, long long frames)
{
    const std::vector<int> sounds[] = {as_mixed(sound_a(), 2, 16), as_mixed(sound_b(), 1, 8), as_mixed(sound_c(), 2, 16)};
    std::vector<long long> sum(std::size_t(frames) * 2, 0);
    for (const play& p : plays) {
        const std::vector<int>& s = sounds[p.sound];
        const long long length = (long long)s.size() / 2;
        for (long long f = p.start; f < frames; ++f) {
            const long long i = f - p.start;
            if ((!p.loop && i >= length) || (p.stop >= 0 && f >= p.stop)) break;
            const int volume = p.change >= 0 && f >= p.change ? p.volume_after : p.volume;
            const long long gain = volume * 65536 / 100;
            for (int c = 0; c < 2; ++c) {
                const long long v = s[std::size_t(i % length) * 2 + c] * gain;
                sum[std::size_t(f) * 2 + c] += v >= 0 ? v / 65536 : -((-v + 65535) / 65536);  // rounded down
            }
        }
    }
    std::vector<std::int16_t> out;
    for (long long v : sum) out.push_back(std::int16_t(std::clamp(v, -32768LL, 32767LL)));
    return out;
}

class SoundRun : public ::testing::Test {
protected:
    scratch_folder folder{"genv_sound_run"};

    void SetUp() override
    {
        spill(folder / "a.wav", wav(2, 16, 44100, sound_a()));
        spill(folder / "b.wav", wav(1, 8, 44100, sound_b()));
        spill(folder / "c.wav", wav(2, 16, 44100, sound_c()));
    }

    // Runs the probe in the folder with the commands, and the environment given before it.
    outcome run(const std::string& commands, const std::string& env, const std::string& before = "")
    {
        spill(folder / "commands.txt", commands);
        const std::string command = "cd " + quoted(folder.path().string()) + " && " + before + " env -u SDL_VIDEODRIVER -u DISPLAY " +
                                    env + " " + quoted(SOUND_PROBE) + " commands.txt a.wav b.wav c.wav >out.txt 2>err.txt";
        const int r = std::system(command.c_str());
        return {WIFEXITED(r) ? WEXITSTATUS(r) : 128 + WTERMSIG(r), slurp(folder / "out.txt"), slurp(folder / "err.txt")};
    }

    outcome scripted(const std::string& script, const std::string& commands, const std::string& before = "")
    {
        spill(folder / "test.script", script);
        return run(commands, "GENV_SCRIPT=test.script GENV_AUDIO=out.wav", before);
    }
};

// The samples of a 44,100 Hz 16-bit stereo WAV file as genv writes it; its header checked.
std::vector<std::int16_t> samples_of(const std::string& file)
{
    std::vector<std::int16_t> s;
    EXPECT_GE(file.size(), 44u);
    if (file.size() < 44) return s;
    const std::string data = file.substr(44);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(file.substr(4, 4), le(36 + data.size(), 4));
    EXPECT_EQ(file.substr(8, 28), "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) + le(176400, 4) + le(4, 2) + le(16, 2));
    EXPECT_EQ(file.substr(36, 8), "data" + le(data.size(), 4));
    for (std::size_t k = 0; k + 1 < data.size(); k += 2)
        s.push_back(std::int16_t((unsigned char)data[k] | (unsigned char)data[k + 1] << 8));
    return s;
}

// Where two sample lists first differ, for a message that shows the place.
std::string first_difference(const std::vector<std::int16_t>& got, const std::vector<std::int16_t>& want)
{
    if (got.size() != want.size())
        return "frames: " + std::to_string(got.size() / 2) + ", expected " + std::to_string(want.size() / 2);
    for (std::size_t k = 0; k < got.size(); ++k)
        if (got[k] != want[k])
            return "frame " + std::to_string(k / 2) + (k % 2 ? " right" : " left") + ": " + std::to_string(got[k]) +
                   ", expected " + std::to_string(want[k]);
    return "";
}

TEST_F(SoundRun, ScriptedRunWritesTheMixExactlyOnTheVirtualClock)
{
    // A command is carried out at each "key a"; a play at T ms starts at frame floor(T * 44.1).
    const struct {
        const char* name;
        const char* script;
        const char* commands;
        std::vector<play> plays;
        long long frames;     // the run's length: its waits' total, in frames
        const char* printed;  // what the probe prints
    } cases[] = {
        {"nothing played: silence for the whole run", "wait 1000", "", {}, 44100, ""},
        {"a sound twice over itself and another over both",
         "key a\nwait 1\nkey a\nwait 2\nkey a\nwait 20", "play 0\nplay 0\nplay 1\n", {{0, 0}, {0, 44}, {1, 132}}, 1014, ""},
        {"frames start at the millisecond's 44.1 frames, rounded down",
         "wait 7\nkey a\nwait 3\nkey a\nwait 10", "play 1\nplay 0\n", {{1, 308}, {0, 441}}, 882, ""},
        {"a loop plays until stopped",
         "key a\nwait 3\nkey a\nwait 14\nkey a\nkey a\nwait 5", "loop 0\nplaying 0\nstop 0\nplaying 0\n",
         {{0, 0, true, 749}}, 970, "playing 0 yes\nplaying 0 no\n"},
        {"a sound ends by itself: no longer playing",
         "key a\nwait 6\nkey a\nwait 1\nkey a\nwait 3", "play 0\nplaying 0\nplaying 0\n", {{0, 0}}, 441,
         "playing 0 yes\nplaying 0 no\n"},
        {"destroyed while playing: a play sounds on to its end, a loop stops",
         "key a\nkey a\nwait 2\nkey a\nkey a\nwait 10", "play 0\nloop 1\ndestroy 0\ndestroy 1\n",
         {{0, 0}, {1, 0, true, 88}}, 529, ""},
        {"stop ends every play of the sound, and no other",
         "key a\nwait 1\nkey a\nkey a\nwait 1\nkey a\nwait 10", "play 0\nplay 0\nplay 1\nstop 0\n",
         {{0, 0, false, 88}, {0, 44, false, 88}, {1, 44}}, 529, ""},
        {"volume: before a play, and changed while it plays",
         "key a\nkey a\nkey a\nwait 3\nkey a\nwait 10", "volume 0 50\nplay 0\nplay 1\nvolume 0 25\n",
         {{0, 0, false, -1, 50, 132, 25}, {1, 0}}, 573, ""},
        {"volume held to 0..100", "key a\nkey a\nkey a\nkey a\nwait 10", "volume 0 -5\nvolume 1 250\nplay 0\nplay 1\n",
         {{0, 0, false, -1, 0}, {1, 0}}, 441, ""},
        {"loud sounds together are held to 16 bits", "key a\nkey a\nwait 5", "play 2\nplay 2\n", {{2, 0}, {2, 0}}, 220, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder / "out.wav");
        const outcome o = scripted(c.script, c.commands);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, c.printed);
        EXPECT_EQ(first_difference(samples_of(slurp(folder / "out.wav")), expected(c.plays, c.frames)), "");
    }
}

TEST_F(SoundRun, ScriptedRunWritesTheSameBytesEachTime)
{
    const char* script = "key a\nwait 1\nkey a\nkey a\nwait 30";
    const char* commands = "loop 1\nplay 0\nplay 2\n";
    ASSERT_EQ(scripted(script, commands).status, 0);
    const std::string first = slurp(folder / "out.wav");
    ASSERT_EQ(scripted(script, commands).status, 0);
    EXPECT_EQ(slurp(folder / "out.wav"), first);
    EXPECT_EQ(first.size(), 44u + 1367 * 4);
}

TEST_F(SoundRun, SoundFileThatCannotBeWrittenEndsTheRun)
{
    spill(folder / "test.script", "key a\nwait 1000");
    outcome o = run("play 0\n", "GENV_SCRIPT=test.script GENV_AUDIO=no/such/folder.wav");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("no/such/folder.wav: cannot write the sound"), std::string::npos) << o.err;
    o = run("play 0\n", "GENV_SCRIPT=test.script GENV_AUDIO=test.script");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("is the script itself"), std::string::npos) << o.err;
    EXPECT_EQ(slurp(folder / "test.script"), "key a\nwait 1000");
    // A write that fails once the run is under way: the file may grow to 16 KiB only.
    o = scripted("key a\nwait 1000", "play 0\n", "trap '' XFSZ; ulimit -f 32;");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("out.wav: cannot write the sound"), std::string::npos) << o.err;
}

TEST_F(SoundRun, DeviceGetsTheMixersSamples)
{
    // SDL's disk driver writes what the callback gives it to a file, as the device would get it.
    // The play starts before the device is started, at the start of a buffer.
    const outcome o = run("volume 0 50\nplay 0\n",
                          "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw SDL_DISKAUDIODELAY=1");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("genv:"), std::string::npos) << o.err;
    const std::string raw = slurp(folder / "out.raw");
    ASSERT_GE(raw.size(), 300u * 4) << "the device got less than the sound";
    std::vector<std::int16_t> got;
    for (std::size_t k = 0; k + 1 < raw.size(); k += 2) {
        const unsigned lo = (unsigned char)raw[k], hi = (unsigned char)raw[k + 1];
        got.push_back(std::int16_t(lo | hi << 8));
    }
    // The device may have taken silent buffers of 1,024 frames before it was started.
    std::size_t silent = 0;
    while (silent < got.size() && got[silent] == 0) ++silent;
    silent -= silent % (1024 * 2);
    got.erase(got.begin(), got.begin() + std::ptrdiff_t(silent));
    EXPECT_EQ(first_difference(got, expected({{0, 0, false, -1, 50}}, (long long)got.size() / 2)), "");
}

TEST_F(SoundRun, AudioFileOutsideAScriptIsLeftAloneAndSaidSo)
{
    const outcome o = run("play 1\n", "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy GENV_AUDIO=out.wav");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("GENV_AUDIO is written by scripted runs only"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(folder / "out.wav"));
}

TEST_F(SoundRun, WithoutADeviceTheProgramRunsSilentSayingSoOnce)
{
    const outcome o = run("play 0\nplay 1\nplaying 0\n", "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=no_such_driver");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "playing 0 no\n");
    const auto said = o.err.find("genv: no audio device");
    EXPECT_NE(said, std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("genv: no audio device", said + 1), std::string::npos) << o.err;
}

#endif

}  // namespace
