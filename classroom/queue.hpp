// The compile queue: a student's source becomes a web page by em++ against the
// prebuilt web library, in the sandbox, on as many workers as there are cores.
// A page is kept in the store under the hash of what made it, so an unchanged
// source is served again without compiling, by any instance.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store.hpp"

namespace classroom {

// What compiled pages are kept, in the store and in an instance's pages/: those unused this
// long go, then the least recently used past the budget (in bytes of files) in each. An evicted
// page is compiled again at its next Run.
constexpr std::int64_t default_pages_budget = 2LL << 30;
constexpr millis default_pages_unused = 30LL * 24 * 3600 * 1000;

struct compiler_setup {
    std::string em_cxx = "/usr/bin/em++";
    std::string web_lib;   // a folder with libgenv.a and page_flags (the em++ link flags, one line)
    std::string includes;  // a folder with genv/graphics.hpp and the headers it includes
    std::string data;      // jobs/ (a compile's own folder) and pages/ (copies of the store's pages) go here
    std::int64_t pages_budget = default_pages_budget;
    millis pages_unused = default_pages_unused;
};

// A compiler message at a place in one of the project's sources.
struct diagnostic {
    int line = 0, column = 0;
    std::string severity, text;
    std::string file = "main.cpp";
};

struct compile_status {
    enum class state { queued, running, done } now = state::queued;
    int position = 0;  // 1 for the next to start, while queued
    bool compiled = false;
    std::string page;      // the compiled page's name under pages/, when compiled
    std::string messages;  // what the compiler printed
    std::vector<diagnostic> diagnostics;
    std::string words;  // the result in a teacher's words
};

// Whether a source's first include of its own is genv/graphics.hpp, after only
// standard headers (<vector>), blank lines and comments: then including the
// precompiled header first means the same, and the page flags' -include-pch is
// kept. Any other source is compiled without it, so that it sees no name it did
// not include, as a compiler elsewhere would not.
bool begins_with_genv(const std::string& source);

// What one compile's messages make at most: a message (a type named in full, say) is cut
// to this many bytes, and only the first so many are kept, so that the answer stays small.
constexpr size_t diagnostic_text_bytes = 1000;
constexpr size_t most_diagnostics = 100;

// Compiler messages about main.cpp, by line and column: the lines
// "main.cpp:LINE:COLUMN: SEVERITY: TEXT", the file's name at a line's start or after a '/'.
// Linear in the messages' size, whatever their bytes and however long a line.
std::vector<diagnostic> parse_diagnostics(const std::string& messages);

// A compiler's messages as a student reads them: without the compiler's own command lines
// (em++'s "'...' failed" lines, clang's "-cc1" ones) and with every absolute path shortened
// to its file's name (genv's headers to genv/NAME), so that no folder of the server shows:
// the job's main.cpp is main.cpp, genv's header genv/graphics.hpp. Linear in the messages'
// size, and never longer than they are.
std::string clean_messages(const std::string& messages);

// The diagnostics a student's page marks, from cleaned messages: those about main.cpp, as
// parse_diagnostics reads them, and those about the project's other sources named in `own`
// (at a line's start, by the name the project gives them: "sprite.hpp", "levels/a.cpp"), and an error or warning in a header (genv's, the standard
// library's) put at the first place in main.cpp of the chain that led there (clang's
// "in instantiation of ... requested here" notes after it, g++'s "required from" lines
// before it, else the line that included the header; a place in another of the project's
// sources as well), the chain's notes left out. genv's
// own static_assert says its message only, without the compiler's words around it.
// Within the same bounds as parse_diagnostics.
std::vector<diagnostic> read_diagnostics(const std::string& messages, const std::set<std::string>& own = {});

// A failed compile in a teacher's words, from its diagnostics: "line N: TEXT" of the first
// error, or "" when there is none.
std::string first_error(const std::vector<diagnostic>& diagnostics);

// The queue is the store's: any instance sharing the store may take a job queued
// through another, and a job whose instance died is taken again when its lease ends.
class compile_queue {
public:
    // `instance` names this one among those sharing the store: the jobs it holds carry it.
    compile_queue(compiler_setup setup, int workers, store& db, std::string instance);
    ~compile_queue();  // finishes the compiles under way, gives back the jobs it holds
    compile_queue(const compile_queue&) = delete;
    compile_queue& operator=(const compile_queue&) = delete;

    // What submit throws when the one it is for already has a compile waiting or running.
    struct busy {
        std::string job;  // that compile
    };
    // Queues a compile and returns the job's name, or, when the source's result is known,
    // returns its key as the job, done at once. An owner (not 0) has at most one compile in
    // the queue at a time, so no one fills it for the rest; with an exercise (not 0) the
    // result becomes the owner's last run of it.
    std::string submit(const std::string& source, id owner = 0, id exercise = 0);
    // The same for a project's sources by name (main.cpp's among them, each a relative path
    // name_problem accepts): its .cpp files are compiled and linked together, its headers
    // beside them. A project of main.cpp alone is the single source above, under its key.
    std::string submit(const std::map<std::string, std::string>& sources, id owner = 0, id exercise = 0);
    std::optional<compile_status> status(const std::string& job);
    // Whether the source compiled when it was run, if its result is known (not marking it used).
    std::optional<bool> compiled(const std::string& source);
    std::optional<bool> compiled(const std::map<std::string, std::string>& sources);
    // The path of a compiled page's file (page.html, page.js, page.wasm) in this instance's
    // folder of pages, fetched from the store when it is not there yet; nullopt if there is none.
    // A page's use here keeps it in this folder.
    std::optional<std::string> page_file(const std::string& page, const std::string& file);
    // Evicts pages past their age and budget, from the store and from this instance's folder
    // (done every page_sweep_interval).
    void keep_pages();

private:
    void work();
    void renew();
    // What a project's page is kept under: a hash of the library, its flags and every source's
    // name and text (a project of main.cpp alone: of its text, as a single source's always was).
    std::string key_of(const std::map<std::string, std::string>& sources) const;
    // A job's sources from its stored form, which made `key`.
    std::map<std::string, std::string> sources_of(const std::string& stored, const std::string& key) const;
    // Fills `files` with the page's when it compiles.
    compile_status compile(const std::string& key, const std::map<std::string, std::string>& sources,
                           std::vector<stored_file>& files);
    std::string page_folder(const std::string& page) const { return setup_.data + "/pages/" + page; }
    void keep_local_pages();

    // Pages read whole from the store into pages/ at once, at most: one fetch of a page at a
    // time, whoever asks for it meanwhile waits for it.
    static constexpr int fetch_stripes = 8;
    std::mutex fetching_[fetch_stripes];

    compiler_setup setup_;
    store& db_;
    std::string instance_;
    std::string flags_, library_;
    std::mutex m_;
    std::condition_variable wake_;   // a local submit, or the stop
    std::condition_variable stop_;   // the stop, for the renewer
    bool stopping_ = false;
    int submitted_ = 0;              // local submits not yet seen by a worker
    std::map<std::string, int> held_;  // the jobs this instance compiles: name to attempt
    std::vector<std::thread> workers_;
    std::thread renewer_;
};

}  // namespace classroom
