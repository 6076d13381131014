// Scripted runs: programs started with GENV_SCRIPT, each in a process of its own
// (the script is read before main), without SDL_VIDEODRIVER or a display, so
// that genv has to pick SDL's dummy driver itself. The probe prints every record
// it reads (tests/genv/script/script_probe.cpp).
#include "scratch.hpp"
#include "sdl_flavour.hpp"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#ifdef _WIN32
// Windows' runs start no programs here (tests/windows/desktop_only.txt): std::system gives the exit code itself.
#define WIFEXITED(r) true
#define WEXITSTATUS(r) (r)
#define WTERMSIG(r) 0
#else
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif
#include <vector>

#ifndef SCRIPT_PROBE  // the web build has no programs to start
#define SCRIPT_PROBE ""
#define EXAMPLE_TEXT ""
#define EXAMPLE_INPUT ""
#define EXAMPLE_SPRITE ""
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

// Runs program in folder with the script, and the extra environment settings given.
outcome run_in(const fs::path& folder, const std::string& script, const std::string& program,
               const std::string& args = "", const std::string& env = "")
{
    {
        std::ofstream(folder / "test.script", std::ios::binary) << script;
    }
    const std::string command = "cd " + quoted(folder.string()) +
                                " && env -u SDL_VIDEODRIVER -u DISPLAY GENV_SCRIPT=test.script " + env + " " +
                                quoted(program) + " " + args + " >out.txt 2>err.txt";
    const int r = std::system(command.c_str());
    return {WIFEXITED(r) ? WEXITSTATUS(r) : 128 + WTERMSIG(r), slurp(folder / "out.txt"), slurp(folder / "err.txt")};
}

// The probe's records: its output without the first line, which names the SDL it ran on.
std::string records(const outcome& o)
{
    std::istringstream in(o.out);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first.rfind("main ", 0), 0u) << o.out << o.err;
    if (const char* want = std::getenv("GENV_EXPECT_SDL"); want && *want) {
        const int patch = std::atoi(first.c_str() + 5);
        EXPECT_EQ(patch < 50 ? "classic" : "compat", std::string(want)) << "the probe ran on SDL 1.2." << patch;
    }
    return o.out.substr(std::min(o.out.size(), first.size() + 1));
}

class ScriptedRun : public ::testing::Test {
public:
    const fs::path& where() const { return folder.path(); }

protected:
    scratch_folder folder{"genv_script"};

    outcome probe(const std::string& script, const std::string& args = "", const std::string& env = "")
    {
        return run_in(folder.path(), script, SCRIPT_PROBE, args, env);
    }
};

struct events_case {
    const char* name;
    const char* script;
    const char* records;  // what the probe prints, "end" left out
};

