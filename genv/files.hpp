// Files by name, as a program hands them over: a font to read, an image to
// write in place of what was there. Nothing here allocates or blocks.
#ifndef GENV_FILES_HPP
#define GENV_FILES_HPP

#include <climits>
#include <cstdio>
#include <string>
#include <sys/stat.h>

struct SDL_RWops;

namespace genv {

// Whether path names one file to the system: not empty, shorter than PATH_MAX, no NUL byte inside.
bool plain_path(const std::string& path);

// Gives each standard stream (0, 1, 2) that is closed at start-up a null device
// opened the other way round, so that no file opened later takes its number.
void hold_closed_standard_streams();

// An SDL stream reading the regular file at path, or null for anything else (a FIFO, a device, a folder).
SDL_RWops* read_regular_file(const std::string& path);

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
