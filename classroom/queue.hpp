// The compile queue: a student's source becomes a web page by em++ against the
// prebuilt web library, in the sandbox, on as many workers as there are cores.
// A page is kept under the hash of what made it, so an unchanged source is
// served again without compiling.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace classroom {

struct compiler_setup {
    std::string em_cxx = "/usr/bin/em++";
    std::string web_lib;   // a folder with libgenv.a and page_flags (the em++ link flags, one line)
    std::string includes;  // a folder with genv/graphics.hpp and the headers it includes
    std::string data;      // jobs/ (a compile's own folder) and pages/ (the compiled pages) go here
};

// A compiler message at a place in the source.
struct diagnostic {
    int line = 0, column = 0;
    std::string severity, text;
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

// Compiler messages about main.cpp, by line and column.
std::vector<diagnostic> parse_diagnostics(const std::string& messages);

class compile_queue {
public:
    compile_queue(compiler_setup setup, int workers);
    ~compile_queue();
    compile_queue(const compile_queue&) = delete;
    compile_queue& operator=(const compile_queue&) = delete;

    // What submit throws when the one it is for already has a compile waiting or running.
    struct busy {
        std::string job;  // that compile
    };
    // Queues a compile (or finds the page made earlier) and returns the job's name;
    // done is called once with the result, on a worker (or at once). An owner (not 0)
    // has at most one compile in the queue at a time, so no one fills it for the rest.
    std::string submit(const std::string& source, std::function<void(const compile_status&)> done = nullptr,
                       std::int64_t owner = 0);
    std::optional<compile_status> status(const std::string& job);
    // The folder a compiled page's files are in.
    std::string page_folder(const std::string& page) const { return setup_.data + "/pages/" + page; }

private:
    struct job {
        std::string key, source;
        std::int64_t owner = 0;
        compile_status status;
        std::vector<std::function<void(const compile_status&)>> waiting;
    };
    void work();
    compile_status compile(const std::string& key, const std::string& source);

    compiler_setup setup_;
    std::string flags_, library_;
    std::mutex m_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::string, job> jobs_;          // by job name
    std::map<std::string, std::string> by_key_;  // a compile's key to its job, while not done
    std::map<std::string, compile_status> failed_;  // compiles that failed, by key
    std::deque<std::string> queued_;
    std::map<std::int64_t, std::string> owners_;  // an owner's compile, while not done
    std::vector<std::thread> workers_;
};

}  // namespace classroom