TEST_F(ScriptedRun, EventsReachTheProgramAsRealOnesDo)
{
    const events_case cases[] = {
        {"a letter", "key a", "key 97\n"},
        {"a capital", "key A", "key 65\n"},
        {"characters of Windows-1250 and beyond", "type ő€äãЖ", "key 245\nkey 128\nkey 228\nkey 227\nkey 1046\n"},
        {"text with a space and #", "type a b#", "key 97\nkey 32\nkey 98\nkey 35\n"},
        {"text, then a comment", "type ab  # c", "key 97\nkey 98\n"},
        {"the key #, then a comment", "key # # a comment", "key 35\n"},
        {"special keys by name in any case", "key Up\nkey DOWN\nkey f12\nkey Delete\nkey pagedown",
         "key 65536\nkey -65536\nkey 65537\nkey -65537\nkey 131084\nkey -131084\nkey 65541\nkey -65541\n"
         "key 65545\nkey -65545\n"},
        {"named character keys: releases give no record", "key Enter\nkey backspace\nkey TAB\nkey escape\nkey space",
         "key 13\nkey 8\nkey 9\nkey 27\nkey 32\n"},
        {"held keys", "down lshift\ndown a\nup a\nup LShift", "key 65547\nkey 97\nkey -65547\n"},
        {"a move", "move 10 20", "mouse 10 20 0\n"},
        {"a click", "click left 10 20", "mouse 10 20 1\nmouse 10 20 -1\n"},
        {"press and release, any case", "press WheelUp 7 8\nrelease wheelup 7 8\nclick RIGHT 0 1",
         "mouse 7 8 4\nmouse 7 8 -4\nmouse 0 1 3\nmouse 0 1 -3\n"},
        // As positions SDL reports outside the window are, positions past its edge are held to it:
        // each a number, not a remainder of SDL's 16 bits, which would put 32768 to 65535 at 0.
        {"past the window's edge", "move 500 65535", "mouse 199 99 0\n"},
        {"past 16 bits", "move 32768 10\nclick left 50000 60000\nmove 65536 2147483647",
         "mouse 199 10 0\nmouse 199 99 1\nmouse 199 99 -1\nmouse 199 99 0\n"},
        {"a byte-order mark before the first line", "\xEF\xBB\xBFwait 10\nkey a", "key 97\n"},
        {"a byte-order mark before a comment", "\xEF\xBB\xBF# a script\r\nkey a\r\n", "key 97\n"},
        {"comments and blank lines", "# a script\n\n   \t\n  key a   # a\r\nmove 1 2 # there\n", "key 97\nmouse 1 2 0\n"},
        {"close ends input before the script does", "key a\nclose\n# only comments after it\n", "key 97\n"},
        {"an empty script closes at once", "", ""},
    };
    for (const events_case& c : cases) {
        SCOPED_TRACE(c.name);
        outcome o = probe(c.script);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(records(o), std::string(c.records) + "end\n");
        EXPECT_EQ(o.err, "");
    }
}

// Held keys and buttons as of the records read: a letter's release, which gives no
// record, lets go of it all the same.
TEST_F(ScriptedRun, HeldKeysAndButtonsAreThoseOfTheEventsRead)
{
    outcome o = probe("down a\ndown lshift\nup a\nmove 1 1\npress left 1 1\nup lshift\nrelease left 1 1\nkey A",
                      "--held");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(records(o), "key 97\nheld 1 0 0\nkey 65547\nheld 1 1 0\nmouse 1 1 0\nheld 0 1 0\n"
                          "mouse 1 1 1\nheld 0 1 1\nkey -65547\nheld 0 0 1\nmouse 1 1 -1\nheld 0 0 0\n"
                          "key 65\nheld 1 0 0\nend\n");
}

// A modifier let go no longer holds: the keys after it type their characters.
TEST_F(ScriptedRun, ModifierLetGoHoldsNoMore)
{
    for (const char* ctrl : {"LCtrl", "RCtrl"}) {
        SCOPED_TRACE(ctrl);
        const std::string c = ctrl;
        outcome o = probe("down " + c + "\nkey a\nup " + c + "\ntype b", "--typed");
        EXPECT_EQ(o.status, 0) << o.err;
        const std::string code = c == "LCtrl" ? "65548" : "65549";
        // Ctrl+A is a shortcut, which types nothing; b after the release is typed.
        EXPECT_EQ(records(o), "key " + code + "\nkey 97\nkey -" + code + "\nkey 98\ntyped b\nend\n");
    }
}

struct clock_case {
    const char* name;
    const char* args;
    const char* script;
    const char* records;
};

