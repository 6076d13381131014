// Files by name, as a student hands them over: a save never destroys what was
// there, follows links to the file they name, and neither save nor load_font
// blocks on a path that is no regular file or acts on another file than the one
// named. A call that blocks is ended by the test's time limit.
#include "graphics.hpp"

#include <SDL/SDL.h>
#include "scratch.hpp"
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// This program is linked with fclose wrapped (tests/CMakeLists.txt, scripts/web.sh):
// once armed, the next close reports a write error after closing the file, as a
// network file system reports at close a write it could not complete.
namespace {
std::atomic<bool> close_fails{false};
}

extern "C" int __real_fclose(std::FILE* f);
extern "C" int __wrap_fclose(std::FILE* f)
{
    const int closed = __real_fclose(f);
    if (!close_fails.exchange(false)) return closed;
    errno = EIO;
    return EOF;
}
#endif

namespace {

using genv::canvas;
namespace fs = std::filesystem;

const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string old_text = "an older file";

// A name with a NUL byte inside: the system would see only the part before it.
std::string with_nul(const fs::path& p) { return p.string() + std::string(1, '\0') + "junk"; }

std::string contents(const fs::path& file)
{
    std::ostringstream body;
    body << std::ifstream(file, std::ios::binary).rdbuf();
    return body.str();
}

// Every entry under dir, with the contents of files and the targets of links.
std::map<std::string, std::string> tree(const fs::path& dir)
{
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().lexically_relative(dir).string();
        if (e.is_symlink()) entries[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) entries[name] = contents(e.path()).substr(0, 20) + "... (" + std::to_string(e.file_size()) + " bytes)";
        else entries[name] = e.is_directory() ? "folder" : "other";
    }
    return entries;
}

#ifndef _WIN32
// Limits the size of files written while it lives, as a full disk does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
    }

private:
    rlimit old{};
    void (*old_handler)(int) = nullptr;
};

class Files : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "real");
        fs::create_directories(dir / "links");
        std::ofstream(dir / "real" / "old.bmp") << old_text;
        ASSERT_EQ(mkfifo((dir / "real" / "fifo").c_str(), 0644), 0);
        fs::create_symlink("../real/old.bmp", dir / "links" / "to_old.bmp");
        fs::create_symlink(dir / "real" / "fifo", dir / "links" / "to_fifo");
        fs::create_symlink("loop_b", dir / "links" / "loop_a");
        fs::create_symlink("loop_a", dir / "links" / "loop_b");
    }

    // A 100 x 100 canvas: about 30 kB as a BMP.
    static canvas picture()
    {
        canvas c(100, 100);
        SDL_FillRect(c.sdl_surface(), nullptr, 0x123456);
        return c;
    }

    scratch_folder scratch{"genv_files"};
    const fs::path dir = scratch.path();
};

// Saves that must fail: each leaves every file, link and FIFO as it was and no new file anywhere.
enum class trouble { none, disk_full, close_fails };

struct refused_save {
    const char* name;
    std::string (*path)(const fs::path& dir);
    trouble with;
};

void PrintTo(const refused_save& c, std::ostream* os) { *os << c.name; }

class RefusedSave : public Files, public testing::WithParamInterface<refused_save> {};

