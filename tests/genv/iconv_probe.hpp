// The C library's converter between character sets: the reference the text
// conversions are checked against. On Windows, whose C library has none, the
// system's own code page tables serve.
#ifndef GENV_TESTS_ICONV_PROBE_HPP
#define GENV_TESTS_ICONV_PROBE_HPP

#include <cstdint>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <cstring>

class converter {
public:
    converter(const char* to, const char* from) : to_page(page(to)), from_page(page(from)) {}

    bool ok() const { return to_page != 0 && from_page != 0; }

    // All of in converted; nothing where either side refuses any of it or would put a substitute in its place.
    std::optional<std::string> operator()(const std::string& in)
    {
        std::wstring wide;
        if (from_page == ucs4_page) {
            if (in.size() % 4) return std::nullopt;
            for (std::size_t i = 0; i < in.size(); i += 4) {
                std::uint32_t c = 0;
                for (int k = 3; k >= 0; --k) c = c << 8 | static_cast<unsigned char>(in[i + k]);
                if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
                if (c >= 0x10000) {
                    wide += wchar_t(0xD800 + ((c - 0x10000) >> 10));
                    wide += wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF));
                } else {
                    wide += wchar_t(c);
                }
            }
        } else if (!in.empty()) {
            const int n = MultiByteToWideChar(from_page, MB_ERR_INVALID_CHARS, in.data(), int(in.size()), nullptr, 0);
            if (n <= 0) return std::nullopt;
            wide.resize(std::size_t(n));
            MultiByteToWideChar(from_page, MB_ERR_INVALID_CHARS, in.data(), int(in.size()), wide.data(), n);
            // Windows-1250 maps the bytes it leaves unassigned to the C1 controls of the same
            // number; the C library refuses them (ISO 8859-2 assigns its C1 controls).
            if (from_page == 1250)
                for (wchar_t c : wide)
                    if (c >= 0x80 && c <= 0x9F) return std::nullopt;
            if (from_page != CP_UTF8) {
                std::string back(in.size() * 2 + 8, '\0');
                BOOL substituted = FALSE;
                const int m = WideCharToMultiByte(from_page, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()),
                                                  back.data(), int(back.size()), nullptr, &substituted);
                if (substituted || m != int(in.size()) || std::memcmp(back.data(), in.data(), in.size()) != 0)
                    return std::nullopt;
            }
        }
        if (wide.empty()) return std::string();
        if (to_page == 1250)
            for (wchar_t c : wide)
                if (c >= 0x80 && c <= 0x9F) return std::nullopt;
        if (to_page == ucs4_page) {
            std::string out;
            for (std::size_t i = 0; i < wide.size(); ++i) {
                std::uint32_t c = std::uint16_t(wide[i]);
                if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size())
                    c = 0x10000 + ((c - 0xD800) << 10) + (std::uint16_t(wide[++i]) - 0xDC00);
                for (int k = 0; k < 4; ++k) out += char(c >> (8 * k));
            }
            return out;
        }
        BOOL substituted = FALSE;
        BOOL* check = to_page == CP_UTF8 ? nullptr : &substituted;
        const DWORD flags = to_page == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
        const int n = WideCharToMultiByte(to_page, flags, wide.data(), int(wide.size()), nullptr, 0, nullptr, check);
        if (n <= 0 || substituted) return std::nullopt;
        std::string out(std::size_t(n), '\0');
        WideCharToMultiByte(to_page, flags, wide.data(), int(wide.size()), out.data(), n, nullptr, check);
        return out;
    }

private:
    static constexpr unsigned ucs4_page = 0xFFFFFFFF;
    static unsigned page(const char* name)
    {
        if (std::strcmp(name, "UCS-4LE") == 0) return ucs4_page;
        if (std::strcmp(name, "UTF-8") == 0) return CP_UTF8;
        const unsigned p = std::strcmp(name, "CP1250") == 0 ? 1250 : std::strcmp(name, "ISO-8859-2") == 0 ? 28592 : 0;
        return p && IsValidCodePage(p) ? p : 0;
    }
    unsigned to_page, from_page;
};

#else
#include <iconv.h>

class converter {
public:
    converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~converter()
    {
        if (ok()) iconv_close(cd);
    }
    converter(const converter&) = delete;
    converter& operator=(const converter&) = delete;

    bool ok() const { return cd != iconv_t(-1); }

    // All of in converted; nothing where the converter refuses any of it, or puts a
    // substitute in its place (musl's converter writes '*' and counts it irreversible).
    std::optional<std::string> operator()(const std::string& in)
    {
        std::string out(4 * in.size() + 8, '\0');
        char* ip = const_cast<char*>(in.data());
        char* op = out.data();
        std::size_t il = in.size(), ol = out.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) != 0 || il != 0) return std::nullopt;
        out.resize(out.size() - ol);
        return out;
    }

private:
    iconv_t cd;
};
#endif

// A code point as the four bytes of UCS-4LE, the converters' input for one character.
inline std::string ucs4(std::uint32_t c)
{
    return {char(c), char(c >> 8), char(c >> 16), char(c >> 24)};
}

#endif