TEST_F(ScriptedRun, TicksComeAtTheirTimeOnTheVirtualClock)
{
    const clock_case cases[] = {
        {"every tick due by the wait's end", "--timer 40", "wait 100", "timer 40\ntimer 80\n"},
        {"a tick due at the end of the wait comes", "--timer 40", "wait 40\nwait 40", "timer 40\ntimer 80\n"},
        {"keys come between the waits", "--timer 40", "wait 39\nkey a\nwait 1\nkey b",
         "key 97\ntimer 40\nkey 98\n"},
        {"no wait, no tick", "--timer 1", "key a\nmove 1 1", "key 97\nmouse 1 1 0\n"},
        {"the clock goes on without a timer", "", "wait 1000\nkey a", "key 97\n"},
        {"gin.time() reads it too", "--timer 40 --time", "wait 90\nkey a\nwait 5\nkey b",
         "timer 40\ntime 40\ntimer 80\ntime 80\nkey 97\ntime 90\nkey 98\ntime 95\n"},
        {"a timer started again counts from then", "--timer 40 --retime 2 100", "wait 300",
         "timer 40\ntimer 80\ntimer 180\ntimer 280\n"},
        {"a timer stopped gives no more", "--timer 40 --retime 1 0", "wait 1000", "timer 40\n"},
        {"a slow program still gets every tick at its time", "--timer 10 --slow 30", "wait 50",
         "timer 10\ntimer 20\ntimer 30\ntimer 40\ntimer 50\n"},
    };
    for (const clock_case& c : cases) {
        SCOPED_TRACE(c.name);
        outcome o = probe(c.script, c.args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(records(o), std::string(c.records) + "end\n");
    }
}

// An hour of a one-second timer: a run that waited in real time would not end for an hour.
TEST_F(ScriptedRun, TakesAFractionOfTheVirtualTime)
{
    const auto start = std::chrono::steady_clock::now();
    outcome o = probe("wait 3600000", "--timer 1000");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(o.status, 0) << o.err;
    std::string expected;
    for (int t = 1000; t <= 3600000; t += 1000) expected += "timer " + std::to_string(t) + "\n";
    EXPECT_EQ(records(o), expected + "end\n");
    EXPECT_LT(seconds, 360) << "an hour of virtual time took " << seconds << " s";
}

// The picture in a BMP file as rows of 0x00RRGGBB words.
std::vector<Uint32> pixels(const fs::path& file, int& w, int& h)
{
    std::vector<Uint32> out;
    SDL_Surface* loaded = SDL_LoadBMP(file.string().c_str());
    if (!loaded) return out;
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, loaded->w, loaded->h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    SDL_BlitSurface(loaded, nullptr, s, nullptr);
    w = s->w;
    h = s->h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.push_back(static_cast<Uint32*>(s->pixels)[y * s->pitch / 4 + x] & 0xFFFFFF);
    SDL_FreeSurface(s);
    SDL_FreeSurface(loaded);
    return out;
}

TEST_F(ScriptedRun, ShotIsTheFrameLastShownAndTheSameInEveryRun)
{
    const char* script = "move 50 60\nwait 35\nshot first.bmp\nkey a\nshot second.bmp   # after a key\nshot second.PNG\n";
    std::string before[2];
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        outcome o = probe(script, "--draw --timer 10");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        int w = 0, h = 0;
        std::vector<Uint32> p = pixels(folder / "first.bmp", w, h);
        ASSERT_EQ(w * h, 200 * 100) << "first.bmp";
        // After the third tick: black (no key yet), the tick bar at x 3, the mark at the mouse.
        EXPECT_EQ(p[0], 0u);
        EXPECT_EQ(p[95 * 200 + 3], 0xFFFFFFu);
        EXPECT_EQ(p[61 * 200 + 51], 0xFFFFFFu);
        for (Uint32 v : p) ASSERT_NE(v, 0xFF0000u) << "drawn after the last refresh";
        p = pixels(folder / "second.bmp", w, h);
        ASSERT_EQ(w * h, 200 * 100) << "second.bmp";
        EXPECT_EQ(p[0], 0x057B15u) << "the colour of key 97";
        EXPECT_EQ(slurp(folder / "second.PNG").substr(0, 4), "\x89PNG") << "a shot is saved by its name";
        for (const char* shot : {"first.bmp", "second.bmp"}) {
            std::string bytes = slurp(folder / shot);
            if (run == 0) before[shot[0] == 's'] = bytes;
            EXPECT_TRUE(bytes == before[shot[0] == 's']) << shot << " differs between two runs";
            fs::remove(folder / shot);
        }
    }
}

// A program that draws nothing: its window is black, never shown or shown as it is,
// without the pointer that classic SDL would draw into it.
TEST_F(ScriptedRun, ShotOfAWindowWithNothingDrawnIsBlack)
{
    for (const char* args : {"", "--refresh", "--refresh --show-mouse"}) {
        SCOPED_TRACE(args);
        outcome o = probe("key a\nshot shot.bmp", args);
        EXPECT_EQ(o.status, 0) << o.err;
        int w = 0, h = 0;
        std::vector<Uint32> p = pixels(folder / "shot.bmp", w, h);
        EXPECT_EQ(w, 200);
        EXPECT_EQ(h, 100);
        EXPECT_EQ(p, std::vector<Uint32>(200 * 100, 0u));
    }
}

