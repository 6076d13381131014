// Streams over memory and files, and BMP files, for the platforms without SDL:
// the BMP layout SDL 1.2 writes, and the files it reads.
#include "soft.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>

// Backs each stream with either a FILE or a caller's memory block, and lets the BMP code save and
// load through both alike. A non-null file selects the C library's own position and error
// handling; otherwise mem, size and pos describe the block, and pos stays between 0 and size. The
// block is borrowed and never freed here, so it must outlive the stream. Saving and loading go
// through put and get, which treat a short transfer as failure, and through le and from_le for the
// header's little-endian fields.
struct SDL_RWops {
    unsigned char* mem;
    int size;
    int pos;
    std::FILE* file;
    bool autoclose;
};

namespace {

// Streams live on the C heap, as SDL's do: opening one asks nothing of C++'s allocator.
SDL_RWops* make_stream(unsigned char* mem, int size, std::FILE* file, bool autoclose)
{
    auto* rw = static_cast<SDL_RWops*>(std::malloc(sizeof(SDL_RWops)));
    if (rw) *rw = SDL_RWops{mem, size, 0, file, autoclose};
    else soft_error("Out of memory");
    return rw;
}

}  // namespace

extern "C" {

SDL_RWops* SDL_RWFromMem(void* mem, int size)
{
    if (!mem || size < 0) return nullptr;
    return make_stream(static_cast<unsigned char*>(mem), size, nullptr, false);
}

SDL_RWops* SDL_RWFromFile(const char* file, const char* mode)
{
    std::FILE* f = file && mode ? platform_fopen(file, mode) : nullptr;
    if (!f) {
        soft_error("Couldn't open the file");
        return nullptr;
    }
    // From here the stream owns the file; if no stream could be made, nobody else holds it, so it
    // is closed at once.
    SDL_RWops* rw = make_stream(nullptr, 0, f, true);
    if (!rw) std::fclose(f);
    return rw;
}

SDL_RWops* SDL_RWFromFP(std::FILE* fp, int autoclose)
{
    if (!fp) return nullptr;
    // When this fails the file stays open, even with autoclose set, and still belongs to the
    // caller.
    return make_stream(nullptr, 0, fp, autoclose != 0);
}

}  // extern "C"

std::FILE* soft_rw_file(SDL_RWops* rw) { return rw ? rw->file : nullptr; }

extern "C" {

int SDL_RWtell(SDL_RWops* rw) { return rw->file ? int(std::ftell(rw->file)) : rw->pos; }

int SDL_RWseek(SDL_RWops* rw, int offset, int whence)
{
    if (rw->file) {
        const int from = whence == RW_SEEK_SET ? SEEK_SET : whence == RW_SEEK_CUR ? SEEK_CUR : SEEK_END;
        return std::fseek(rw->file, offset, from) == 0 ? int(std::ftell(rw->file)) : -1;
    }
    // Summed in long long so that a large offset cannot overflow int. Landing exactly on size is
    // allowed and means the end; a refused move leaves pos as it was.
    const long long to = (whence == RW_SEEK_SET ? 0LL : whence == RW_SEEK_CUR ? rw->pos : rw->size) + offset;
    if (to < 0 || to > rw->size) return -1;
    rw->pos = int(to);
    return rw->pos;
}

int SDL_RWread(SDL_RWops* rw, void* ptr, int size, int maxnum)
{
    if (size <= 0 || maxnum <= 0) return 0;
    if (rw->file) return int(std::fread(ptr, std::size_t(size), std::size_t(maxnum), rw->file));
    // Only whole objects count: with 10 bytes left and size 4, two are copied, pos moves by 8 and
    // the last 2 bytes stay unread.
    const int n = std::min(maxnum, (rw->size - rw->pos) / size);
    std::memcpy(ptr, rw->mem + rw->pos, std::size_t(n) * std::size_t(size));
    rw->pos += n * size;
    return n;
}

int SDL_RWclose(SDL_RWops* rw)
{
    // The stream is freed even when fclose fails; that result matters, since buffered writes may
    // fail only then.
    const int r = rw->file && rw->autoclose && std::fclose(rw->file) != 0 ? -1 : 0;
    std::free(rw);
    return r;
}

}  // extern "C"

namespace {

bool put(SDL_RWops* rw, const void* bytes, int n)
{
    if (rw->file) return std::fwrite(bytes, 1, std::size_t(n), rw->file) == std::size_t(n);
    // In memory a write that does not fit is refused whole, leaving pos unmoved.
    if (n > rw->size - rw->pos) return false;
    std::memcpy(rw->mem + rw->pos, bytes, std::size_t(n));
    rw->pos += n;
    return true;
}

bool get(SDL_RWops* rw, void* bytes, int n) { return SDL_RWread(rw, bytes, 1, n) == n; }

void le(unsigned char* at, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) at[i] = (unsigned char)(v >> (8 * i));
}

