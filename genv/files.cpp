// Files by name: reading only regular files, replacing a file only by a complete one.
#include "files.hpp"

#include <SDL/SDL.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <fcntl.h>

#ifdef _WIN32
// Windows: names are UTF-8, opened as wide names; a file is replaced in one step by MoveFileExW.
#include <io.h>
#include <windows.h>

namespace genv {

namespace {

// Wide characters a name of PATH_MAX UTF-8 bytes can need.
constexpr int wide_max = PATH_MAX;

bool widen(const char* utf8, wchar_t* out)
{
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out, wide_max) > 0;
}

// Length of the folder part of path, its last separator included (0 for a bare name).
std::size_t folder_length(const char* path)
{
    std::size_t n = 0;
    for (std::size_t i = 0; path[i]; ++i)
        if (path[i] == '/' || path[i] == '\\' || (i == 1 && path[i] == ':')) n = i + 1;
    return n;
}

// Whether the last part of path names one of the devices every folder holds
// (CON, NUL, COM1, ...), whatever extension follows: opening one acts on the device.
bool device_name(const char* path)
{
    static const char* const names[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    const char* base = path + folder_length(path);
    std::size_t n = 0;
    while (base[n] && base[n] != '.' && base[n] != ':') ++n;
    while (n > 0 && base[n - 1] == ' ') --n;
    char up[8];
    if (n >= sizeof up) return false;
    for (std::size_t i = 0; i < n; ++i) up[i] = char(base[i] >= 'a' && base[i] <= 'z' ? base[i] - 32 : base[i]);
    up[n] = '\0';
    for (const char* d : names)
        if (std::strcmp(up, d) == 0) return true;
    // COM1 to COM9 and LPT1 to LPT9, and the superscript digits Windows also takes.
    if (n >= 4 && (std::strncmp(up, "COM", 3) == 0 || std::strncmp(up, "LPT", 3) == 0))
        return (n == 4 && up[3] >= '0' && up[3] <= '9') ||
               (n == 5 && static_cast<unsigned char>(up[3]) == 0xC2 &&
                (static_cast<unsigned char>(up[4]) == 0xB9 || static_cast<unsigned char>(up[4]) == 0xB2 ||
                 static_cast<unsigned char>(up[4]) == 0xB3));
    return false;
}

// Whether path may be opened as a file at all: not a device, not the device space (\\.\ or \\?\GLOBALROOT).
bool file_name(const char* path)
{
    if (device_name(path)) return false;
    return !(std::strncmp(path, "\\\\.\\", 4) == 0 || std::strncmp(path, "//./", 4) == 0 ||
             std::strncmp(path, "\\\\?\\GLOBALROOT", 14) == 0);
}

// Whether an open handle is a file on a disk, not a folder.
bool regular(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The C library's words for the reasons Windows gives most.
std::string reason(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return std::strerror(EACCES);
    case ERROR_DISK_FULL: return std::strerror(ENOSPC);
    default: return "Windows error " + std::to_string(error);
    }
}

}  // namespace

regular_file open_regular(const std::string& path, bool write)
{
    regular_file r;
    wchar_t name[wide_max];
    if (!plain_path(path) || !widen(path.c_str(), name)) {
        r.error = "the name is not UTF-8";
        return r;
    }
    const DWORD attributes = GetFileAttributesW(name);
    if (!file_name(path.c_str()) ||
        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))) {
        r.irregular = true;
        return r;
    }
    HANDLE h = CreateFileW(name, write ? GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           write ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        r.error = reason(GetLastError());
        return r;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!regular(h) || !GetFileInformationByHandle(h, &info)) {
        CloseHandle(h);
        r.irregular = true;
        return r;
    }
    r.device = info.dwVolumeSerialNumber;
    r.index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), write ? _O_WRONLY | _O_BINARY : _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        r.error = std::strerror(EMFILE);
        return r;
    }
    r.file = _fdopen(fd, write ? "wb" : "rb");
    if (!r.file) {
        r.error = std::strerror(errno);
        _close(fd);
    }
    return r;
}