TEST_F(ScriptedRun, ShotThatCannotBeTakenSaysSoAndTheRunGoesOn)
{
    outcome o = probe("shot shot.bmp\nkey a", "--no-window");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(records(o), "key 97\nend\n");
    EXPECT_EQ(o.err, "test.script:1: shot shot.bmp: no window is open\n");
    EXPECT_FALSE(fs::exists(folder / "shot.bmp"));

    o = probe("shot no/such/folder/shot.bmp\nkey a", "--draw");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(records(o), "key 97\nend\n");
    EXPECT_EQ(o.err, "test.script:1: shot no/such/folder/shot.bmp could not be written\n");
}

struct bad_case {
    std::string script;
    int line;
    const char* what;
};

TEST_F(ScriptedRun, LineItDoesNotUnderstandStopsTheRunBeforeMain)
{
    const bad_case cases[] = {
        {"Jump 3", 1, "unknown command \"Jump\""},
        {"KEY a\nkéy a", 2, "unknown command \"kéy\""},
        {"key a\n\n# fine\nkey", 4, "key takes one key"},
        {"key a b", 1, "key takes one key"},
        {"key nosuchkey", 1, "unknown key \"nosuchkey\""},
        {"key ab", 1, "unknown key \"ab\""},
        {"key F16", 1, "unknown key \"F16\""},
        {"key F0", 1, "unknown key \"F0\""},
        {"down \x01", 1, "a control character is no key: use its name (Enter, Tab, Backspace, Escape)"},
        {"type a\tb", 1, "a control character is no key: use its name (Enter, Tab, Backspace, Escape)"},
        {"key \xF0\x9F\x98\x80", 1, "a character past U+FFFF cannot be typed (SDL 1.2 keys carry 16 bits)"},
        {"key \xC3", 1, "the line is not UTF-8"},
        {std::string("key a\nkey \0", 11), 2, "a NUL byte in the line"},
        {"type", 1, "type needs a text"},
        {"type # only a comment", 1, "type needs a text"},
        {"shot", 1, "shot needs a file name"},
        {"wait", 1, "wait takes milliseconds, 0 to 2147483647"},
        {"wait -5", 1, "wait takes milliseconds, 0 to 2147483647"},
        {"wait 1.5", 1, "wait takes milliseconds, 0 to 2147483647"},
        {"wait 2147483648", 1, "wait takes milliseconds, 0 to 2147483647"},
        {"wait 2147483647\nwait 1", 2, "the waits add up to more than 2147483647 ms"},
        {"move 1", 1, "move takes X Y"},
        {"move 1 2147483648", 1, "move: a position is 0 to 2147483647"},
        {"click left -1 0", 1, "click: a position is 0 to 2147483647"},
        {"key a\n\xEF\xBB\xBFkey b", 2, "unknown command \"\xEF\xBB\xBFkey\""},
        {"click nose 1 2", 1, "unknown button \"nose\" (left, middle, right, wheelup, wheeldown)"},
        {"press left 1", 1, "press takes BUTTON X Y"},
        {"close now", 1, "close takes nothing"},
        {"close\nkey a", 2, "nothing can follow close: the program's input has ended there"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.script);
        outcome o = probe(c.script);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "") << "main ran";
        EXPECT_EQ(o.err, "test.script:" + std::to_string(c.line) + ": " + c.what + "\n");
    }
}

TEST_F(ScriptedRun, ScriptThatCannotBeReadStopsTheRunBeforeMain)
{
    // A runaway file is not read into memory to its end.
    std::ofstream(folder / "long.script", std::ios::binary) << std::string(70000, 'a');
    outcome o = probe("", "", "GENV_SCRIPT=long.script");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "long.script:1: a line longer than 65536 bytes\n");
    for (const char* name : {"missing.script", "."}) {
        SCOPED_TRACE(name);
        outcome o = probe("", "", std::string("GENV_SCRIPT=") + name);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind(std::string(name) + ": ", 0), 0u) << o.err;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    }
}

