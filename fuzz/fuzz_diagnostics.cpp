// Feeds the input as a compiler's messages to parse_diagnostics. Whatever the bytes and
// however long a line: at most its bound of diagnostics, each with a positive line and
// column, a severity of the four, a text within its bound taken from the line it names.
// On lines short enough for it, the result is the one a regular expression gives (the
// parser's reading before: std::regex recursing once per character, fine on short lines).
// The same input cleaned (clean_messages) is never longer, and read with its chains
// (read_diagnostics) within the same bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "queue.hpp"

namespace {

// Lines up to this long are compared with the regular expression; its recursion stays shallow.
constexpr size_t compared_line = 2000;
constexpr std::string_view cut_mark = "\u2026";

[[noreturn]] void fail(const char* why, const std::string& line) {
    std::fprintf(stderr, "fuzz_diagnostics: %s, on a line of %zu bytes beginning: %.80s\n", why, line.size(),
                 line.c_str());
    std::abort();
}

// The diagnostic the regular expression reads from one line: the first place "main.cpp:"
// starts a match (the line's start or after a '/') whose numbers are from 1 to the largest int.
bool expected_of(const std::string& line, classroom::diagnostic& d) {
    static const std::regex form(R"(main\.cpp:(\d+):(\d+): (fatal error|error|warning|note): (.*))");
    auto in_range = [](const std::string& digits, int& n) {
        size_t first = digits.find_first_not_of('0');
        if (first == std::string::npos || digits.size() - first > 10) return false;
        long long v = std::stoll(digits.substr(first));
        if (v > std::numeric_limits<int>::max()) return false;
        n = static_cast<int>(v);
        return true;
    };
    for (size_t at = line.find("main.cpp:"); at != std::string::npos; at = line.find("main.cpp:", at + 1)) {
        if (at > 0 && line[at - 1] != '/') continue;
        std::smatch m;
        if (!std::regex_search(line.begin() + static_cast<std::ptrdiff_t>(at), line.end(), m, form,
                               std::regex_constants::match_continuous))
            continue;
        if (!in_range(m[1], d.line) || !in_range(m[2], d.column)) continue;
        d.severity = m[3];
        d.text = m[4];
        return true;
    }
    return false;
}

// Whether `got` is `whole`, or `whole` cut within a character's bytes of the bound and marked.
bool same_text(const std::string& got, const std::string& whole) {
    if (whole.size() <= classroom::diagnostic_text_bytes) return got == whole;
    if (got.size() < cut_mark.size() || !std::string_view(got).ends_with(cut_mark)) return false;
    std::string_view kept(got.data(), got.size() - cut_mark.size());
    return kept.size() + 3 + cut_mark.size() >= classroom::diagnostic_text_bytes && whole.starts_with(kept);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string messages(reinterpret_cast<const char*>(data), size);
    auto found = classroom::parse_diagnostics(messages);
    if (found.size() > classroom::most_diagnostics) fail("more diagnostics than the bound", messages);

    // Line by line: each line gives at most one, and the whole is the lines' in their order.
    std::vector<classroom::diagnostic> by_line;
    for (size_t start = 0; start < messages.size() && by_line.size() < classroom::most_diagnostics;) {
        size_t end = messages.find('\n', start);
        if (end == std::string::npos) end = messages.size();
        const std::string line = messages.substr(start, end - start);
        start = end + 1;
        auto one = classroom::parse_diagnostics(line);
        if (one.size() > 1) fail("more than one diagnostic from one line", line);
        classroom::diagnostic e;
        if (line.size() <= compared_line) {
            bool expected = expected_of(line, e);
            if (expected != (one.size() == 1)) fail(expected ? "a diagnostic missed" : "a diagnostic not there", line);
            if (!expected) continue;
            const auto& d = one[0];
            if (d.line != e.line || d.column != e.column || d.severity != e.severity)
                fail("a place or severity other than the regular expression's", line);
            if (!same_text(d.text, e.text)) fail("a text other than the regular expression's", line);
        } else if (one.size() == 1) {
            // A long line: a diagnostic well formed, its text from the line.
            const auto& d = one[0];
            if (d.line < 1 || d.column < 1) fail("a line or column below 1", line);
            if (d.severity != "fatal error" && d.severity != "error" && d.severity != "warning" &&
                d.severity != "note")
                fail("an unknown severity", line);
            if (d.text.size() > classroom::diagnostic_text_bytes) fail("a text past its bound", line);
            std::string_view text(d.text);
            if (text.ends_with(cut_mark)) text.remove_suffix(cut_mark.size());
            if (line.find("main.cpp:") == std::string::npos ||
                line.find(": " + d.severity + ": " + std::string(text)) == std::string::npos)
                fail("a diagnostic not from its line", line);
        }
        by_line.insert(by_line.end(), one.begin(), one.end());
    }
    if (by_line.size() != found.size()) fail("other diagnostics than its lines'", messages);
    for (size_t i = 0; i < found.size(); ++i)
        if (found[i].line != by_line[i].line || found[i].column != by_line[i].column ||
            found[i].severity != by_line[i].severity || found[i].text != by_line[i].text)
            fail("other diagnostics than its lines'", messages);

    // The messages a student is shown: never longer, and read within the same bounds, each
    // diagnostic well formed wherever a chain put it.
    const std::string cleaned = classroom::clean_messages(messages);
    if (cleaned.size() > messages.size()) fail("cleaned messages longer than the messages", messages);
    auto read = classroom::read_diagnostics(cleaned);
    if (read.size() > classroom::most_diagnostics) fail("more read diagnostics than the bound", messages);
    for (auto& d : read) {
        if (d.line < 1 || d.column < 1) fail("a read line or column below 1", messages);
        if (d.severity != "fatal error" && d.severity != "error" && d.severity != "warning" && d.severity != "note")
            fail("a read diagnostic of an unknown severity", messages);
        if (d.text.size() > classroom::diagnostic_text_bytes) fail("a read text past its bound", messages);
    }
    return 0;
}
