// The stack of the web build's one thread, for genv's check that a text fits
// on the stack before SDL_ttf copies it there. Emscripten's C library reports
// no stack for the main thread, so the web link wraps pthread_attr_getstack
// (-Wl,--wrap=pthread_attr_getstack) to give the wasm stack's bounds.
#include <emscripten/stack.h>
#include <pthread.h>

extern "C" int __wrap_pthread_attr_getstack(const pthread_attr_t*, void** addr, size_t* size)
{
    *addr = reinterpret_cast<void*>(emscripten_stack_get_end());
    *size = emscripten_stack_get_base() - emscripten_stack_get_end();
    return 0;
}
