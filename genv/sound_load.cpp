// Sounds from files: WAV (PCM) read by genv, Ogg Vorbis decoded by stb_vorbis,
// both converted once to the mixer's 44,100 Hz 16-bit stereo.
//
// A file is read whole and every size it declares is checked against its real
// length before anything of that size is made: a header that claims gigabytes
// is refused by the bytes that are there. stb_vorbis is plain C in one header,
// as stb_image is for pictures: it builds wherever genv does, the web included.
#include "audio.hpp"
#include "files.hpp"

#include <SDL/SDL.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <math.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace genv {
namespace {

// The sines and cosines of the decoder's tables, computed alike on every system: each system's
// library may round them otherwise in the last place, and a table a little off changes samples,
// where a sound must decode to the same samples everywhere. Only + - * / and floor, which every
// system rounds alike: the angle brought within pi/4 of a multiple of pi/2 (pi/2 in two parts,
// so that the subtraction loses nothing), then the Taylor series, whose terms past x^17 are below
// double precision there.
double sine_near_zero(double x)
{
    const double x2 = x * x;
    double term = x, sum = x;
    for (int k = 1; k <= 8; ++k) {
        term = -term * x2 / double((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

double cosine_near_zero(double x)
{
    const double x2 = x * x;
    double term = 1, sum = 1;
    for (int k = 1; k <= 9; ++k) {
        term = -term * x2 / double((2 * k - 1) * (2 * k));
        sum += term;
    }
    return sum;
}

// x - k pi/2 and k mod 4, for the k nearest x / (pi/2).
double reduced(double x, int& quadrant)
{
    const double half_pi_high = 1.5707963267341256e+00;  // the first 33 bits of pi/2
    const double half_pi_low = 6.0770943833273660e-11;   // the rest
    const double k = std::floor(x * 0.63661977236758134 + 0.5);
    quadrant = int(k - 4 * std::floor(k / 4));
    return (x - k * half_pi_high) - k * half_pi_low;
}

double vorbis_sin(double x)
{
    int q = 0;
    const double r = reduced(x, q);
    return q == 0 ? sine_near_zero(r) : q == 1 ? cosine_near_zero(r) : q == 2 ? -sine_near_zero(r) : -cosine_near_zero(r);
}

double vorbis_cos(double x)
{
    int q = 0;
    const double r = reduced(x, q);
    return q == 0 ? cosine_near_zero(r) : q == 1 ? -sine_near_zero(r) : q == 2 ? -cosine_near_zero(r) : sine_near_zero(r);
}

}  // namespace
}  // namespace genv

#define STB_VORBIS_NO_STDIO  // the file is read below, once its framing is checked
#define STB_VORBIS_NO_PUSHDATA_API
// Where the C library leaves pi out (strict ISO C++, as on Windows), the decoder would take a float
// pi of its own for its tables: the same double pi everywhere.
#ifndef M_PI
#define M_PI 3.14159265358979323846
#endif
// math.h is in already: these names reach only the decoder's own calls.
#define sin genv::vorbis_sin
#define cos genv::vorbis_cos
#include <stb/stb_vorbis.h>
#undef sin
#undef cos

namespace genv {

namespace {

// Ten minutes, converted: 106 MB of samples.
constexpr long long max_frames = 10LL * 60 * audio_rate;
// A WAV of ten minutes at 192 kHz stereo is 461 MB; no sound needs a file larger.
constexpr long long max_file = 1LL << 29;
// Rates past this are no sound of any device.
constexpr long long max_rate = 1000000;

// The whole of a regular file; false for anything else (a FIFO, a device, a folder) or past max_file.
bool read_file(const std::string& file, std::vector<unsigned char>& data) { return read_whole_file(file, data, max_file); }

unsigned le16(const unsigned char* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
unsigned long le32(const unsigned char* p) { return le16(p) | (unsigned long)le16(p + 2) << 16; }

// Samples at some rate, one or two channels, as read from a file.
struct pcm {
    std::vector<std::int16_t> samples;
    int channels = 0;
    long long rate = 0;
    long long frames() const { return (long long)samples.size() / channels; }
};

// The frames a sound of frames at rate has at the mixer's rate; 0 for none or too many.
long long converted_frames(long long frames, long long rate)
{
    const long long n = frames * audio_rate / rate;
    return n > max_frames ? 0 : n;
}

// Converts to 44,100 Hz stereo, each output frame the straight line between the two
// input frames around its time, in integers: the same samples on every platform.
bool convert(const pcm& in, std::vector<std::int16_t>& out)
{
    const long long n_in = in.frames();
    const long long n_out = converted_frames(n_in, in.rate);
    if (n_out == 0) return false;
    try {
        out.resize(std::size_t(n_out) * 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const std::int16_t* s = in.samples.data();
    const int ch = in.channels;
    for (long long j = 0; j < n_out; ++j) {
        const long long num = j * in.rate;
        const long long i = num / audio_rate, frac = num % audio_rate;
        const long long next = i + 1 < n_in ? i + 1 : i;
        for (int c = 0; c < 2; ++c) {
            const int from = ch == 2 ? c : 0;
            const long long a = s[i * ch + from], b = s[next * ch + from];
            out[std::size_t(j) * 2 + c] = std::int16_t(a + (b - a) * frac / audio_rate);
        }
    }
    return true;
}

// A RIFF WAVE file of PCM samples: 8 bits unsigned or 16 bits signed, one or two channels.
bool read_wav(const std::vector<unsigned char>& d, pcm& out)
{
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
        return false;
    unsigned tag = 0, channels = 0, bits = 0, align = 0;
    unsigned long rate = 0;
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    for (std::size_t at = 12; at + 8 <= d.size() && !data;) {
        const unsigned char* id = &d[at];
        const unsigned long size = le32(&d[at + 4]);
        at += 8;
        // Measured against what remains after the chunk's header, never the whole file: a chunk
        // that claims more runs past the end (cut short, or a size that lies).
        if (size > d.size() - at) return false;
        const unsigned char* body = d.data() + at;  // at may be the end itself, for an empty last chunk
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (size < 16) return false;
            tag = le16(body);
            channels = le16(body + 2);
            rate = le32(body + 4);
            align = le16(body + 12);
            bits = le16(body + 14);
            // The extensible form names its kind in the first two bytes of its subformat.
            if (tag == 0xFFFE && size >= 40) tag = le16(body + 24);
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (!tag) return false;  // the format must come first
            data = body;
            length = size;
        }
        at += size + (size & 1);
    }
    if (!data || tag != 1 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16) || rate == 0 ||
        rate > max_rate || align != channels * bits / 8)
        return false;
    const long long frames = (long long)(length / align);  // a frame cut short at the end is left out
    if (converted_frames(frames, rate) == 0) return false;
    out.channels = int(channels);
    out.rate = (long long)rate;
    try {
        out.samples.resize(std::size_t(frames) * channels);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t k = 0; k < out.samples.size(); ++k)
        out.samples[k] = bits == 8 ? std::int16_t((int(data[k]) - 128) * 256) : std::int16_t(le16(data + 2 * k));
    return true;
}

// An Ogg page's check sum: CRC-32 of polynomial 0x04C11DB7, most significant bit first, over the
// page with its own check sum field read as 0.
std::uint32_t ogg_crc(const unsigned char* page, std::size_t size)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? r << 1 ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (std::size_t k = 0; k < size; ++k) {
        const unsigned char byte = k >= 22 && k < 26 ? 0 : page[k];
        crc = crc << 8 ^ table[(crc >> 24 ^ byte) & 0xFF];
    }
    return crc;
}

// Whether the file is whole Ogg pages one after the other to its very end, each with its
// check sum right and the last one marked as the stream's end: a file cut short or damaged
// is refused before it is decoded.
bool ogg_pages_fit(const std::vector<unsigned char>& d)
{
    std::size_t at = 0;
    bool last = false;
    while (at < d.size()) {
        if (last || d.size() - at < 27 || std::memcmp(&d[at], "OggS", 4) != 0) return false;
        const std::size_t segments = d[at + 26];
        if (d.size() - at - 27 < segments) return false;
        std::size_t body = 0;
        for (std::size_t k = 0; k < segments; ++k) body += d[at + 27 + k];
        if (d.size() - at - 27 - segments < body) return false;
        const std::size_t size = 27 + segments + body;
        if (ogg_crc(&d[at], size) != le32(&d[at + 22])) return false;
        last = (d[at + 5] & 4) != 0;
        at += size;
    }
    return last;
}

bool read_ogg(const std::vector<unsigned char>& d, pcm& out)
{
    if (d.size() < 4 || std::memcmp(d.data(), "OggS", 4) != 0 || !ogg_pages_fit(d) || d.size() > INT32_MAX) return false;
    int error = 0;
    stb_vorbis* v = stb_vorbis_open_memory(d.data(), int(d.size()), &error, nullptr);
    if (!v) return false;
    const stb_vorbis_info info = stb_vorbis_get_info(v);
    bool ok = (info.channels == 1 || info.channels == 2) && info.sample_rate > 0 && info.sample_rate <= max_rate;
    if (ok) {
        out.channels = info.channels;
        out.rate = info.sample_rate;
        // The samples grow only as the file's packets decode, and no further than the longest sound.
        const long long most = (max_frames + 1) * out.rate / audio_rate + 1;
        short chunk[4096];
        try {
            for (;;) {
                const int n = stb_vorbis_get_samples_short_interleaved(v, out.channels, chunk, 4096);
                if (n <= 0) break;
                if (out.frames() + n > most) {
                    ok = false;
                    break;
                }
                out.samples.insert(out.samples.end(), chunk, chunk + std::size_t(n) * out.channels);
            }
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        ok = ok && stb_vorbis_get_error(v) == VORBIS__no_error && out.frames() > 0;
    }
    stb_vorbis_close(v);
    return ok;
}

}  // namespace

bool decode_sound(const std::string& file, std::vector<std::int16_t>& out)
{
    std::vector<unsigned char> data;
    if (!read_file(file, data)) return false;
    pcm in;
    if (!read_wav(data, in) && !read_ogg(data, in)) return false;
    data = std::vector<unsigned char>();
    return convert(in, out);
}

}  // namespace genv
