// Files by name, as a program hands them over: a font to read, an image to
// write in place of what was there. Nothing here blocks, and only a whole file read allocates.
#ifndef GENV_FILES_HPP
#define GENV_FILES_HPP

#include <climits>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

struct SDL_RWops;

namespace genv {

// Whether path names one file to the system: not empty, shorter than PATH_MAX, no NUL byte inside.
bool plain_path(const std::string& path);

// Gives each standard stream (0, 1, 2) that is closed at start-up a null device
// opened the other way round, so that no file opened later takes its number.
void hold_closed_standard_streams();

// An SDL stream reading the regular file at path, or null for anything else (a FIFO, a device, a folder).
SDL_RWops* read_regular_file(const std::string& path);
// Reads the whole regular file at path into data (the one allocation here, of the file's size); false for
// anything else, an empty file, one past max_bytes, one that shrank while read, or too little memory.
bool read_whole_file(const std::string& path, std::vector<unsigned char>& data, long long max_bytes);

// A script or a recording: a regular file opened by its name (UTF-8 on every system).
struct regular_file {
    std::FILE* file = nullptr;  // null when it was refused: see irregular and error
    unsigned long long device = 0, index = 0;  // which file it is, whatever name reached it
    bool irregular = false;  // something other than a regular file is there: a FIFO, a device, a folder
    std::string error;       // else the system's reason, as strerror words it
};

// Opens the regular file at path to read, or to write (created when missing, its bytes left
// as they are until cut_file), without blocking: a FIFO or a device is refused, not opened for good.
regular_file open_regular(const std::string& path, bool write);
// Cuts a file open for writing to its first size bytes; false when it cannot be cut.
bool cut_file(std::FILE* file, long long size);
// The value of an environment variable naming a file, as UTF-8 (Windows keeps its environment in
// UTF-16, which the C library would narrow to the system's code page); "" when it is not set.
std::string environment(const char* name);
// The program's file as it was started (argv[0]; on Windows the .exe's whole path; on the
// web the page's address), in UTF-8; "" where the system does not say.
std::string program_path();
// The program's name: the base name of its file without the extension ("game" for ./game,
// C:\games\game.exe or game.html).
std::string program_name();
// How much of path names the file saved as path really gets: Windows drops the dots and
// blanks that end a name (but not after \\?\); elsewhere all of it. Allocates nothing.
std::size_t stored_length(const std::string& path);

// A file written beside the one it replaces and put in its place only when complete.
class replacement {
public:
    // Prepares to replace path (or the file its symbolic links lead to); see ready().
    explicit replacement(const std::string& path);
    // Removes the new file unless commit() has put it in place.
    ~replacement();
    replacement(const replacement&) = delete;
    replacement& operator=(const replacement&) = delete;

    // The new file to write, or null: the path is refused or nothing can be made beside it.
    std::FILE* stream() const { return file; }
    // Flushes the new file to disk and renames it over the target, if every write went through;
    // false leaves the target as it was and removes the new file.
    bool commit();

private:
    char target[PATH_MAX];
    char temp[PATH_MAX];
    std::FILE* file = nullptr;
};

}  // namespace genv

#endif