// A recording of a scripted run, replayed, gives the same records; the waits it
// writes bring each tick in before or after the same keys.
TEST_F(ScriptedRun, RecordingReplaysToTheSameEvents)
{
    const char* script = "wait 30\ntype ő!\ndown lctrl\nkey s\nup lctrl\nwait 55\nclick middle 5 6\nmove 7 8\n"
                         "press wheeldown 7 8\nwait 10\nrelease wheeldown 7 8\nkey F3\nwait 100\nclose\n";
    outcome first = probe(script, "--timer 20 --retime 3 15", "GENV_RECORD=recorded.script");
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string recorded = slurp(folder / "recorded.script");
    outcome replay = probe(recorded, "--timer 20 --retime 3 15");
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(records(replay), records(first)) << "the recording:\n" << recorded;
    EXPECT_NE(records(first).find("key 245\n"), std::string::npos);
}

#ifndef _WIN32  // FIFOs, devices and links of POSIX
struct refused_case {
    std::string env;
    std::string err;
};

// A FIFO would hold the open until a writer or reader came, and a device or socket is no file
// to read a script from or keep a recording in: each is refused at once.
TEST_F(ScriptedRun, ScriptOrRecordingThatIsNoRegularFileIsRefusedAtOnce)
{
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    const std::string script = ": the script is not a regular file (a FIFO, a device or a folder)\n";
    const std::string recording = ": the recording must be a regular file (not a FIFO, a device or a folder)\n";
    const refused_case cases[] = {
        {"GENV_SCRIPT=fifo", "fifo" + script},
        {"GENV_SCRIPT=/dev/zero", "/dev/zero" + script},
        {"GENV_SCRIPT=.", "." + script},
        {"GENV_RECORD=fifo", "fifo" + recording},
        {"GENV_RECORD=/dev/full", "/dev/full" + recording},
        {"GENV_RECORD=.", "." + recording},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.env);
        const auto start = std::chrono::steady_clock::now();
        // A hang ends with timeout's status, 124.
        outcome o = probe("key a", "", c.env + " timeout 20");
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "") << "main ran";
        EXPECT_EQ(o.err, c.err);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    }
}

// A recording named for the script, by any of its names, would empty the script it is to play.
TEST_F(ScriptedRun, RecordingIntoTheScriptIsRefusedAndTheScriptKept)
{
    const std::string script = "key a\n";
    std::ofstream(folder / "test.script", std::ios::binary) << script;
    fs::create_hard_link(folder / "test.script", folder / "hard.script");
    fs::create_symlink("test.script", folder / "link.script");
    for (const std::string& name : std::vector<std::string>{"test.script", "./test.script", "hard.script", "link.script",
                                                            (folder / "test.script").string()}) {
        SCOPED_TRACE(name);
        outcome o = probe(script, "", "GENV_RECORD=" + quoted(name));
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "") << "main ran";
        EXPECT_EQ(o.err, name + ": the recording is the script itself: record into another file\n");
        EXPECT_EQ(slurp(folder / "test.script"), script);
    }
    // Another file of the same content is no clash.
    std::ofstream(folder / "copy.script", std::ios::binary) << script;
    outcome o = probe(script, "", "GENV_RECORD=copy.script");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(records(o), "key 97\nend\n");
}
#endif

