// Compiler messages read into diagnostics: the lines about main.cpp by line and column,
// whatever else a compiler prints, on lines of any length and any bytes, within bounds;
// the messages cleaned of the server's paths, and a header's errors put at the student's line.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "queue.hpp"

namespace classroom {
namespace {

// A diagnostic as the tables below want it. It has no file name: the parse_case tables do not
// compare one, and the table for a project's other sources pairs each entry with a name.
struct expected {
    int line, column;
    std::string severity, text;
};

// A row shared by the tables of parse_diagnostics and read_diagnostics. The entries of found must
// come back in the same order and number, so an empty found demands that nothing is read. messages
// is a std::string and not a pointer because some rows hold NUL bytes, which need a stored length.
struct parse_case {
    const char* name;
    std::string messages;
    std::vector<expected> found;
};

// Filler of one byte a letter, so that a count of letters is also a count of bytes when a row
// works out where a text is cut.
std::string letters(size_t n) { return std::string(n, 'x'); }

// Tries the line matcher by itself, with no cleaning and no following of include chains. A place
// may begin at the start of a line or right after a '/'. A failed try does not end the search on
// its line, so "main.cpp:1: in /x/main.cpp:5:6: warning: second place" yields 5:6; after a match
// the rest of the line is text, even where it looks like another place.
TEST(parse_diagnostics, reads_the_lines_about_main_cpp) {
    // An array and not a pointer: its sizeof counts past the NUL inside the text, where a
    // conversion from const char* would stop after the 'a'.
    const char nul_and_bad_utf8_bytes[] = "main.cpp:2:3: error: a\0b\xff\xfe\xc3";
    // The 1 taken off is the literal's own closing NUL. What follows "error: " is then six bytes,
    // the count the row expects: a, NUL, b and three bytes that are no valid UTF-8.
    const std::string nul_and_bad_utf8(nul_and_bad_utf8_bytes, sizeof nul_and_bad_utf8_bytes - 1);
    // The rows on cutting rest on the ellipsis taking three bytes in UTF-8. With N for
    // diagnostic_text_bytes, a long text keeps N - 3 letters and the ellipsis, N bytes in all.
    // After N - 4 letters the first two-byte accented letter would straddle that cut, so it goes
    // too and the result is N - 1 bytes. The row with a leading NUL gives its length, 24, because
    // the string would otherwise end before its first letter.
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
        // ASSERT and not EXPECT: a wrong count leaves the test here, so the loop below cannot
        // index past the end of the shorter vector.
        ASSERT_EQ(got.size(), c.found.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].line, c.found[i].line) << i;
            EXPECT_EQ(got[i].column, c.found[i].column) << i;
            EXPECT_EQ(got[i].severity, c.found[i].severity) << i;
            EXPECT_EQ(got[i].text, c.found[i].text) << i;
            // Checked on all rows, cut or whole: the bound is in bytes and takes in the ellipsis.
            EXPECT_LE(got[i].text.size(), diagnostic_text_bytes) << i;
        }
    }
}

// The bound is on the number of diagnostics returned; the input has 50 more than that, all of them
// well formed.
TEST(parse_diagnostics, keeps_at_most_its_bound) {
    std::string messages;
    for (size_t i = 1; i <= most_diagnostics + 50; ++i)
        messages += "main.cpp:" + std::to_string(i) + ":1: warning: number " + std::to_string(i) + "\n";
    auto got = parse_diagnostics(messages);
    ASSERT_EQ(got.size(), most_diagnostics);
    // Input line i speaks of line i of main.cpp, so the last number kept tells which ones were
    // dropped. Equal to the bound, it means the first were kept; keeping the latest instead would
    // give most_diagnostics + 50.
    EXPECT_EQ(got.back().line, static_cast<int>(most_diagnostics));
}

