// Files by name: reading only regular files, replacing a file only by a complete one.
#include "files.hpp"

#include <SDL/SDL.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace genv {

namespace {

// Copies a_len bytes of a, then b, into out (PATH_MAX bytes); false when they do not fit.
bool join(char* out, const char* a, std::size_t a_len, const char* b)
{
    const std::size_t b_len = std::strlen(b);
    if (a_len + b_len >= PATH_MAX) return false;
    std::memmove(out, a, a_len);
    std::memcpy(out + a_len, b, b_len + 1);
    return true;
}

// Length of the folder part of path, its last slash included (0 for a bare name).
std::size_t folder_length(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? std::size_t(slash - path) + 1 : 0;
}

// Follows symbolic links from path to the name they end at, into target (PATH_MAX bytes),
// so that a save through a link replaces the file and keeps the link.
// 1: something is there (its status in st); 0: nothing is there yet; -1: no usable place.
int final_target(const char* path, char* target, struct stat& st)
{
    std::strcpy(target, path);
    for (int hops = 0; hops < 40; ++hops) {
        if (lstat(target, &st) != 0) return errno == ENOENT ? 0 : -1;
        if (!S_ISLNK(st.st_mode)) return 1;
        char link[PATH_MAX];
        const ssize_t n = readlink(target, link, sizeof link - 1);
        if (n <= 0) return -1;
        link[n] = '\0';
        // A relative link is read from the folder that holds it.
        if (!join(target, target, link[0] == '/' ? 0 : folder_length(target), link)) return -1;
    }
    return -1;  // a loop of links
}

// Creates a new, empty file in the folder of target, its name in temp (PATH_MAX bytes).
int create_beside(const char* target, char* temp)
{
    static unsigned serial = 0;
    const std::size_t folder = folder_length(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        char name[64];
        std::snprintf(name, sizeof name, ".genv-%d-%u-%08lx.tmp", int(getpid()), ++serial,
                      (unsigned long)now.tv_nsec);
        if (!join(temp, target, folder, name)) return -1;
        const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Makes a finished rename last through a power cut; a folder that cannot be synced is no failure.
void sync_folder(const char* target)
{
    char folder[PATH_MAX];
    const std::size_t n = folder_length(target);
    if (!(n ? join(folder, target, n, "") : join(folder, ".", 1, ""))) return;
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool plain_path(const std::string& path)
{
    return !path.empty() && path.size() < PATH_MAX && std::strlen(path.c_str()) == path.size();
}

SDL_RWops* read_regular_file(const std::string& path)
{
    struct stat named, opened;
    // Checked before opening, as opening a device can act on it, and again after, in case the name moved on.
    if (!plain_path(path) || stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return nullptr;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev) {
        close(fd);
        return nullptr;
    }
    std::FILE* in = fdopen(fd, "rb");
    if (!in) {
        close(fd);
        return nullptr;
    }
    SDL_RWops* rw = SDL_RWFromFP(in, 1);
    if (!rw) std::fclose(in);
    return rw;
}

replacement::replacement(const std::string& path)
{
    if (!plain_path(path)) return;
    struct stat old;
    const int found = final_target(path.c_str(), target, old);
    // Only a plain file is ever replaced, and only one this process could have written.
    if (found < 0 || (found == 1 && (!S_ISREG(old.st_mode) || access(target, W_OK) != 0))) return;
    const int fd = create_beside(target, temp);
    if (fd < 0) return;
    if (found == 1) {
        // The new file takes the old one's permissions and, where the system allows, its owner.
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Another user's file: the new one stays ours.
        }
        fchmod(fd, old.st_mode & 07777);
    }
    file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(temp);
    }
}

replacement::~replacement()
{
    if (!file) return;
    std::fclose(file);
    unlink(temp);
}

bool replacement::commit()
{
    if (!file) return false;
    bool written = std::fflush(file) == 0 && !std::ferror(file) && fsync(fileno(file)) == 0;
    written = std::fclose(file) == 0 && written;
    file = nullptr;
    if (!written || std::rename(temp, target) != 0) {
        unlink(temp);
        return false;
    }
    sync_folder(target);
    return true;
}

}  // namespace genv
