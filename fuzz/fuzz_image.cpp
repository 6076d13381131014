// Loads the input as a picture file with canvas::load_image. Whatever the bytes,
// the load either fails with the canvas as it was, or gives a picture no larger
// than the limits with the pen at its centre; ASan catches any bad read or write
// in the decoder or the copy into the surface.
#include "graphics.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void fail(const char* what, int w, int h)
{
    std::fprintf(stderr, "fuzz_image: %s (%d x %d)\n", what, w, h);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // load_image reads files: each input is written to one scratch file per process.
    static const std::string file = "/tmp/fuzz_image_" + std::to_string(getpid());
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) fail("cannot write the scratch file", 0, 0);
    if (size > 0 && std::fwrite(data, 1, size, out) != size) fail("cannot write the scratch file", 0, 0);
    if (std::fclose(out) != 0) fail("cannot write the scratch file", 0, 0);

    genv::canvas c(3, 2);
    c.move_point(-1, -1);
    if (c.load_image(file)) {
        const int w = c.width(), h = c.height();
        if (w < 1 || h < 1 || w > 16383 || h > 16383 || (long long)w * h > (1LL << 25)) fail("size past the limits", w, h);
        if (c.x() != w / 2 || c.y() != h / 2) fail("pen not at the centre", w, h);
    } else if (c.width() != 3 || c.height() != 2 || c.x() != 0 || c.y() != 0) {
        fail("a failed load changed the canvas", c.width(), c.height());
    }
    return 0;
}