TEST_P(RefusedSave, LeavesEverythingAsItWas)
{
    const canvas c = picture();
    const std::string path = GetParam().path(dir);
    const auto before = tree(dir);
    bool saved;
    if (GetParam().with == trouble::disk_full) {
        FileSizeLimit limit(4096);
        saved = c.save(path);
    } else {
        close_fails = GetParam().with == trouble::close_fails;
        saved = c.save(path);
        EXPECT_FALSE(close_fails) << "the save closed no file";
        close_fails = false;
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(tree(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedSave, testing::Values(
    refused_save{"DiskFullOverAFile", [](const fs::path& d) { return (d / "real" / "old.bmp").string(); }, trouble::disk_full},
    refused_save{"DiskFullThroughALink", [](const fs::path& d) { return (d / "links" / "to_old.bmp").string(); }, trouble::disk_full},
    refused_save{"DiskFullForANewFile", [](const fs::path& d) { return (d / "real" / "new.bmp").string(); }, trouble::disk_full},
    refused_save{"WriteErrorAtCloseOverAFile", [](const fs::path& d) { return (d / "real" / "old.bmp").string(); }, trouble::close_fails},
    refused_save{"WriteErrorAtCloseForANewFile", [](const fs::path& d) { return (d / "real" / "new.bmp").string(); }, trouble::close_fails},
    refused_save{"NulByteInTheName", [](const fs::path& d) { return with_nul(d / "real" / "old.bmp"); }, trouble::none},
    refused_save{"Fifo", [](const fs::path& d) { return (d / "real" / "fifo").string(); }, trouble::none},
    refused_save{"LinkToAFifo", [](const fs::path& d) { return (d / "links" / "to_fifo").string(); }, trouble::none},
    refused_save{"LoopOfLinks", [](const fs::path& d) { return (d / "links" / "loop_a").string(); }, trouble::none}),
    [](const testing::TestParamInfo<refused_save>& i) { return std::string(i.param.name); });

// A save through a link replaces the file at its end and keeps the link.
TEST_F(Files, SaveThroughALinkReplacesItsTarget)
{
    const canvas c = picture();
    const fs::path link = dir / "links" / "to_old.bmp", file = dir / "real" / "old.bmp";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(c.save(link.string()));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../real/old.bmp");
    EXPECT_EQ(contents(file).substr(0, 2), "BM");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 2)
        << "only old.bmp and the FIFO";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "links"), fs::directory_iterator()), 4);
}

// Links to links, as a folder of shortcuts to shortcuts gives them: the save follows
// every one, relative and absolute in turn, as the system follows them when it opens a file.
TEST_F(Files, SaveThroughAChainOfLinksReplacesTheFileAtItsEnd)
{
    const canvas c = picture();
    for (int links : {3, 20}) {
        SCOPED_TRACE(std::to_string(links) + " links");
        const fs::path chain = dir / ("chain" + std::to_string(links));
        fs::create_directories(chain);
        std::ofstream(chain / "file.bmp") << old_text;
        std::string next = "file.bmp";
        for (int i = 1; i <= links; ++i) {
            const std::string name = "link" + std::to_string(i);
            fs::create_symlink(i % 2 ? fs::path(next) : chain / next, chain / name);
            next = name;
        }
        ASSERT_TRUE(c.save((chain / next).string()));
        EXPECT_EQ(contents(chain / "file.bmp").substr(0, 2), "BM");
        EXPECT_TRUE(fs::is_symlink(chain / next));
        EXPECT_EQ(std::distance(fs::directory_iterator(chain), fs::directory_iterator()), links + 1)
            << "only the file and its links";
    }
}

// Permission bits stop every user but root, and the tests may run as root: an
// ordinary user's process, forked and given the file, tries to save over it.
TEST_F(Files, SaveOverAReadOnlyFileFailsAndKeepsIt)
{
    const fs::path own = dir / "own";
    fs::create_directories(own);
    const uid_t nobody = 65534;
    if (geteuid() == 0) {
        fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec);
        ASSERT_EQ(chown(own.c_str(), nobody, nobody), 0);
    }
    const canvas c = picture();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes: 0 all as it should be, 2 cannot become an ordinary user, 3 no file to
        // protect, 4 the save said true, 5 the file changed, 6 another file was left.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(2);
        const fs::path file = own / "kept.bmp";
        std::ofstream(file) << old_text;
        if (chmod(file.c_str(), 0444) != 0 || contents(file) != old_text) _exit(3);
        if (c.save(file.string())) _exit(4);
        if (contents(file) != old_text) _exit(5);
        _exit(std::distance(fs::directory_iterator(own), fs::directory_iterator()) == 1 ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the ordinary user's process died";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: cannot become an ordinary user; 3: no file to protect; "
                                         "4: the save said true; 5: the file changed; 6: another file was left";
}

