// Loads the input as a picture file with canvas::load_image. Whatever the bytes,
// the load either fails with the canvas as it was, or gives a picture no larger
// than the limits with the pen at its centre; ASan catches any bad read or write
// in the decoder or the copy into the surface. The heap the load takes at its
// peak must stay within what the file declares (see budget), so that a small file
// whose data inflates far past its picture is reported; the fuzzer's -timeout
// (scripts/fuzz.sh) reports one that takes too long.
#include "graphics.hpp"

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void fail(const char* what, long long w, long long h)
{
    std::fprintf(stderr, "fuzz_image: %s (%lld x %lld)\n", what, w, h);
    std::abort();
}

// Bytes on the heap, and the most there were since the last reset, as ASan's allocator reports them.
std::atomic<long long> in_use{0}, peak{0};

void on_malloc(const volatile void*, std::size_t size)
{
    const long long now = in_use += (long long)size;
    for (long long p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
    }
}

void on_free(const volatile void* block)
{
    in_use -= (long long)__sanitizer_get_allocated_size(const_cast<const void*>(block));
}

// Pixels the file declares, padded to whole blocks of 16 x 16 as a JPEG decoder holds them;
// the largest of every size the file could be read to declare. (Read here, not by the
// decoder: it has faults that genv guards it from before asking it anything.)
long long declared_pixels(const std::uint8_t* data, std::size_t size)
{
    // A side past the limits is refused before anything is decoded: the count stops there.
    auto side = [](long long v) { return (std::min(std::llabs(v), 16384LL) + 15) / 16 * 16; };
    auto number = [&](std::size_t i, int n, bool big_endian) {
        std::uint32_t v = 0;
        for (int k = 0; k < n; ++k) v = v << 8 | data[i + std::size_t(big_endian ? k : n - 1 - k)];
        return v;
    };
    // Byte by byte as unsigned: a signed char's '\x89' never equals the byte 0x89.
    auto starts = [&](const char* magic, std::size_t n) {
        return size >= n && std::equal(magic, magic + n, data, [](char m, std::uint8_t b) { return std::uint8_t(m) == b; });
    };
    long long most = 0;
    auto take = [&](long long w, long long h) { most = std::max(most, side(w) * side(h)); };
    if (starts("BM", 2) && size >= 26) {
        if (number(14, 4, false) == 12) take(number(18, 2, false), number(20, 2, false));
        else take(std::int32_t(number(18, 4, false)), std::int32_t(number(22, 4, false)));
    }
    if (starts("\x89PNG", 4) && size >= 24) take(number(16, 4, true), number(20, 4, true));
    if (starts("GIF8", 4) && size >= 10) take(number(6, 2, false), number(8, 2, false));
    if (starts("\xFF", 1))  // a JPEG file: every frame header it could hold
        for (std::size_t i = 0; i + 9 <= size; ++i)
            if (data[i] == 0xFF && data[i + 1] >= 0xC0 && data[i + 1] <= 0xC2) take(number(i + 7, 2, true), number(i + 5, 2, true));
    return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const int hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    if (!hooked) fail("cannot watch the heap", 0, 0);
    // load_image reads files: each input is written to one scratch file per process.
    static const std::string file = "/tmp/fuzz_image_" + std::to_string(getpid());
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) fail("cannot write the scratch file", 0, 0);
    if (size > 0 && std::fwrite(data, 1, size, out) != size) fail("cannot write the scratch file", 0, 0);
    if (std::fclose(out) != 0) fail("cannot write the scratch file", 0, 0);

    genv::canvas c(3, 2);
    c.move_point(-1, -1);
    const long long before = in_use;
    peak = before;
    const bool loaded = c.load_image(file);
    const long long taken = peak - before;
    if (loaded) {
        const int w = c.width(), h = c.height();
        if (w < 1 || h < 1 || w > 16383 || h > 16383 || (long long)w * h > (1LL << 25)) fail("size past the limits", w, h);
        if (c.x() != w / 2 || c.y() != h / 2) fail("pen not at the centre", w, h);
    } else if (c.width() != 3 || c.height() != 2 || c.x() != 0 || c.y() != 0) {
        fail("a failed load changed the canvas", c.width(), c.height());
    }
    // The file read and copied a few times over, and a few dozen bytes for each pixel it
    // declares: 16-bit rows twice over as they inflate, or a JPEG's coefficients, then the
    // decoded picture and the canvas.
    const long long budget = (1LL << 20) + 4 * (long long)size + 40 * declared_pixels(data, size);
    if (taken > budget) fail("the load took more memory than the file declares (bytes taken, allowed)", taken, budget);
    return 0;
}