// Real compilers' messages, as the server's compiles print them (paths of this machine's).
// em++ (clang 14) on `gout << "y is " << y;` at line 13, with em++'s own command line.
const std::string em_genv = R"msg(In file included from main.cpp:1:
/work/main/build-web/lib/include/genv/graphics.hpp:224:5: error: static_assert failed due to requirement '!sizeof(char (*)[6])' "genv: only drawing commands can be streamed to a canvas: move_to, move, color, box, line, circle, dot, text(...), refresh; write text as gout << text(\"...\")"
    static_assert(!sizeof(Op*),  // false, but only once instantiated
    ^             ~~~~~~~~~~~~
main.cpp:13:10: note: in instantiation of function template specialization 'genv::operator<<<char[6], 0>' requested here
    gout << "y is " << y;
         ^
In file included from main.cpp:1:
/work/main/build-web/lib/include/genv/graphics.hpp:224:5: error: static_assert failed due to requirement '!sizeof(int *)' "genv: only drawing commands can be streamed to a canvas: move_to, move, color, box, line, circle, dot, text(...), refresh; write text as gout << text(\"...\")"
    static_assert(!sizeof(Op*),  // false, but only once instantiated
    ^             ~~~~~~~~~~~~
main.cpp:13:21: note: in instantiation of function template specialization 'genv::operator<<<int, 0>' requested here
    gout << "y is " << y;
                    ^
2 errors generated.
em++: error: '/usr/bin/clang++-14 -target wasm32-unknown-emscripten -DEMSCRIPTEN -D__EMSCRIPTEN_major__=3 -D__EMSCRIPTEN_minor__=1 -D__EMSCRIPTEN_tiny__=6 -fignore-exceptions -fvisibility=default -mllvm -combiner-global-alias-analysis=false -mllvm -enable-emscripten-sjlj -mllvm -disable-lsr -D_LIBCPP_ABI_VERSION=2 -fno-threadsafe-statics -Dunix -D__unix -D__unix__ -Werror=implicit-function-declaration -Xclang -iwithsysroot/include/SDL --sysroot=/usr/share/emscripten/cache/sysroot -Xclang -iwithsysroot/include/compat -std=c++20 -Wall -std=c++20 -O1 -include-pch /work/main/build-web/lib/genv.pch -I/work/main/build-web/lib/include main.cpp -c -o /tmp/emscripten_temp_khj3be2c/main_0.o' failed (returned 1)
)msg";

// g++ 12 on the same line.
const std::string gxx_genv = R"msg(In file included from main.cpp:1:
/work/wt-messages/genv/graphics.hpp: In instantiation of ‘genv::canvas& genv::operator<<(canvas&, const Op&) [with Op = char [6]; typename std::enable_if<(! is_invocable_v<Op&, canvas&>), int>::type <anonymous> = 0]’:
main.cpp:13:13:   required from here
/work/wt-messages/genv/graphics.hpp:224:20: error: static assertion failed: genv: only drawing commands can be streamed to a canvas: move_to, move, color, box, line, circle, dot, text(...), refresh; write text as gout << text("...")
  224 |     static_assert(!sizeof(Op*),  // false, but only once instantiated
      |                    ^~~~~~~~~~~
/work/wt-messages/genv/graphics.hpp:224:20: note: the comparison reduces to ‘(8 == 0)’
/work/wt-messages/genv/graphics.hpp: In instantiation of ‘genv::canvas& genv::operator<<(canvas&, const Op&) [with Op = int; typename std::enable_if<(! is_invocable_v<Op&, canvas&>), int>::type <anonymous> = 0]’:
main.cpp:13:24:   required from here
/work/wt-messages/genv/graphics.hpp:224:20: error: static assertion failed: genv: only drawing commands can be streamed to a canvas: move_to, move, color, box, line, circle, dot, text(...), refresh; write text as gout << text("...")
/work/wt-messages/genv/graphics.hpp:224:20: note: the comparison reduces to ‘(8 == 0)’
)msg";

// clang: a vector's misuse at line 13, then genv's through a template of the student's (line 7, called at 11).
const std::string clang_template = R"msg(main.cpp:13:7: error: no matching member function for call to 'push_back'
    a.push_back("x");
    ~~^~~~~~~~~
/usr/bin/../lib/gcc/x86_64-linux-gnu/12/../../../../include/c++/12/bits/stl_vector.h:1276:7: note: candidate function not viable: no known conversion from 'const char[2]' to 'const std::vector<int>::value_type' (aka 'const int') for 1st argument
      push_back(const value_type& __x)
      ^
/usr/bin/../lib/gcc/x86_64-linux-gnu/12/../../../../include/c++/12/bits/stl_vector.h:1293:7: note: candidate function not viable: no known conversion from 'const char[2]' to 'std::vector<int>::value_type' (aka 'int') for 1st argument
      push_back(value_type&& __x)
      ^
In file included from main.cpp:1:
/work/wt-messages/genv/graphics.hpp:224:5: error: static_assert failed due to requirement '!sizeof(int *)' "genv: only drawing commands can be streamed to a canvas: move_to, move, color, box, line, circle, dot, text(...), refresh; write text as gout << text(\"...\")"
    static_assert(!sizeof(Op*),  // false, but only once instantiated
    ^             ~~~~~~~~~~~~
main.cpp:7:10: note: in instantiation of function template specialization 'genv::operator<<<int, 0>' requested here
    gout << v;
         ^
main.cpp:11:5: note: in instantiation of function template specialization 'show<int>' requested here
    show(5);
    ^
2 errors generated.
)msg";

// g++ on the same.
const std::string gxx_template = R"msg(main.cpp: In function ‘int main()’:
main.cpp:13:16: error: no matching function for call to ‘push_back(const char [2])’
   13 |     a.push_back("x");
      |     ~~~~~~~~~~~^~~~~
In file included from /usr/include/c++/12/vector:64,
                 from /work/wt-messages/genv/graphics.hpp:24,
                 from main.cpp:1:
/usr/include/c++/12/bits/stl_vector.h:1276:7: note: candidate: ‘constexpr void std::vector<_Tp, _Alloc>::push_back(const value_type&) [with _Tp = int; _Alloc = std::allocator<int>; value_type = int]’ (near match)
 1276 |       push_back(const value_type& __x)
      |       ^~~~~~~~~
/usr/include/c++/12/bits/stl_vector.h:1276:7: note:   conversion of argument 1 would be ill-formed:
main.cpp:13:17: error: invalid conversion from ‘const char*’ to ‘std::vector<int>::value_type’ {aka ‘int’} [-fpermissive]
   13 |     a.push_back("x");
      |                 ^~~
      |                 |
      |                 const char*
/usr/include/c++/12/bits/stl_vector.h:1293:7: note: candidate: ‘constexpr void std::vector<_Tp, _Alloc>::push_back(value_type&&) [with _Tp = int; _Alloc = std::allocator<int>; value_type = int]’ (near match)
 1293 |       push_back(value_type&& __x)
      |       ^~~~~~~~~
/usr/include/c++/12/bits/stl_vector.h:1293:7: note:   conversion of argument 1 would be ill-formed:
main.cpp:13:17: error: invalid conversion from ‘const char*’ to ‘std::vector<int>::value_type’ {aka ‘int’} [-fpermissive]
   13 |     a.push_back("x");
      |                 ^~~
      |                 |
      |                 const char*
/work/wt-messages/genv/graphics.hpp: In instantiation of ‘genv::canvas& genv::operator<<(canvas&, const Op&) [with Op = int; typename std::enable_if<(! is_invocable_v<Op&, canvas&>), int>::type <anonymous> = 0]’:
main.cpp:7:10:   required from ‘void show(T) [with T = int]’
main.cpp:11:9:   required from here
/work/wt-messages/genv/graphics.hpp:224:20: error: static assertion failed: genv: only drawing commands can be streamed to a canvas: move_to, move, color, box, line, circle, dot, text(...), refresh; write text as gout << text("...")
  224 |     static_assert(!sizeof(Op*),  // false, but only once instantiated
      |                    ^~~~~~~~~~~
/work/wt-messages/genv/graphics.hpp:224:20: note: the comparison reduces to ‘(8 == 0)’
)msg";

// clang: `#define box 5` at line 1 breaks genv's header, included at line 2.
const std::string clang_macro = R"msg(In file included from main.cpp:2:
/work/wt-messages/genv/graphics.hpp:172:1: error: declaration of anonymous struct must be a definition
struct box {
^
/work/wt-messages/genv/graphics.hpp:172:1: warning: declaration does not declare anything [-Wmissing-declarations]
1 warning and 1 error generated.
)msg";

// The words left once the compiler's frame is taken off: clang's "static_assert failed due to
// requirement ..." with its quotes, or g++'s "static assertion failed: ". The clang messages above
// hold backslashes before the quotes in text(\"...\"), since raw strings keep them, while this
// constant has plain quotes; reading must undo that escaping for both compilers to give the same
// text.
const std::string genv_says =
    "genv: only drawing commands can be streamed to a canvas: move_to, move, color, box, line, circle, dot, "
    "text(...), refresh; write text as gout << text(\"...\")";

// Small rows first, compared whole, then the real outputs, searched for what must be gone. An
// absolute path shrinks to its last name, so /usr/include/c++/12/vector becomes vector, but genv's
// header keeps its folder and becomes genv/graphics.hpp. Lines that print a compiler's own command
// are dropped with their newline.
TEST(clean_messages, leaves_no_path_of_the_server_nor_command_lines) {
    struct clean_case {
        const char* name;
        std::string messages, cleaned;
    };
    // The row of the student's own text marks where cleaning must stop: a/b/c is relative, //x is
    // a comment and '/etc' is a single name after its slash, so none of them is shortened. In the
    // row before it, a path ending in a slash loses that slash as well:
    // /usr/share/emscripten/cache/sysroot/ becomes sysroot.
    const clean_case cases[] = {
        {"the job's folder, genv's header, a standard header",
         "/srv/data/jobs/ab12/main.cpp:3:4: error: y\n"
         "/work/x/build-web/lib/include/genv/graphics.hpp:224:5: error: z\n"
         "In file included from /usr/include/c++/12/vector:64,\n",
         "main.cpp:3:4: error: y\ngenv/graphics.hpp:224:5: error: z\nIn file included from vector:64,\n"},
        {"em++'s and clang's command lines are dropped",
         "a\nem++: error: '/usr/bin/clang++-14 -target wasm32 main.cpp -o /tmp/emscripten_temp_1/main_0.o' failed "
         "(returned 1)\nStack dump:\n0.\tProgram arguments: /usr/bin/clang++-14 -cc1 -triple x main.cpp\nb",
         "a\nStack dump:\nb"},
        {"paths in the compiler's words, after quotes and '='",
         "wasm-ld: error: /tmp/emscripten_temp_k/main_0.o: undefined symbol: f()\n"
         "note: in \xe2\x80\x98/usr/include/x.h\xe2\x80\x99 and '/opt/y/z.h' --sysroot=/usr/share/emscripten/cache/sysroot/\n",
         "wasm-ld: error: main_0.o: undefined symbol: f()\n"
         "note: in \xe2\x80\x98x.h\xe2\x80\x99 and 'z.h' --sysroot=sysroot\n"},
        {"the student's own text: division, relative paths, a name alone, CR LF",
         "    x = a / b; // 1/2 and a/b/c and //x\r\nmain.cpp:1:10: fatal error: '/etc' file not found\n",
         "    x = a / b; // 1/2 and a/b/c and //x\r\nmain.cpp:1:10: fatal error: '/etc' file not found\n"},
        {"nothing", "", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole string is compared, so the spacing, the CR LF and the missing newline after a
        // last line have to survive too.
        EXPECT_EQ(clean_messages(c.messages), c.cleaned);
    }
    // Pointers, because a braced list of the strings themselves would copy each of these long
    // messages.
    for (auto* real : {&em_genv, &gxx_genv, &clang_template, &gxx_template, &clang_macro}) {
        std::string cleaned = clean_messages(*real);
        SCOPED_TRACE(cleaned);
        // The quote that ends the last fragment narrows it to em++ repeating its command line; an
        // em++ error in other words would not be caught by it.
        for (const char* server : {"/usr/", "/tmp", "/work", "-cc1", "em++: error: '"})
            EXPECT_EQ(cleaned.find(server), std::string::npos) << server;
        // Without this, a cleaning that returned nothing at all would pass the searches above.
        EXPECT_NE(cleaned.find("main.cpp:"), std::string::npos);
    }
    // The place and severity must stay in the form file:line:column: severity, since
    // read_diagnostics works on the cleaned text.
    EXPECT_NE(clean_messages(em_genv).find("genv/graphics.hpp:224:5: error: static_assert failed"), std::string::npos);
}

TEST(read_diagnostics, puts_a_headers_error_at_the_students_line) {
    // Notes that lend their place to a header's error do not appear as entries of their own. In
    // the row of the lost error, the line that follows is a warning and not a note, so it is a
    // diagnostic in its own right and lends nothing. In the last row the second include stack
    // starts afresh: main.cpp:1 belongs to the first error, and the second, reached from b.hpp, is
    // left out.
    const parse_case cases[] = {
        {"em++: genv's static_assert, at the operators of line 13, in genv's words", em_genv,
         {{13, 10, "error", genv_says}, {13, 21, "error", genv_says}}},
        {"g++: the same from its \"required from here\"", gxx_genv,
         {{13, 13, "error", genv_says}, {13, 24, "error", genv_says}}},
        {"clang: the student's own error as it is, genv's through a template at the template's line", clang_template,
         {{13, 7, "error", "no matching member function for call to 'push_back'"}, {7, 10, "error", genv_says}}},
        {"g++: the same, the standard header's candidates left out", gxx_template,
         {{13, 16, "error", "no matching function for call to \xe2\x80\x98push_back(const char [2])\xe2\x80\x99"},
          {13, 17, "error",
           "invalid conversion from \xe2\x80\x98" "const char*\xe2\x80\x99 to "
           "\xe2\x80\x98std::vector<int>::value_type\xe2\x80\x99 {aka \xe2\x80\x98int\xe2\x80\x99} [-fpermissive]"},
          {13, 17, "error",
           "invalid conversion from \xe2\x80\x98" "const char*\xe2\x80\x99 to "
           "\xe2\x80\x98std::vector<int>::value_type\xe2\x80\x99 {aka \xe2\x80\x98int\xe2\x80\x99} [-fpermissive]"},
          {7, 10, "error", genv_says}}},
        {"clang: errors in a header the student's macro broke, at the line that included it", clang_macro,
         {{2, 1, "error", "declaration of anonymous struct must be a definition"},
          {2, 1, "warning", "declaration does not declare anything [-Wmissing-declarations]"}}},
        {"a later clang's words for a static_assert",
         "In file included from main.cpp:3:\n"
         "genv/graphics.hpp:224:5: error: static assertion failed due to requirement '!sizeof(int *)': genv: say it\n"
         "main.cpp:9:8: note: in instantiation of function template specialization requested here\n",
         {{9, 8, "error", "genv: say it"}}},
        {"another static_assert keeps the compiler's words",
         "In file included from main.cpp:1:\nvector:5:1: error: static_assert failed \"std::vector must have a "
         "non-const\"\nmain.cpp:4:3: note: in instantiation requested here\n",
         {{4, 3, "error", "static_assert failed \"std::vector must have a non-const\""}}},
        {"a header's error with no place in main.cpp is not marked anywhere",
         "x.hpp:1:1: error: lost\nmain.cpp:5:1: warning: after\n", {{5, 1, "warning", "after"}}},
        {"a new include stack is another header's",
         "In file included from main.cpp:1:\na.hpp:1:1: error: one\nIn file included from b.hpp:2:\nc.hpp:3:3: error: two\n",
         {{1, 1, "error", "one"}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleaned first, so that reading meets genv/graphics.hpp whatever folder the header lay
        // in.
        auto got = read_diagnostics(clean_messages(c.messages));
        ASSERT_EQ(got.size(), c.found.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].line, c.found[i].line) << i;
            EXPECT_EQ(got[i].column, c.found[i].column) << i;
            EXPECT_EQ(got[i].severity, c.found[i].severity) << i;
            EXPECT_EQ(got[i].text, c.found[i].text) << i;
        }
    }
    // What a failed Run and a grading say of it.
    EXPECT_EQ(first_error(read_diagnostics(clean_messages(em_genv))), "line 13: " + genv_says);
    EXPECT_EQ(first_error(read_diagnostics(clean_messages(gxx_genv))), "line 13: " + genv_says);
    // A warning and a note do not count as errors, so the answer is an empty string and not the
    // text of the first entry.
    EXPECT_EQ(first_error({{3, 1, "warning", "w"}, {4, 2, "note", "n"}}), "");
}

// A project's other sources, by the names the project gives them (the compiler says "./NAME" of
// one main.cpp includes): their own diagnostics by file, a header's error at the first place in any.
TEST(read_diagnostics, names_the_projects_other_sources) {
    // Like parse_case, but each expected diagnostic comes with the file it must be reported in.
    struct file_case {
        const char* name;
        std::string messages;
        std::vector<std::pair<std::string, expected>> found;
    };
    // Names stand here without "./", although the compiler may print it. main.cpp is not listed
    // and is still read. The name with a colon cannot be found by splitting a line at its first
    // colon; it has to be matched against this set.
    const std::set<std::string> own{"helper.cpp", "sprite.hpp", "shapes/size.hpp", "a:b.cpp"};
    // An error in one of the project's own headers stays where it is: ./shapes/size.hpp:1:18 is
    // reported in shapes/size.hpp and not moved to the include in main.cpp. A header outside the
    // set is still traced back, to the note at helper.cpp:9:8 or, failing that, to the include at
    // helper.cpp:4 with column 1. In the last row the listed name stands after "see ", in the
    // middle of a line, and does not count.
    const file_case cases[] = {
        {"another .cpp's error, main.cpp's after it",
         "helper.cpp:6:16: error: cannot initialize\nmain.cpp:2:1: warning: unused\n",
         {{"helper.cpp", {6, 16, "error", "cannot initialize"}}, {"main.cpp", {2, 1, "warning", "unused"}}}},
        {"headers main.cpp includes, as clang names them",
         "In file included from main.cpp:1:\nIn file included from ./sprite.hpp:2:\n"
         "./shapes/size.hpp:1:18: error: in the folder\nIn file included from main.cpp:1:\n"
         "./sprite.hpp:3:18: error: beside main.cpp\n",
         {{"shapes/size.hpp", {1, 18, "error", "in the folder"}}, {"sprite.hpp", {3, 18, "error", "beside main.cpp"}}}},
        {"genv's error at the line of helper.cpp that led there",
         "In file included from helper.cpp:1:\ngenv/graphics.hpp:224:5: error: static_assert failed due to "
         "requirement 'false' \"genv: say it\"\nhelper.cpp:9:8: note: in instantiation requested here\n",
         {{"helper.cpp", {9, 8, "error", "genv: say it"}}}},
        {"a header's error with nothing but its include in helper.cpp",
         "In file included from helper.cpp:4:\nx.hpp:1:1: error: lost\n",
         {{"helper.cpp", {4, 1, "error", "lost"}}}},
        {"a name with a colon in it", "a:b.cpp:3:4: error: odd\n", {{"a:b.cpp", {3, 4, "error", "odd"}}}},
        {"a file of no such name, nor one in the middle of a line",
         "other.cpp:1:1: error: not ours\nsee helper.cpp:2:2: error: not at the start\n", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = read_diagnostics(clean_messages(c.messages), own);
        ASSERT_EQ(got.size(), c.found.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].file, c.found[i].first) << i;
            EXPECT_EQ(got[i].line, c.found[i].second.line) << i;
            EXPECT_EQ(got[i].column, c.found[i].second.column) << i;
            EXPECT_EQ(got[i].text, c.found[i].second.text) << i;
        }
    }
    // Without the project's names, only main.cpp's are read, as for a single source.
    EXPECT_TRUE(read_diagnostics("helper.cpp:6:16: error: x\n").empty());
    // For another source the file name goes before the line; for main.cpp, as checked earlier, the
    // sentence starts with "line".
    EXPECT_EQ(first_error(read_diagnostics("helper.cpp:6:16: error: x\n", own)), "helper.cpp, line 6: x");
}

// Both bounds again, now on errors traced back from a header, whose place and text come from
// different lines of the messages.
TEST(read_diagnostics, keeps_its_bounds) {
    std::string messages;
    // Each round is a complete chain: the include, a genv error with a text twice the bound, and
    // the note that gives it line i.
    for (size_t i = 1; i <= most_diagnostics + 50; ++i)
        messages += "In file included from main.cpp:1:\ngenv/graphics.hpp:224:5: error: static_assert failed \"genv: " +
                    letters(2 * diagnostic_text_bytes) + "\"\nmain.cpp:" + std::to_string(i) + ":2: note: here\n";
    // Read without cleaning, as the messages already have the short header name that cleaning
    // would leave.
    auto got = read_diagnostics(messages);
    ASSERT_EQ(got.size(), most_diagnostics);
    EXPECT_EQ(got.back().line, static_cast<int>(most_diagnostics));
    // "genv: " takes six bytes and the ellipsis three, hence the 9: 6 + (N - 9) + 3 is N again,
    // the full bound. The prefix counts towards the bound like the rest.
    for (auto& d : got) EXPECT_EQ(d.text, "genv: " + letters(diagnostic_text_bytes - 9) + "\u2026");
}

// A regular expression matched a line by recursing once per character: a line of some
// 30,000 characters ended the server. Lines far longer, each a worst case of its kind.
TEST(parse_diagnostics, lines_of_megabytes) {
    // A million bytes a line, so that work growing with the square of the length would be some
    // 10^12 steps and the test would hardly end. No time is measured; the checks are on the
    // results.
    constexpr size_t size = 1'000'000;
    std::string many_tries;  // a try at each place, none a diagnostic
    while (many_tries.size() < size) many_tries += "/main.cpp:1:";
    // In many_tries each place breaks off at the '/' that follows it, where a column should be,
    // which makes over 83,000 failed tries of 12 bytes. The million digits of the fourth line are
    // past an int, so it is no diagnostic. The fifth is one, found after a million NULs because a
    // '/' stands before the name.
    const std::string lines[] = {
        letters(size),
        many_tries,
        std::string(size, '7'),
        "main.cpp:" + std::string(size, '1') + ":1: error: x",
        std::string(size, '\0') + "/main.cpp:1:1: error: x",
    };
    for (auto& line : lines) {
        // The long line comes twice as it is and once as the text of a well-formed diagnostic.
        // That last one is always there to be found, even where the line itself gives nothing.
        auto got = parse_diagnostics(line + "\n" + line + "\nmain.cpp:1:2: error: " + line + "\n");
        // back() on an empty vector is undefined, so an empty result has to end the test here.
        ASSERT_FALSE(got.empty());
        for (auto& d : got) EXPECT_LE(d.text.size(), diagnostic_text_bytes);
        EXPECT_EQ(got.back().line, 1);
        // The start of the text is compared and not the whole, since the text is cut. substr keeps
        // NUL bytes, so the line that begins with them is compared properly too.
        EXPECT_EQ(got.back().text.substr(0, 20), line.substr(0, 20));
    }
    // The cleaning and the reading of chains are linear too, on lines that are all paths,
    // all places in main.cpp or all includes.
    std::string paths, places, includes;
    while (paths.size() < size) paths += "/a/b ";
    while (places.size() < size) places += "main.cpp:1:";
    while (includes.size() < size) includes += "from main.cpp:1";
    for (auto* line : {&paths, &places, &includes, &many_tries}) {
        // The long line stands in the error's text, twice between the error and its note, and in
        // the note. Reading must carry the open error across those lines without taking a place
        // from them.
        std::string messages = "In file included from main.cpp:4:\nx.hpp:1:1: error: " + *line + "\n" + *line +
                               "\n" + *line + "\nmain.cpp:7:1: note: " + *line + "\n";
        std::string cleaned = clean_messages(messages);
        // Cleaning takes away and never adds, at least on these inputs; a result longer than its
        // source would mean text was repeated.
        EXPECT_LE(cleaned.size(), messages.size());
        auto got = read_diagnostics(cleaned);
        // The note lends its place and is not a second entry, and the long lines between give
        // none. The ASSERT also guards got[0] below.
        ASSERT_EQ(got.size(), 1u);
        // 7 is the note's line; 4, the line of the include, would mean that the note was lost
        // behind the long lines.
        EXPECT_EQ(got[0].line, 7);
        EXPECT_LE(got[0].text.size(), diagnostic_text_bytes);
    }
}

}  // namespace
}  // namespace classroom