// A scripted run recorded gives back its script: a key's press and release as down and up
// (a character past ASCII too), a wait only where the clock moved, the close at the end.
TEST_F(ScriptedRun, RecordingOfAScriptIsTheScript)
{
    const struct {
        const char* script;
        const char* recorded;  // after the first line
    } cases[] = {
        {"key a\nkey b\nmove 1 2\nclick left 3 4", "down a\nup a\ndown b\nup b\nmove 1 2\npress left 3 4\nrelease left 3 4\nclose\n"},
        {"type őéЖ\nwait 5\nkey Up\nwait 1\nclose", "down ő\nup ő\ndown é\nup é\ndown Ж\nup Ж\nwait 5\ndown Up\nup Up\nwait 1\nclose\n"},
        {"down ő\nwait 0\nwait 3\ndown LShift\nup ő\nup LShift", "down ő\nwait 3\ndown LShift\nup ő\nup LShift\nclose\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        outcome o = probe(c.script, "", "GENV_RECORD=recorded.script");
        EXPECT_EQ(o.status, 0) << o.err;
        const std::string recorded = slurp(folder / "recorded.script");
        EXPECT_EQ(recorded.substr(recorded.find('\n') + 1), c.recorded);
    }
}

// A recorded release of a key past ASCII lets it go on replay, as it did in the session.
TEST_F(ScriptedRun, ReplayedKeyPastAsciiIsLetGo)
{
    outcome first = probe("down ő\nwait 5\nup ő\nwait 5\nkey a", "--held-key 245", "GENV_RECORD=recorded.script");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(records(first), "key 245\nheld-key 245 1\nkey 97\nheld-key 245 0\nend\n");
    const std::string recorded = slurp(folder / "recorded.script");
    outcome replay = probe(recorded, "--held-key 245");
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(records(replay), records(first)) << "the recording:\n" << recorded;
}

// The recording names itself in its first line: a name in another encoding than UTF-8, or
// with a line break in it, must leave that line a comment that replays.
TEST_F(ScriptedRun, RecordingReplaysWhateverItsName)
{
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"felv\xE9tel.rec", "felv\xEF\xBF\xBDtel.rec"},  // Latin-1
        {"felvétel.rec", "felvétel.rec"},
        {"two\nkey x.rec", "two\xEF\xBF\xBDkey x.rec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcome first = probe("key a\nwait 10\nmove 3 4", "", "GENV_RECORD=" + quoted(c.name));
        ASSERT_EQ(first.status, 0) << first.err;
        const std::string recorded = slurp(folder / c.name);
        EXPECT_EQ(recorded.substr(0, recorded.find('\n')),
                  std::string("# A session recorded by genv: replay it with GENV_SCRIPT=") + c.shown);
        outcome replay = probe("", "", "GENV_SCRIPT=" + quoted(c.name));
        EXPECT_EQ(replay.status, 0) << replay.err;
        EXPECT_EQ(replay.err, "");
        EXPECT_EQ(records(replay), records(first)) << "the recording:\n" << recorded;
    }
}

#ifndef _WIN32
// Runs the probe with files held to limit bytes (SIGXFSZ ignored, so that a write past
// the limit fails as on a full disk instead of killing the program).
outcome probe_limited(ScriptedRun& run, long long limit, const std::string& script, const std::string& args,
                      const std::string& env)
{
    rlimit old{}, small{};
    getrlimit(RLIMIT_FSIZE, &old);
    small = old;
    small.rlim_cur = rlim_t(limit);
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    outcome o = run_in(run.where(), script, SCRIPT_PROBE, args, env);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    return o;
}

