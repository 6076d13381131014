// The part of the SDL 1.2 interface that genv and its tests use, for the
// platforms without SDL (the web, Windows). genv's sources are written against
// SDL 1.2; there these calls land in genv/soft/, which does the work on genv's
// own pixels, and in the platform's own folder, which shows a frame with one
// write and brings in the input. Values and layouts are SDL 1.2's, so that the
// same source means the same thing on every platform.
#ifndef GENV_SOFT_SDL_H
#define GENV_SOFT_SDL_H

#include <stdint.h>
#include <stdio.h>

#define SDLCALL

typedef uint8_t Uint8;
typedef int8_t Sint8;
typedef uint16_t Uint16;
typedef int16_t Sint16;
typedef uint32_t Uint32;
typedef int32_t Sint32;

#ifdef __cplusplus
extern "C" {
#endif

// Start and end

#define SDL_INIT_TIMER 0x00000001
#define SDL_INIT_AUDIO 0x00000010
#define SDL_INIT_VIDEO 0x00000020

typedef struct SDL_version {
    Uint8 major, minor, patch;
} SDL_version;

// Starts the input and the clock.
int SDL_Init(Uint32 flags);
// Which of the given subsystems are running.
Uint32 SDL_WasInit(Uint32 flags);
// Stops the timer and input.
void SDL_Quit(void);
// 1.2.68: the behaviour of the compatibility layer on SDL2 (see surfaces.cpp).
const SDL_version* SDL_Linked_Version(void);
// The last failure, in words.
char* SDL_GetError(void);
// Sets an environment variable from "NAME=value"; 0 on success.
int SDL_putenv(const char* variable);

// Surfaces

#define SDL_SWSURFACE 0x00000000
#define SDL_HWSURFACE 0x00000001
#define SDL_SRCCOLORKEY 0x00001000
#define SDL_RLEACCELOK 0x00002000
#define SDL_RLEACCEL 0x00004000
#define SDL_SRCALPHA 0x00010000
#define SDL_DOUBLEBUF 0x40000000
#define SDL_FULLSCREEN 0x80000000
#define SDL_MUSTLOCK(s) (0)

typedef struct SDL_Rect {
    Sint16 x, y;
    Uint16 w, h;
} SDL_Rect;

typedef struct SDL_Color {
    Uint8 r, g, b, unused;
} SDL_Color;

typedef struct SDL_PixelFormat {
    void* palette;
    Uint8 BitsPerPixel, BytesPerPixel;
    Uint8 Rloss, Gloss, Bloss, Aloss;
    Uint8 Rshift, Gshift, Bshift, Ashift;
    Uint32 Rmask, Gmask, Bmask, Amask;
    Uint32 colorkey;
    Uint8 alpha;
} SDL_PixelFormat;

// Always 32 bits a pixel, 0x00RRGGBB; an image of text also has alpha in the top byte (SDL_SRCALPHA).
typedef struct SDL_Surface {
    Uint32 flags;
    SDL_PixelFormat* format;
    int w, h;
    Uint16 pitch;
    void* pixels;
    int offset;
    void* hwdata;
    SDL_Rect clip_rect;
    Uint32 unused1;
    Uint32 locked;
    void* map;
    unsigned int format_version;
    int refcount;
} SDL_Surface;

SDL_Surface* SDL_CreateRGBSurface(Uint32 flags, int width, int height, int depth, Uint32 Rmask, Uint32 Gmask,
                                  Uint32 Bmask, Uint32 Amask);
void SDL_FreeSurface(SDL_Surface* surface);
int SDL_LockSurface(SDL_Surface* surface);
void SDL_UnlockSurface(SDL_Surface* surface);
Uint32 SDL_MapRGB(const SDL_PixelFormat* format, Uint8 r, Uint8 g, Uint8 b);
int SDL_FillRect(SDL_Surface* dst, SDL_Rect* dstrect, Uint32 color);
int SDL_UpperBlit(SDL_Surface* src, SDL_Rect* srcrect, SDL_Surface* dst, SDL_Rect* dstrect);
#define SDL_BlitSurface SDL_UpperBlit
int SDL_SetColorKey(SDL_Surface* surface, Uint32 flag, Uint32 key);
SDL_Surface* SDL_ConvertSurface(SDL_Surface* src, SDL_PixelFormat* fmt, Uint32 flags);

// Files and memory

typedef struct SDL_RWops SDL_RWops;
SDL_RWops* SDL_RWFromMem(void* mem, int size);
SDL_RWops* SDL_RWFromFile(const char* file, const char* mode);
// A stream over an open file, closed with the stream when autoclose is set.
SDL_RWops* SDL_RWFromFP(FILE* fp, int autoclose);
int SDL_RWtell(SDL_RWops* context);
#define RW_SEEK_SET 0
#define RW_SEEK_CUR 1
#define RW_SEEK_END 2
// Moves to offset from the start, the current place or the end; the new place, or -1.
int SDL_RWseek(SDL_RWops* context, int offset, int whence);
// Reads up to maxnum objects of size bytes; how many whole objects were read, or -1.
int SDL_RWread(SDL_RWops* context, void* ptr, int size, int maxnum);
int SDL_RWclose(SDL_RWops* context);
// Writes a 24-bit BMP, as SDL 1.2 does for a surface without a palette.
int SDL_SaveBMP_RW(SDL_Surface* surface, SDL_RWops* dst, int freedst);
#define SDL_SaveBMP(surface, file) SDL_SaveBMP_RW(surface, SDL_RWFromFile(file, "wb"), 1)
SDL_Surface* SDL_LoadBMP_RW(SDL_RWops* src, int freesrc);
#define SDL_LoadBMP(file) SDL_LoadBMP_RW(SDL_RWFromFile(file, "rb"), 1)

// The window: the page's canvas, or a window of the system

SDL_Surface* SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags);
SDL_Surface* SDL_GetVideoSurface(void);
int SDL_Flip(SDL_Surface* screen);
void SDL_WM_SetCaption(const char* title, const char* icon);
void SDL_WM_GetCaption(char** title, char** icon);