TEST_F(Files, SaveThroughALinkToNothingYetMakesTheFile)
{
    const canvas c = picture();
    fs::create_symlink("../real/later.bmp", dir / "links" / "to_later.bmp");
    ASSERT_TRUE(c.save((dir / "links" / "to_later.bmp").string()));
    EXPECT_TRUE(fs::is_symlink(dir / "links" / "to_later.bmp"));
    EXPECT_EQ(contents(dir / "real" / "later.bmp").substr(0, 2), "BM");
}

// Fonts that must not be opened: each gives false at once, and the built-in font serves.
struct refused_font {
    const char* name;
    std::string (*path)(const fs::path& dir);
};

void PrintTo(const refused_font& c, std::ostream* os) { *os << c.name; }

class RefusedFont : public Files, public testing::WithParamInterface<refused_font> {};

TEST_P(RefusedFont, GivesFalseAtOnce)
{
    if (!fs::exists(sans)) GTEST_SKIP() << "DejaVu Sans not installed at " << sans;
    fs::copy_file(sans, dir / "real" / "font.ttf");
    fs::create_symlink(dir / "real" / "font.ttf", dir / "links" / "to_font.ttf");
    canvas c(40, 40);
    ASSERT_TRUE(c.load_font((dir / "links" / "to_font.ttf").string(), 12)) << "a link to a font is a font";
    EXPECT_FALSE(c.load_font(GetParam().path(dir), 12));
    EXPECT_EQ(c.cascent(), 13);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedFont, testing::Values(
    refused_font{"NulByteAfterARealFont", [](const fs::path& d) { return with_nul(d / "real" / "font.ttf"); }},
    refused_font{"Fifo", [](const fs::path& d) { return (d / "real" / "fifo").string(); }},
    refused_font{"LinkToAFifo", [](const fs::path& d) { return (d / "links" / "to_fifo").string(); }},
    refused_font{"Folder", [](const fs::path& d) { return (d / "real").string(); }},
    refused_font{"EndlessDevice", [](const fs::path&) { return std::string("/dev/zero"); }}),
    [](const testing::TestParamInfo<refused_font>& i) { return std::string(i.param.name); });

#else
// Windows has no FIFOs, no file size limit and links only for administrators;
// there a file can be held open by another program, a name can be a device in
// every folder, and names are UTF-8 to genv.

// A path as genv takes it: UTF-8.
std::string utf8(const fs::path& p)
{
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

class Files : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "real");
        std::ofstream(dir / "real" / "old.bmp") << old_text;
    }

    static canvas picture()
    {
        canvas c(100, 100);
        SDL_FillRect(c.sdl_surface(), nullptr, 0x123456);
        return c;
    }

    scratch_folder scratch{"genv_files"};
    const fs::path dir = scratch.path();
};

// Saves that must fail: each leaves every file as it was and no new file anywhere.
struct refused_save {
    const char* name;
    std::string (*path)(const fs::path& dir);
};

void PrintTo(const refused_save& c, std::ostream* os) { *os << c.name; }

class RefusedSave : public Files, public testing::WithParamInterface<refused_save> {};