// A recording that can no longer be written ends the run with status 2 and one line, at the
// write that failed, or at the program's end for the wait written then; the file keeps its
// whole lines, which replay.
TEST_F(ScriptedRun, RecordingThatFailsLaterEndsTheRunWithStatus2)
{
    const struct {
        const char* name;
        const char* script;
        const char* args;
    } cases[] = {
        {"a line during the run", "key a\nwait 10\nmove 3 4\nwait 5\nclick left 1 2", ""},
        // The program returns from main after two ticks; the wait up to them is written at its exit.
        {"the last wait, at the end", "key a\nwait 100", "--timer 40 --exit-after 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcome whole = probe(c.script, c.args, "GENV_RECORD=recorded.script");
        ASSERT_EQ(whole.status, 0) << whole.err;
        const std::string full = slurp(folder / "recorded.script");
        ASSERT_GT(full.size(), 2u);
        const std::string kept = full.substr(0, full.rfind('\n', full.size() - 2) + 1);
        // Room for all but the last byte: the last line fails.
        outcome o = probe_limited(*this, (long long)full.size() - 1, c.script, c.args, "GENV_RECORD=recorded.script");
        EXPECT_EQ(o.status, 2) << o.out;
        EXPECT_EQ(o.err, "recorded.script: cannot write the recording: " + std::string(std::strerror(EFBIG)) + "\n");
        EXPECT_EQ(slurp(folder / "recorded.script"), kept);
        outcome replay = probe("", c.args, "GENV_SCRIPT=recorded.script");
        EXPECT_EQ(replay.status, 0) << replay.err;
    }
}
#endif

#ifndef _WIN32
extern "C" char** environ;

// SIGINT and SIGTERM, which SDL turns into a close request: a program that reads gets
// its close; one that no longer reads is ended by the signal, whether or not a script plays.
class QuitSignal : public ::testing::Test {
protected:
    scratch_folder folder{"genv_signal"};

    struct result {
        bool ended;     // false: still running long after the signals
        bool signalled;
        int code;       // the signal, or the exit status
        double seconds; // from the first signal to the end
        std::string out;
    };

    // Starts the probe (a script given, with it), waits until it has printed ready, sends
    // the signals 0.2 s apart and waits for it to end.
    result run(const std::string& script, const std::vector<std::string>& args, const std::string& ready,
               const std::vector<int>& signals)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("SDL_VIDEODRIVER=", 0) && v.rfind("DISPLAY=", 0) && v.rfind("GENV_", 0)) env.push_back(v);
        }
        if (script.empty()) {
            env.push_back("SDL_VIDEODRIVER=dummy");
        } else {
            std::ofstream(folder.path() / "test.script", std::ios::binary) << script;
            env.push_back("GENV_SCRIPT=" + (folder.path() / "test.script").string());
        }
        std::vector<std::string> argv{SCRIPT_PROBE};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> env_p, argv_p;
        for (std::string& e : env) env_p.push_back(e.data());
        for (std::string& a : argv) argv_p.push_back(a.data());
        env_p.push_back(nullptr);
        argv_p.push_back(nullptr);
        const std::string out_file = (folder.path() / "out.txt").string();
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Whatever the test runner ignores or blocks, the probe starts as a program from a shell does.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv_p[0], &files, &attributes, argv_p.data(), env_p.data());
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        result r{false, false, 0, 0, ""};
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start the probe";
            return r;
        }
        using clock = std::chrono::steady_clock;
        const auto given = clock::now();
        while (slurp(out_file).find(ready) == std::string::npos && clock::now() - given < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto start = clock::now();
        for (int sig : signals) {
            kill(pid, sig);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        int status = 0;
        while (!(r.ended = waitpid(pid, &status, WNOHANG) == pid) && clock::now() - start < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r.seconds = std::chrono::duration<double>(clock::now() - start).count();
        if (!r.ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        r.signalled = WIFSIGNALED(status);
        r.code = r.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
        r.out = slurp(out_file);
        return r;
    }
};

struct signal_case {
    const char* name;
    const char* script;  // "" for a run on the dummy driver without a script
    std::vector<std::string> args;
    const char* ready;   // what the probe prints before the signals come
    std::vector<int> signals;
    int ended_by;        // the signal that must end it; 0: it must read its close and end normally
};

TEST_F(QuitSignal, EndsAProgramThatNoLongerReadsAndClosesOneThatDoes)
{
    const signal_case cases[] = {
        {"SIGTERM, a program that never reads", "", {"--stop-after", "0"}, "stopped", {SIGTERM}, SIGTERM},
        {"two SIGINTs, a program that never reads", "", {"--stop-after", "0"}, "stopped", {SIGINT, SIGINT}, SIGINT},
        {"SIGTERM, a script's program that stopped reading", "key a\nkey b", {"--stop-after", "1"}, "stopped",
         {SIGTERM}, SIGTERM},
        {"two SIGINTs, a script's program that stopped reading", "key a\nkey b", {"--stop-after", "1"}, "stopped",
         {SIGINT, SIGINT}, SIGINT},
        {"SIGINT, a program that reads", "", {}, "main", {SIGINT}, 0},
        {"SIGTERM, a program that reads", "", {}, "main", {SIGTERM}, 0},
        // A script of 1000 s of virtual time, each tick a real 10 ms long: far from its end.
        {"SIGINT, a script's program that reads", "wait 1000000", {"--timer", "10", "--slow", "10"}, "timer",
         {SIGINT}, 0},
        {"SIGTERM, a script's program that reads", "wait 1000000", {"--timer", "10", "--slow", "10"}, "timer",
         {SIGTERM}, 0},
    };
    for (const signal_case& c : cases) {
        SCOPED_TRACE(c.name);
        const result r = run(c.script, c.args, c.ready, c.signals);
        EXPECT_TRUE(r.ended) << "still running " << r.seconds << " s after the signals: " << r.out;
        if (!r.ended) continue;
        if (c.ended_by) {
            EXPECT_TRUE(r.signalled && r.code == c.ended_by) << (r.signalled ? "signal " : "status ") << r.code;
            // SIGTERM's grace is 2 s; two SIGINTs end it at once.
            EXPECT_LT(r.seconds, 10) << "ended " << r.seconds << " s after the signal";
        } else {
            EXPECT_FALSE(r.signalled) << "ended by signal " << r.code;
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 4)), "end\n") << r.out;
        }
    }
}
#endif

