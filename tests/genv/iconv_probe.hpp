// The C library's converter between character sets: the reference the text
// conversions are checked against.
#ifndef GENV_TESTS_ICONV_PROBE_HPP
#define GENV_TESTS_ICONV_PROBE_HPP

#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>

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

// A code point as the four bytes of UCS-4LE, the converters' input for one character.
inline std::string ucs4(std::uint32_t c)
{
    return {char(c), char(c >> 8), char(c >> 16), char(c >> 24)};
}

#endif