TEST_P(RefusedSave, LeavesEverythingAsItWas)
{
    const canvas c = picture();
    const auto before = tree(dir);
    EXPECT_FALSE(c.save(GetParam().path(dir)));
    EXPECT_EQ(tree(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedSave, testing::Values(
    refused_save{"NulByteInTheName", [](const fs::path& d) { return with_nul(d / "real" / "old.bmp"); }},
    refused_save{"Folder", [](const fs::path& d) { return utf8(d / "real"); }},
    refused_save{"MissingFolder", [](const fs::path& d) { return utf8(d / "none" / "new.bmp"); }},
    refused_save{"ConsoleInAFolder", [](const fs::path& d) { return utf8(d / "real" / "CON"); }},
    refused_save{"NullDevice", [](const fs::path&) { return std::string("NUL"); }},
    refused_save{"DeviceWithAnExtension", [](const fs::path& d) { return utf8(d / "real" / "nul.bmp"); }},
    refused_save{"SerialPort", [](const fs::path& d) { return utf8(d / "real" / "COM1.bmp"); }},
    refused_save{"DeviceSpace", [](const fs::path&) { return std::string("\\\\.\\NUL"); }},
    refused_save{"ReadOnlyFile", [](const fs::path& d) {
        fs::permissions(d / "real" / "old.bmp", fs::perms::owner_write, fs::perm_options::remove);
        return utf8(d / "real" / "old.bmp");
    }}),
    [](const testing::TestParamInfo<refused_save>& i) { return std::string(i.param.name); });

TEST_F(Files, SaveReplacesTheOldFileAndLeavesNoOther)
{
    const canvas c = picture();
    ASSERT_TRUE(c.save(utf8(dir / "real" / "old.bmp")));
    EXPECT_EQ(contents(dir / "real" / "old.bmp").substr(0, 2), "BM");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);
}

// Another program holding the file open without letting it be replaced: the
// save fails, and the file keeps what it held.
TEST_F(Files, FileHeldOpenElsewhereKeepsItsContents)
{
    const canvas c = picture();
    HANDLE held = CreateFileW((dir / "real" / "old.bmp").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto before = tree(dir);
    const bool saved = c.save(utf8(dir / "real" / "old.bmp"));
    CloseHandle(held);
    EXPECT_FALSE(saved);
    EXPECT_EQ(tree(dir), before) << "the old file as it was, and no new file";
}

// File names are UTF-8, as a student's source is.
TEST_F(Files, Utf8NamesAreSavedLoadedAndReadAsFonts)
{
    const canvas c = picture();
    const fs::path picture_file = dir / fs::path(u8"pontszám ő.bmp");
    ASSERT_TRUE(c.save(utf8(picture_file)));
    EXPECT_TRUE(fs::exists(picture_file));
    canvas back;
    ASSERT_TRUE(back.load_image(utf8(picture_file)));
    EXPECT_EQ(back.width(), 100);
    if (!fs::exists(sans)) GTEST_SKIP() << "DejaVu Sans not installed at " << sans;
    const fs::path font_file = dir / fs::path(u8"betűk.ttf");
    fs::copy_file(sans, font_file);
    EXPECT_TRUE(back.load_font(utf8(font_file), 12));
}

// Fonts that must not be opened: each gives false at once, and the built-in font serves.
struct refused_font {
    const char* name;
    std::string (*path)(const fs::path& dir);
};

void PrintTo(const refused_font& c, std::ostream* os) { *os << c.name; }

class RefusedFont : public Files, public testing::WithParamInterface<refused_font> {};

TEST_P(RefusedFont, GivesFalseAtOnce)
{
    if (!fs::exists(sans)) GTEST_SKIP() << "DejaVu Sans not installed at " << sans;
    fs::copy_file(sans, dir / "real" / "font.ttf");
    canvas c(40, 40);
    ASSERT_TRUE(c.load_font(utf8(dir / "real" / "font.ttf"), 12));
    EXPECT_FALSE(c.load_font(GetParam().path(dir), 12));
    EXPECT_EQ(c.cascent(), 13);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedFont, testing::Values(
    refused_font{"NulByteAfterARealFont", [](const fs::path& d) { return with_nul(d / "real" / "font.ttf"); }},
    refused_font{"Folder", [](const fs::path& d) { return utf8(d / "real"); }},
    refused_font{"Console", [](const fs::path&) { return std::string("CON"); }},
    refused_font{"ConsoleInput", [](const fs::path&) { return std::string("conin$"); }},
    refused_font{"NullDeviceInAFolder", [](const fs::path& d) { return utf8(d / "real" / "NUL.ttf"); }},
    refused_font{"Printer", [](const fs::path& d) { return utf8(d / "real" / "lpt1"); }},
    refused_font{"DeviceSpace", [](const fs::path&) { return std::string("//./CON"); }}),
    [](const testing::TestParamInfo<refused_font>& i) { return std::string(i.param.name); });

#endif

}  // namespace