TEST_F(ScriptedRun, RecordingThatCannotBeWrittenStopsTheRunBeforeMain)
{
    outcome o = probe("key a", "", "GENV_RECORD=no/such/folder/recorded.script");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "no/such/folder/recorded.script: cannot write the recording: No such file or directory\n");
}

struct example_case {
    const char* program;
    const char* script;
    std::vector<const char*> pictures;
    bool still;  // whether the first two pictures show the same: else the script changed what it draws
};

// Each example run twice from one script: the same status, output and pictures, byte for byte.
TEST_F(ScriptedRun, ExamplesAreTheSameInEveryRun)
{
    const example_case cases[] = {
        {EXAMPLE_TEXT, "wait 100\nshot shot.bmp\nkey s\nkey Escape\n", {"shot.bmp", "text.bmp"}, true},
        {EXAMPLE_INPUT,
         "wait 250\ntype ő\nmove 120 150\nclick right 120 150\nshot one.bmp\nkey Up\nwait 300\nkey F2\nshot two.bmp\n",
         {"one.bmp", "two.bmp", "input.bmp"}, false},
        {EXAMPLE_SPRITE, "wait 400\nshot one.bmp\nwait 1000\nkey x\nshot two.bmp\n", {"one.bmp", "two.bmp", "sprite.bmp"}, false},
    };
    for (const example_case& c : cases) {
        SCOPED_TRACE(c.program);
        outcome runs[2];
        std::vector<std::string> pictures[2];
        for (int run = 0; run < 2; ++run) {
            runs[run] = run_in(folder.path(), c.script, c.program);
            for (const char* p : c.pictures) {
                ASSERT_TRUE(fs::exists(folder / p)) << p << " " << runs[run].err;
                pictures[run].push_back(slurp(folder / p));
                fs::remove(folder / p);
            }
        }
        EXPECT_EQ(runs[0].status, 0) << runs[0].err;
        EXPECT_EQ(runs[1].status, runs[0].status);
        EXPECT_EQ(runs[1].out, runs[0].out);
        EXPECT_EQ(runs[1].err, runs[0].err);
        for (std::size_t i = 0; i < c.pictures.size(); ++i)
            EXPECT_TRUE(pictures[0][i] == pictures[1][i]) << c.pictures[i] << " differs between two runs";
        int w[2] = {}, h[2] = {};
        std::vector<Uint32> seen[2];
        for (int i = 0; i < 2; ++i) {
            std::ofstream(folder / "picture.bmp", std::ios::binary) << pictures[0][i];
            seen[i] = pixels(folder / "picture.bmp", w[i], h[i]);
        }
        ASSERT_FALSE(seen[0].empty());
        // A still picture is shot as the program saves it; a moving one shows the script's keys and time.
        if (c.still)
            EXPECT_TRUE(seen[0] == seen[1]) << c.pictures[0] << " differs from " << c.pictures[1];
        else
            EXPECT_FALSE(seen[0] == seen[1]) << "the program drew the same before and after";
    }
}

}  // namespace