bool cut_file(std::FILE* file, long long size)
{
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER at;
    at.QuadPart = size;
    return std::fflush(file) == 0 && SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

std::string environment(const char* name)
{
    // Read from the process's own UTF-16 block: the C library's wide copy, in a program with
    // main, is made from its narrowed one, where the characters the code page lacks are lost.
    wchar_t wide_name[64];
    std::size_t n = 0;
    for (; name[n] && n + 1 < sizeof wide_name / sizeof *wide_name; ++n) wide_name[n] = wchar_t(name[n]);
    wide_name[n] = 0;
    const DWORD size = GetEnvironmentVariableW(wide_name, nullptr, 0);
    if (size == 0) return "";
    std::wstring value(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(wide_name, value.data(), size);
    if (got == 0 || got >= size) return "";
    value.resize(got);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return "";
    std::string out(std::size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, out.data(), bytes, nullptr, nullptr);
    out.resize(std::size_t(bytes - 1));
    return out;
}

std::string program_path()
{
    // The program's file as the system knows it, in UTF-16 (argv[0] is in the code page).
    wchar_t path[wide_max];
    const DWORD n = GetModuleFileNameW(nullptr, path, wide_max);
    if (n == 0 || n >= DWORD(wide_max)) return "";
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return "";
    std::string out(std::size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, -1, out.data(), bytes, nullptr, nullptr);
    out.resize(std::size_t(bytes - 1));
    return out;
}

std::size_t stored_length(const std::string& path)
{
    // A name in the \\?\ space is taken as it is written.
    if (path.compare(0, 4, "\\\\?\\") == 0) return path.size();
    const std::size_t folder = folder_length(path.c_str());
    std::size_t n = path.size();
    while (n > folder && (path[n - 1] == '.' || path[n - 1] == ' ')) --n;
    return n;
}

void hold_closed_standard_streams()

{
    // In this order the lowest free number, which _open takes, is always fd itself.
    for (int fd = 0; fd <= 2; ++fd)
        if (_get_osfhandle(fd) == -1) _open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
}

SDL_RWops* read_regular_file(const std::string& path)
{
    wchar_t name[wide_max];
    if (!plain_path(path) || !file_name(path.c_str()) || !widen(path.c_str(), name)) return nullptr;
    // A folder cannot be opened without FILE_FLAG_BACKUP_SEMANTICS; a device is caught by its type.
    HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (!regular(h)) {
        CloseHandle(h);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* in = _fdopen(fd, "rb");
    if (!in) {
        _close(fd);
        return nullptr;
    }
    SDL_RWops* rw = SDL_RWFromFP(in, 1);
    if (!rw) std::fclose(in);
    return rw;
}

replacement::replacement(const std::string& path)
{
    if (!plain_path(path) || !file_name(path.c_str())) return;
    wchar_t wide_target[wide_max], wide_temp[wide_max];
    if (!widen(path.c_str(), wide_target)) return;
    const DWORD old = GetFileAttributesW(wide_target);
    // Only a plain file is ever replaced, and only one that may be written.
    if (old != INVALID_FILE_ATTRIBUTES && (old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)))
        return;
    if (old == INVALID_FILE_ATTRIBUTES && GetLastError() != ERROR_FILE_NOT_FOUND) return;
    std::strcpy(target, path.c_str());
    static unsigned serial = 0;
    const std::size_t folder = folder_length(target);
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".genv-%lu-%u-%08lx.tmp", GetCurrentProcessId(), ++serial,
                      (unsigned long)GetTickCount());
        if (folder + std::strlen(name) >= PATH_MAX) return;
        std::memcpy(temp, target, folder);
        std::strcpy(temp + folder, name);
        if (!widen(temp, wide_temp)) return;
        HANDLE h = CreateFileW(wide_temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            DeleteFileW(wide_temp);
            return;
        }
        file = _fdopen(fd, "wb");
        if (!file) {
            _close(fd);
            DeleteFileW(wide_temp);
            return;
        }
    }
}

replacement::~replacement()
{
    if (!file) return;
    std::fclose(file);
    wchar_t wide_temp[wide_max];
    if (widen(temp, wide_temp)) DeleteFileW(wide_temp);
}