// Goes from the last byte down, so the first ends up lowest: 36 01 in hex gives 0x0136.
std::uint32_t from_le(const unsigned char* at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | at[i];
    return v;
}

}  // namespace

extern "C" {

// The layout SDL 1.2 writes for a surface without a palette: 24 bits a pixel
// (blue, green, red), rows bottom-up, each padded to four bytes.
int SDL_SaveBMP_RW(SDL_Surface* s, SDL_RWops* dst, int freedst)
{
    if (!dst) return -1;
    bool ok = s != nullptr;
    if (ok) {
        const int line = s->w * 3, pad = (4 - line % 4) % 4, pitch = line + pad;
        unsigned char head[54] = {'B', 'M'};
        le(head + 2, std::uint32_t(54 + pitch * s->h), 4);
        le(head + 10, 54, 4);
        le(head + 14, 40, 4);
        le(head + 18, std::uint32_t(s->w), 4);
        le(head + 22, std::uint32_t(s->h), 4);
        le(head + 26, 1, 2);
        le(head + 28, 24, 2);
        le(head + 34, std::uint32_t(pitch * s->h), 4);
        ok = put(dst, head, 54);
        // One row at a time, from the C heap: a save asks nothing of C++'s allocator.
        auto* bytes = static_cast<unsigned char*>(std::calloc(std::size_t(pitch) + 1, 1));
        // calloc's zeros are what the padding bytes hold, as the loop below writes only the
        // pixels.
        ok = ok && bytes;
        for (int y = s->h - 1; ok && y >= 0; --y) {
            const std::uint32_t* p = soft_row(s, y);
            for (int x = 0; x < s->w; ++x) {
                bytes[3 * x] = (unsigned char)p[x];
                bytes[3 * x + 1] = (unsigned char)(p[x] >> 8);
                bytes[3 * x + 2] = (unsigned char)(p[x] >> 16);
            }
            ok = put(dst, bytes, pitch);
        }
        std::free(bytes);
    }
    // The close comes first in the test so that it happens even after a failed write.
    if (freedst) ok = SDL_RWclose(dst) == 0 && ok;
    return ok ? 0 : -1;
}

// Reads uncompressed 24- and 32-bit BMP files, either row order.
SDL_Surface* SDL_LoadBMP_RW(SDL_RWops* src, int freesrc)
{
    if (!src) return nullptr;
    SDL_Surface* s = nullptr;
    unsigned char head[54];
    if (get(src, head, 54) && head[0] == 'B' && head[1] == 'M' && from_le(head + 30, 4) == 0) {
        const int bpp = int(from_le(head + 28, 2)), w = int(from_le(head + 18, 4));
        int h = int(from_le(head + 22, 4));
        const bool top_down = h < 0;
        h = top_down && h != INT_MIN ? -h : h;  // INT_MIN stays negative, refused below
        const std::uint32_t offset = from_le(head + 10, 4);
        // The pixels start where the header says, past any colour masks between.
        const bool placed = offset >= 54 && offset - 54 <= 0x7FFFFFFFu &&
                            (offset == 54 || SDL_RWseek(src, int(offset - 54), RW_SEEK_CUR) >= 0);
        if ((bpp == 24 || bpp == 32) && w > 0 && h > 0 && placed) s = soft_make_surface(0, w, h, 0);
        // soft_make_surface has already limited w, so this product fits an int.
        const int line = s ? w * bpp / 8 : 0, pitch = line + (4 - line % 4) % 4;
        auto* bytes = s ? static_cast<unsigned char*>(std::malloc(std::size_t(pitch) + 1)) : nullptr;
        for (int i = 0; s && i < h; ++i) {
            if (!bytes || !get(src, bytes, pitch)) {
                SDL_FreeSurface(s);
                s = nullptr;
                break;
            }
            std::uint32_t* p = soft_row(s, top_down ? i : h - 1 - i);
            // Three bytes give 0x00RRGGBB directly; in a 32-bit file the fourth is skipped.
            for (int x = 0; x < w; ++x) p[x] = from_le(&bytes[std::size_t(x) * (bpp / 8)], 3);
        }
        std::free(bytes);
    }
    if (!s) soft_error("Unsupported or damaged BMP file");
    if (freesrc) SDL_RWclose(src);
    return s;
}

}  // extern "C"
