// Compiler messages read into diagnostics: the lines about main.cpp by line and column,
// whatever else a compiler prints, on lines of any length and any bytes, within bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "queue.hpp"

namespace classroom {
namespace {

struct expected {
    int line, column;
    std::string severity, text;
};

struct parse_case {
    const char* name;
    std::string messages;
    std::vector<expected> found;
};

std::string letters(size_t n) { return std::string(n, 'x'); }

TEST(parse_diagnostics, reads_the_lines_about_main_cpp) {
    const char nul_and_bad_utf8_bytes[] = "main.cpp:2:3: error: a\0b\xff\xfe\xc3";
    const std::string nul_and_bad_utf8(nul_and_bad_utf8_bytes, sizeof nul_and_bad_utf8_bytes - 1);
    const parse_case cases[] = {
        {"clang's error, warning, note and fatal error",
         "main.cpp:4:9: error: cannot initialize a variable of type 'int'\n"
         "main.cpp:1:10: fatal error: 'nope.hpp' file not found\n"
         "main.cpp:3:5: warning: unused variable 'x' [-Wunused-variable]\n"
         "main.cpp:2:1: note: in instantiation of function template\n",
         {{4, 9, "error", "cannot initialize a variable of type 'int'"},
          {1, 10, "fatal error", "'nope.hpp' file not found"},
          {3, 5, "warning", "unused variable 'x' [-Wunused-variable]"},
          {2, 1, "note", "in instantiation of function template"}}},
        {"after a folder, and the last line without its newline",
         "/job/main.cpp:7:2: error: expected ';'\nsrc/main.cpp:8:1: error: no newline",
         {{7, 2, "error", "expected ';'"}, {8, 1, "error", "no newline"}}},
        {"other files and lines are not about main.cpp",
         "In file included from main.cpp:1:\n"
         "/usr/include/genv/graphics.hpp:3:4: error: in a header\n"
         "mymain.cpp:1:1: error: another file\n"
         "xmain.cpp:1:1: error: another file\n"
         "em++: error: linker command failed\n"
         "1 error generated.\n",
         {}},
        {"lines that almost match",
         "main.cpp:1: error: no column\n"
         "main.cpp:1:2 error: no colon\n"
         "main.cpp:1:2: remark: not a severity\n"
         "main.cpp:1:2: error:no space\n"
         "main.cpp:a:2: error: a letter\n"
         "main.cpp:-1:2: error: a sign\n"
         "main.cpp:0:2: error: line 0\n"
         "main.cpp:1:0: error: column 0\n"
         "main.cpp:99999999999:2: error: past an int\n"
         "main.cpp::2: error: no line\n"
         "main,cpp:1:2: error: a comma\n"
         " main.cpp:1:2: error: a space before\n",
         {}},
        {"a failed try on a line, then a real one after a '/'",
         "main.cpp:1: in /x/main.cpp:5:6: warning: second place\n",
         {{5, 6, "warning", "second place"}}},
        {"the first place on a line that is one",
         "/a/main.cpp:1:2: error: one /b/main.cpp:3:4: error: two\n",
         {{1, 2, "error", "one /b/main.cpp:3:4: error: two"}}},
        {"leading zeros, the largest int, empty text, a carriage return",
         "main.cpp:007:02: error: \nmain.cpp:2147483647:1: note: last\nmain.cpp:3:4: error: dos\r\nmain.cpp:5:6: error: \r",
         {{7, 2, "error", ""}, {2147483647, 1, "note", "last"}, {3, 4, "error", "dos"}, {5, 6, "error", ""}}},
        {"NUL and invalid UTF-8 kept as bytes", nul_and_bad_utf8 + "\n",
         {{2, 3, "error", std::string("a\0b\xff\xfe\xc3", 6)}}},
        {"a NUL before main.cpp is not a folder", std::string("\0main.cpp:1:1: error: x\n", 24), {}},
        {"an #error of 100,000 letters, cut",
         "main.cpp:1:2: error: " + letters(100'000) + "\nmain.cpp:2:1: error: next\n",
         {{1, 2, "error", letters(diagnostic_text_bytes - 3) + "\u2026"}, {2, 1, "error", "next"}}},
        {"a line of 100,000 letters, then one that matches",
         letters(100'000) + "main.cpp:1:2: error: x\n/main.cpp:3:4: error: y\n",
         {{3, 4, "error", "y"}}},
        {"cut where a character begins",
         "main.cpp:1:1: error: " + letters(diagnostic_text_bytes - 4) + "\u00e9\u00e9\u00e9",
         {{1, 1, "error", letters(diagnostic_text_bytes - 4) + "\u2026"}}},
        {"a text of the largest size is whole",
         "main.cpp:1:1: error: " + letters(diagnostic_text_bytes), {{1, 1, "error", letters(diagnostic_text_bytes)}}},
        {"nothing", "", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_diagnostics(c.messages);
        ASSERT_EQ(got.size(), c.found.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].line, c.found[i].line) << i;
            EXPECT_EQ(got[i].column, c.found[i].column) << i;
            EXPECT_EQ(got[i].severity, c.found[i].severity) << i;
            EXPECT_EQ(got[i].text, c.found[i].text) << i;
            EXPECT_LE(got[i].text.size(), diagnostic_text_bytes) << i;
        }
    }
}

TEST(parse_diagnostics, keeps_at_most_its_bound) {
    std::string messages;
    for (size_t i = 1; i <= most_diagnostics + 50; ++i)
        messages += "main.cpp:" + std::to_string(i) + ":1: warning: number " + std::to_string(i) + "\n";
    auto got = parse_diagnostics(messages);
    ASSERT_EQ(got.size(), most_diagnostics);
    EXPECT_EQ(got.back().line, static_cast<int>(most_diagnostics));
}

// A regular expression matched a line by recursing once per character: a line of some
// 30,000 characters ended the server. Lines far longer, each a worst case of its kind.
TEST(parse_diagnostics, lines_of_megabytes) {
    constexpr size_t size = 1'000'000;
    std::string many_tries;  // a try at each place, none a diagnostic
    while (many_tries.size() < size) many_tries += "/main.cpp:1:";
    const std::string lines[] = {
        letters(size),
        many_tries,
        std::string(size, '7'),
        "main.cpp:" + std::string(size, '1') + ":1: error: x",
        std::string(size, '\0') + "/main.cpp:1:1: error: x",
    };
    for (auto& line : lines) {
        auto got = parse_diagnostics(line + "\n" + line + "\nmain.cpp:1:2: error: " + line + "\n");
        ASSERT_FALSE(got.empty());
        for (auto& d : got) EXPECT_LE(d.text.size(), diagnostic_text_bytes);
        EXPECT_EQ(got.back().line, 1);
        EXPECT_EQ(got.back().text.substr(0, 20), line.substr(0, 20));
    }
}

}  // namespace
}  // namespace classroom