// Events

#define SDL_RELEASED 0
#define SDL_PRESSED 1
#define SDL_QUERY -1
#define SDL_DISABLE 0
#define SDL_ENABLE 1

typedef enum {
    SDL_NOEVENT = 0,
    SDL_ACTIVEEVENT,
    SDL_KEYDOWN,
    SDL_KEYUP,
    SDL_MOUSEMOTION,
    SDL_MOUSEBUTTONDOWN,
    SDL_MOUSEBUTTONUP,
    SDL_JOYAXISMOTION,
    SDL_JOYBALLMOTION,
    SDL_JOYHATMOTION,
    SDL_JOYBUTTONDOWN,
    SDL_JOYBUTTONUP,
    SDL_QUIT,
    SDL_SYSWMEVENT,
    SDL_EVENT_RESERVEDA,
    SDL_EVENT_RESERVEDB,
    SDL_VIDEORESIZE,
    SDL_VIDEOEXPOSE,
    SDL_USEREVENT = 24,
    SDL_NUMEVENTS = 32
} SDL_EventType;

#define SDL_EVENTMASK(X) (1 << (X))
#define SDL_QUITMASK SDL_EVENTMASK(SDL_QUIT)
#define SDL_ALLEVENTS 0xFFFFFFFF

// SDL 1.2's key symbols, those of the keys genv gives codes to and a few more;
// any other number is a key symbol all the same.
typedef enum {
    SDLK_UNKNOWN = 0,
    SDLK_BACKSPACE = 8,
    SDLK_TAB = 9,
    SDLK_RETURN = 13,
    SDLK_ESCAPE = 27,
    SDLK_SPACE = 32,
    SDLK_a = 97, SDLK_b, SDLK_c, SDLK_d, SDLK_e, SDLK_f, SDLK_g, SDLK_h, SDLK_i, SDLK_j, SDLK_k, SDLK_l, SDLK_m,
    SDLK_n, SDLK_o, SDLK_p, SDLK_q, SDLK_r, SDLK_s, SDLK_t, SDLK_u, SDLK_v, SDLK_w, SDLK_x, SDLK_y, SDLK_z,
    SDLK_DELETE = 127,
    SDLK_WORLD_68 = 228,
    SDLK_KP_ENTER = 271,
    SDLK_UP = 273, SDLK_DOWN, SDLK_RIGHT, SDLK_LEFT, SDLK_INSERT, SDLK_HOME, SDLK_END, SDLK_PAGEUP, SDLK_PAGEDOWN,
    SDLK_F1 = 282, SDLK_F2, SDLK_F3, SDLK_F4, SDLK_F5, SDLK_F6, SDLK_F7, SDLK_F8, SDLK_F9, SDLK_F10, SDLK_F11,
    SDLK_F12, SDLK_F13, SDLK_F14, SDLK_F15,
    SDLK_NUMLOCK = 300, SDLK_CAPSLOCK, SDLK_SCROLLOCK, SDLK_RSHIFT, SDLK_LSHIFT, SDLK_RCTRL, SDLK_LCTRL,
    SDLK_RALT, SDLK_LALT, SDLK_RMETA, SDLK_LMETA, SDLK_LSUPER, SDLK_RSUPER,
    SDLK_MENU = 319,
    SDLK_LAST = 323
} SDLKey;
typedef int SDLMod;
#define KMOD_NONE 0x0000
#define KMOD_LSHIFT 0x0001
#define KMOD_RSHIFT 0x0002
#define KMOD_LCTRL 0x0040
#define KMOD_RCTRL 0x0080
#define KMOD_LALT 0x0100
#define KMOD_RALT 0x0200
#define KMOD_SHIFT (KMOD_LSHIFT | KMOD_RSHIFT)
#define KMOD_CTRL (KMOD_LCTRL | KMOD_RCTRL)
#define KMOD_ALT (KMOD_LALT | KMOD_RALT)

