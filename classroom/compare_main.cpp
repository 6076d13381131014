// genv-compare: reads pictures with genv's own decoder and compares them, for
// tools/grade.py, which runs it in the sandbox: the pictures are a graded
// program's files, anything at all.
//
//   genv-compare TASK...    TASK: read P | same P Q | against P R DIFFERENCE
//
// Prints one JSON line a task as soon as it is done: {"first": W, "second": W,
// "differing": N}. W is "ok" or why the file is not read ("not a picture",
// "not read: W x H pixels"); N (null unless both read) counts the pixels that
// differ, every pixel outside the part both have counting. `against` writes
// DIFFERENCE, a PNG of where P differs from R, when any pixel does: red where
// they differ or only one has a pixel, white where neither has, elsewhere R's
// pixel in pale grey.
#include <genv/graphics.hpp>

#include <SDL/SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// A picture of more pixels than this is not decoded (64 MiB as 4-byte pixels).
constexpr long long largest_picture = 1LL << 24;

std::uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint32_t be32(const unsigned char* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// A BMP or PNG file (the two kinds genv saves) decoded onto a canvas; why not in words when it is not.
std::string load(const char* path, genv::canvas& c) {
    // Only a regular file is opened, never waited on (a FIFO) nor followed (a link).
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "missing";
    struct stat s{};
    unsigned char head[26] = {};
    bool regular = fstat(fd, &s) == 0 && S_ISREG(s.st_mode);
    ssize_t n = regular ? read(fd, head, sizeof head) : 0;
    close(fd);
    if (!regular) return "not read: not a file";
    long long w = 0, h = 0;
    if (n >= 26 && head[0] == 'B' && head[1] == 'M') {
        w = static_cast<std::int32_t>(le32(head + 18));
        h = static_cast<std::int32_t>(le32(head + 22));
        h = h < 0 ? -h : h;  // a picture stored top row first
    } else if (n >= 24 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(head + 12, "IHDR", 4) == 0) {
        w = be32(head + 16);
        h = be32(head + 20);
    } else {
        return "not a picture";
    }
    // The size its header claims is checked before any pixel is decoded.
    if (w <= 0 || h <= 0 || w * h > largest_picture)
        return "not read: " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
    return c.load_image(path) ? "ok" : "not a picture";
}

// Pixel (x, y) as 0xRRGGBB; load_image and open make 32-bit surfaces.
std::uint32_t pixel(const genv::canvas& c, int x, int y) {
    SDL_Surface* s = c.sdl_surface();
    return static_cast<const std::uint32_t*>(s->pixels)[y * (s->pitch / 4) + x] & 0xFFFFFF;
}

long long differing(const genv::canvas& a, const genv::canvas& b) {
    int w = std::min(a.width(), b.width()), h = std::min(a.height(), b.height());
    long long same = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) same += pixel(a, x, y) == pixel(b, x, y);
    return 1LL * a.width() * a.height() + 1LL * b.width() * b.height() - 1LL * w * h - same;
}

bool write_difference(const genv::canvas& mine, const genv::canvas& reference, const char* path) {
    int w = std::max(mine.width(), reference.width()), h = std::max(mine.height(), reference.height());
    genv::canvas d;
    if (!d.open(unsigned(w), unsigned(h))) return false;
    SDL_Surface* s = d.sdl_surface();
    auto inside = [](const genv::canvas& c, int x, int y) { return x < c.width() && y < c.height(); };
    for (int y = 0; y < h; ++y) {
        std::uint32_t* row = static_cast<std::uint32_t*>(s->pixels) + y * (s->pitch / 4);
        for (int x = 0; x < w; ++x) {
            bool a = inside(mine, x, y), b = inside(reference, x, y);
            if (!a && !b) {
                row[x] = 0xFFFFFF;
            } else if (!a || !b || pixel(mine, x, y) != pixel(reference, x, y)) {
                row[x] = 0xFF0000;
            } else {
                std::uint32_t p = pixel(reference, x, y);
                std::uint32_t grey = 160 + ((p >> 16) + (p >> 8 & 0xFF) + (p & 0xFF)) / 9;
                row[x] = grey << 16 | grey << 8 | grey;
            }
        }
    }
    return d.save(path);
}

void say(const std::string& first, const std::string& second, long long count) {
    auto word = [](const std::string& w) { return w.empty() ? std::string("null") : "\"" + w + "\""; };
    std::printf("{\"first\": %s, \"second\": %s, \"differing\": %s}\n", word(first).c_str(), word(second).c_str(),
                count < 0 ? "null" : std::to_string(count).c_str());
    std::fflush(stdout);  // what is done is told, should the time limit end the rest
}

int usage() {
    std::fprintf(stderr, "usage: genv-compare TASK...  (TASK: read P | same P Q | against P R DIFFERENCE)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc;) {
        std::string task = argv[i];
        int args = task == "read" ? 1 : task == "same" ? 2 : task == "against" ? 3 : -1;
        if (args < 0 || i + args >= argc) return usage();
        // One picture and the one it is held to at a time: their memory goes before the next task's.
        genv::canvas a, b;
        std::string first = load(argv[i + 1], a), second;
        long long count = -1;
        if (args > 1) {
            second = load(argv[i + 2], b);
            if (first == "ok" && second == "ok") count = differing(a, b);
            if (args == 3 && count > 0 && !write_difference(a, b, argv[i + 3])) {
                std::fprintf(stderr, "genv-compare: cannot write %s\n", argv[i + 3]);
                return 1;
            }
        }
        say(first, second, count);
        i += 1 + args;
    }
    return 0;
}