bool replacement::commit()
{
    if (!file) return false;
    wchar_t wide_target[wide_max], wide_temp[wide_max];
    widen(target, wide_target);
    widen(temp, wide_temp);
    bool written = std::fflush(file) == 0 && !std::ferror(file) &&
                   FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
    written = std::fclose(file) == 0 && written;
    file = nullptr;
    // One step that either puts the new file in place or leaves the old one as it was (as when
    // another program holds it open). ReplaceFileW would keep the old file's rights too, but
    // can leave a file of its own behind when it fails.
    const bool placed = written && MoveFileExW(wide_temp, wide_target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!placed) DeleteFileW(wide_temp);
    return placed;
}

}  // namespace genv

#else
#include <unistd.h>
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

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

// A standard stream closed when the program starts would lend its number to the
// first file SDL opens (the X server's socket), and the program's output would
// go there. Each closed one is held by /dev/null opened the other way round, so
// that using it still fails as it would on a closed stream.
void hold_closed_standard_streams()
{
    // In this order the lowest free number, which open takes, is always fd itself.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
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

regular_file open_regular(const std::string& path, bool write)
{
    regular_file r;
    struct stat named, opened;
    if (!plain_path(path)) {
        r.error = std::strerror(ENAMETOOLONG);
        return r;
    }
    // Looked at before opening, as opening a device can act on it, and again after, in case the name moved on.
    const bool there = stat(path.c_str(), &named) == 0;
    if (!there && (!write || errno != ENOENT)) {
        r.error = std::strerror(errno);
        return r;
    }
    if (there && !S_ISREG(named.st_mode)) {
        r.irregular = true;
        return r;
    }
    // Without blocking, so that a FIFO put there since cannot hold the open until someone opens its other end.
    const int fd = open(path.c_str(), (write ? O_WRONLY | O_CREAT : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        r.error = std::strerror(errno);
        return r;
    }
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close(fd);
        r.irregular = true;
        return r;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    r.device = opened.st_dev;
    r.index = opened.st_ino;
    r.file = fdopen(fd, write ? "wb" : "rb");
    if (!r.file) {
        r.error = std::strerror(errno);
        close(fd);
    }
    return r;
}

bool cut_file(std::FILE* file, long long size)
{
    return std::fflush(file) == 0 && ftruncate(fileno(file), off_t(size)) == 0;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::size_t stored_length(const std::string& path) { return path.size(); }

#ifdef __EMSCRIPTEN__
// The page's address: its file is the program, as the build names it (game.html).
// Outside a page (node) there is none.
EM_JS(void, genv_page_path, (char* out, int size), {
    let path = typeof location !== "undefined" ? location.pathname : "";
    try { path = decodeURIComponent(path); } catch (e) {}  // a name in %XX escapes, as UTF-8
    stringToUTF8(path, out, size);
});
#endif

std::string program_path()
{
#if defined(__EMSCRIPTEN__)
    char path[PATH_MAX] = "";
    genv_page_path(path, sizeof path);
    return path;
#elif defined(__GLIBC__)
    return program_invocation_name;  // argv[0]
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
    return getprogname();
#else
    return "";
#endif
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

#endif

namespace genv {

bool plain_path(const std::string& path)
{
    return !path.empty() && path.size() < PATH_MAX && std::strlen(path.c_str()) == path.size();
}

std::string program_name()
{
    std::string name = program_path();
#ifdef _WIN32
    const char* separators = "/\\";
#else
    const char* separators = "/";
#endif
    name.erase(0, name.find_last_of(separators) + 1);  // npos + 1 is 0: a bare name stays whole
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

bool read_whole_file(const std::string& path, std::vector<unsigned char>& data, long long max_bytes)
{
    SDL_RWops* in = read_regular_file(path);
    if (!in) return false;
    const long long size = SDL_RWseek(in, 0, RW_SEEK_END);
    bool ok = size > 0 && size <= max_bytes && SDL_RWseek(in, 0, RW_SEEK_SET) == 0;
    if (ok) {
        try {
            data.resize(std::size_t(size));
        } catch (const std::bad_alloc&) {  // nothing in genv throws: too little memory fails the load
            ok = false;
        }
    }
    // A file that shrank while it was read is refused.
    if (ok) ok = SDL_RWread(in, data.data(), 1, int(data.size())) == int(data.size());
    SDL_RWclose(in);
    return ok;
}

}  // namespace genv