typedef struct SDL_keysym {
    Uint8 scancode;
    SDLKey sym;
    SDLMod mod;
    Uint16 unicode;
} SDL_keysym;

// SDL_ActiveEvent::state: what the window gained or lost.
#define SDL_APPMOUSEFOCUS 0x01
#define SDL_APPINPUTFOCUS 0x02
#define SDL_APPACTIVE 0x04

typedef struct SDL_ActiveEvent {
    Uint8 type, gain, state;
} SDL_ActiveEvent;
typedef struct SDL_KeyboardEvent {
    Uint8 type, which, state;
    SDL_keysym keysym;
} SDL_KeyboardEvent;
typedef struct SDL_MouseMotionEvent {
    Uint8 type, which, state;
    Uint16 x, y;
    Sint16 xrel, yrel;
} SDL_MouseMotionEvent;
typedef struct SDL_MouseButtonEvent {
    Uint8 type, which, button, state;
    Uint16 x, y;
} SDL_MouseButtonEvent;
typedef struct SDL_ResizeEvent {
    Uint8 type;
    int w, h;
} SDL_ResizeEvent;
typedef struct SDL_QuitEvent {
    Uint8 type;
} SDL_QuitEvent;
typedef struct SDL_UserEvent {
    Uint8 type;
    int code;
    void* data1;
    void* data2;
} SDL_UserEvent;
typedef struct SDL_SysWMmsg SDL_SysWMmsg;
typedef struct SDL_SysWMEvent {
    Uint8 type;
    SDL_SysWMmsg* msg;
} SDL_SysWMEvent;

typedef union SDL_Event {
    Uint8 type;
    SDL_ActiveEvent active;
    SDL_KeyboardEvent key;
    SDL_MouseMotionEvent motion;
    SDL_MouseButtonEvent button;
    SDL_ResizeEvent resize;
    SDL_QuitEvent quit;
    SDL_UserEvent user;
    SDL_SysWMEvent syswm;
} SDL_Event;

typedef enum { SDL_ADDEVENT, SDL_PEEKEVENT, SDL_GETEVENT } SDL_eventaction;
typedef int(SDLCALL* SDL_EventFilter)(const SDL_Event* event);

// Moves pending keys, mouse moves and clicks into the queue.
void SDL_PumpEvents(void);
int SDL_PeepEvents(SDL_Event* events, int numevents, SDL_eventaction action, Uint32 mask);
int SDL_PollEvent(SDL_Event* event);
// Waits until an event comes (on the web yielding to the page); 0 only if input cannot go on.
int SDL_WaitEvent(SDL_Event* event);
int SDL_PushEvent(SDL_Event* event);
void SDL_SetEventFilter(SDL_EventFilter filter);
int SDL_EnableUNICODE(int enable);

// Mouse

#define SDL_BUTTON(X) (1 << ((X)-1))
#define SDL_BUTTON_LEFT 1
#define SDL_BUTTON_MIDDLE 2
#define SDL_BUTTON_RIGHT 3
#define SDL_BUTTON_WHEELUP 4
#define SDL_BUTTON_WHEELDOWN 5
#define SDL_BUTTON_LMASK SDL_BUTTON(SDL_BUTTON_LEFT)

int SDL_ShowCursor(int toggle);
void SDL_WarpMouse(Uint16 x, Uint16 y);
Uint8 SDL_GetMouseState(int* x, int* y);

// Audio: genv's own format only, 16-bit stereo (the platform's rate may differ: see its audio.cpp)

#define AUDIO_S16LSB 0x8010
#define AUDIO_S16SYS AUDIO_S16LSB

typedef struct SDL_AudioSpec {
    int freq;
    Uint16 format;
    Uint8 channels;
    Uint8 silence;
    Uint16 samples;
    Uint16 padding;
    Uint32 size;
    void (*callback)(void* userdata, Uint8* stream, int len);
    void* userdata;
} SDL_AudioSpec;

// Starts a part of the library; the audio needs nothing before SDL_OpenAudio.
int SDL_InitSubSystem(Uint32 flags);
// Opens the sound device for 44,100 Hz 16-bit stereo (obtained must be null), paused; -1 without one.
int SDL_OpenAudio(SDL_AudioSpec* desired, SDL_AudioSpec* obtained);
// Starts (0) or pauses (1) the calls of the callback.
void SDL_PauseAudio(int pause_on);
// Keeps the callback from running until SDL_UnlockAudio.
void SDL_LockAudio(void);
void SDL_UnlockAudio(void);
// Stops the callback and closes the device.
void SDL_CloseAudio(void);

// Time: timers of the library's own

typedef Uint32 (*SDL_NewTimerCallback)(Uint32 interval, void* param);
typedef struct SDL_TimerRow* SDL_TimerID;

Uint32 SDL_GetTicks(void);
void SDL_Delay(Uint32 ms);
SDL_TimerID SDL_AddTimer(Uint32 interval, SDL_NewTimerCallback callback, void* param);
int SDL_RemoveTimer(SDL_TimerID id);

#ifdef __cplusplus
}
#endif

#endif
