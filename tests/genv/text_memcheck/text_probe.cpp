// Draws and measures TrueType texts of every awkward kind, for memcheck to
// watch SDL_ttf read them: characters cut at the end (each text in a heap block
// of its own exact length, so that a read past it is seen), stray and overlong
// bytes, characters past U+FFFF, and texts too long for a thread's stack.
//   text_probe FONT   exits 0 when every text was drawn and measured
#include "genv/graphics.hpp"

#include <cstdio>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

const char* font_file = nullptr;

std::vector<std::string> texts()
{
    const std::string lead(20, 'a');  // past the short-string buffer: the text lives in a heap block
    std::vector<std::string> out;
    for (const char* tail : {"\xC5", "\xE2\x82", "\xF0\x9F\x98", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF0\x9F\x98\x80",
                             "\xFF", "\xC5\x91"}) {
        const std::string t = lead + tail;
        out.emplace_back(t.data(), t.size());  // a block of exactly the text and its zero byte
    }
    out.emplace_back(std::string(100 << 10, 'W'));  // more than a 128 KiB stack can copy
    return out;
}

// Returns a failure count; every text is drawn and measured on a canvas of its own.
int draw_all()
{
    int failures = 0;
    for (bool antialias : {true, false}) {
        genv::canvas c(300, 40);
        if (!c.load_font(font_file, 16, antialias)) return 1;
        for (const std::string& t : texts()) {
            c << genv::move_to(2, 2);
            c.draw_text(t);
            if (c.twidth(t) < 0) ++failures;
        }
    }
    return failures;
}

void* on_small_stack(void* failures)
{
    *static_cast<int*>(failures) = draw_all();
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("usage: text_probe FONT\n");
        return 2;
    }
    font_file = argv[1];
    int failures = draw_all();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 << 10);
    int on_thread = 1;
    pthread_t thread;
    if (pthread_create(&thread, &attr, on_small_stack, &on_thread) == 0) pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    failures += on_thread;
    std::printf("text probe: %s\n", failures ? "FAIL" : "PASS");
    return failures ? 1 : 0;
}
