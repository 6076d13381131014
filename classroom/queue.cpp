// The compile queue and its workers. Every compile runs in the sandbox in a
// folder of its own; only the finished page is moved out of it.
#include "queue.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "people.hpp"
#include "sandbox.hpp"

namespace classroom {
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Finished jobs remembered for their pages to ask after, at most this many.
constexpr size_t kept_jobs = 2000;

}  // namespace

bool begins_with_genv(const std::string& source) {
    bool in_comment = false;
    std::istringstream in(source);
    for (std::string line; std::getline(in, line);) {
        // The line without its comments.
        std::string code;
        for (size_t i = 0; i < line.size(); ++i) {
            if (in_comment) {
                if (line.compare(i, 2, "*/") == 0) in_comment = false, ++i;
            } else if (line.compare(i, 2, "/*") == 0) {
                in_comment = true, ++i;
                code += ' ';
            } else if (line.compare(i, 2, "//") == 0) {
                break;
            } else {
                code += line[i];
            }
        }
        // A line that goes on to the next is more than this reads.
        if (!line.empty() && line.back() == '\\') return false;
        auto words = words_of(code);
        if (words.empty()) continue;
        // "#include <x>", "# include <x>", "#include<x>": the header's name alone.
        std::string directive;
        for (auto& w : words) directive += w;
        if (directive.rfind("#include", 0) != 0) return false;
        std::string header = directive.substr(8);
        if (header == "<genv/graphics.hpp>" || header == "\"genv/graphics.hpp\"") return true;
        bool standard = header.size() > 2 && header.front() == '<' && header.back() == '>' &&
                        std::all_of(header.begin() + 1, header.end() - 1,
                                    [](unsigned char c) { return std::islower(c) || c == '_'; });
        if (!standard) return false;
    }
    return false;
}

std::vector<diagnostic> parse_diagnostics(const std::string& messages) {
    static const std::regex line(R"((?:^|/)main\.cpp:(\d+):(\d+): (fatal error|error|warning|note): (.*))");
    std::vector<diagnostic> out;
    std::istringstream in(messages);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_search(l, m, line)) continue;
        out.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3], m[4]});
    }
    return out;
}

compile_queue::compile_queue(compiler_setup setup, int workers) : setup_(std::move(setup)) {
    std::string line = read_file(setup_.web_lib + "/page_flags");
    flags_ = line.substr(0, line.find('\n'));
    // A page is made of its source, the flags and the library: a rebuilt library makes new pages.
    library_ = sha256_hex(read_file(setup_.web_lib + "/libgenv.a"));
    fs::create_directories(setup_.data + "/pages");
    fs::remove_all(setup_.data + "/jobs");  // what a killed server left half done
    fs::create_directories(setup_.data + "/jobs");
    // The sandbox's user (the server may run as root) reaches its job's folder through
    // these, without listing them; the pages and the database stay the server's.
    for (auto* f : {"", "/jobs"})
        fs::permissions(setup_.data + f, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(setup_.data + "/pages", fs::perms::owner_all);
    for (int i = 0; i < std::max(1, workers); ++i) workers_.emplace_back([this] { work(); });
}

compile_queue::~compile_queue() {
    {
        std::lock_guard l(m_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
}

std::string compile_queue::submit(const std::string& source, std::function<void(const compile_status&)> done,
                                  std::int64_t owner) {
    std::string key = sha256_hex(library_ + '\n' + flags_ + '\n' + source);
    std::string name = random_secret();
    std::unique_lock l(m_);
    auto running = by_key_.find(key);
    auto own = owner ? owners_.find(owner) : owners_.end();
    // The same source again only waits for the compile already there; another waits its turn.
    if (own != owners_.end() && (running == by_key_.end() || running->second != own->second)) throw busy{own->second};
    if (running != by_key_.end()) {
        if (done) jobs_[running->second].waiting.push_back(std::move(done));
        return running->second;
    }
    job j{key, "", 0, {}, {}};
    auto failed = failed_.find(key);
    if (failed != failed_.end()) {
        j.status = failed->second;
    } else if (fs::exists(page_folder(key) + "/page.html")) {
        j.status.now = compile_status::state::done;
        j.status.compiled = true;
        j.status.page = key;
        j.status.words = "compiled";
    } else {
        j.source = source;
        j.owner = owner;
        if (owner) owners_[owner] = name;
        if (done) j.waiting.push_back(std::move(done));
        jobs_[name] = std::move(j);
        by_key_[key] = name;
        queued_.push_back(name);
        l.unlock();
        wake_.notify_one();
        return name;
    }
    compile_status result = j.status;
    jobs_[name] = std::move(j);
    l.unlock();
    if (done) done(result);
    return name;
}

std::optional<compile_status> compile_queue::status(const std::string& name) {
    std::lock_guard l(m_);
    auto j = jobs_.find(name);
    if (j == jobs_.end()) return std::nullopt;
    compile_status s = j->second.status;
    if (s.now == compile_status::state::queued)
        for (size_t i = 0; i < queued_.size(); ++i)
            if (queued_[i] == name) s.position = static_cast<int>(i) + 1;
    return s;
}

void compile_queue::work() {
    for (;;) {
        std::unique_lock l(m_);
        wake_.wait(l, [this] { return stopping_ || !queued_.empty(); });
        if (stopping_) return;
        std::string name = queued_.front();
        queued_.pop_front();
        job& j = jobs_[name];
        j.status.now = compile_status::state::running;
        std::string key = j.key, source = std::move(j.source);
        l.unlock();

        compile_status result = compile(key, source);

        l.lock();
        job& done = jobs_[name];
        done.status = result;
        auto waiting = std::move(done.waiting);
        by_key_.erase(key);
        if (done.owner) owners_.erase(done.owner);
        // Only the compiler's own verdict on the program is kept: a compile cut short
        // (out of time on a busy machine, the sandbox not started) is tried again next time.
        if (!result.compiled && !result.diagnostics.empty()) failed_[key] = result;
        // Forget the oldest finished jobs (their pages stay on the disk).
        while (jobs_.size() > kept_jobs) {
            auto old = std::find_if(jobs_.begin(), jobs_.end(),
                                    [](auto& p) { return p.second.status.now == compile_status::state::done; });
            if (old == jobs_.end()) break;
            jobs_.erase(old);
        }
        if (failed_.size() > kept_jobs) failed_.clear();
        l.unlock();
        for (auto& w : waiting) w(result);
    }
}

compile_status compile_queue::compile(const std::string& key, const std::string& source) {
    compile_status s;
    s.now = compile_status::state::done;
    fs::path folder = fs::path(setup_.data) / "jobs" / random_secret();
    fs::create_directories(folder);
    {
        std::ofstream out(folder / "main.cpp", std::ios::binary);
        out << source;
    }
    std::vector<std::string> command{setup_.em_cxx};
    // The library's own language (the page flags may say it again), and warnings for the student.
    if (flags_.find("-std=") == std::string::npos) command.push_back("-std=c++20");
    command.push_back("-Wall");
    std::vector<std::string> read_only{fs::absolute(setup_.web_lib), fs::absolute(setup_.includes)};
    bool precompiled = begins_with_genv(source);
    auto words = words_of(flags_);
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "-include-pch" && !precompiled) {
            ++i;  // and its file
            continue;
        }
        command.push_back(w);
        // The shell and script files the flags name are read where they are.
        if (!w.empty() && w[0] == '/' && fs::is_regular_file(w)) read_only.push_back(fs::path(w).parent_path());
    }
    for (const char* w : {"-I", "main.cpp"}) command.push_back(w);
    command[command.size() - 2] += fs::absolute(setup_.includes).string();
    command.push_back(fs::absolute(setup_.web_lib) / "libgenv.a");
    command.push_back("-o");
    command.push_back("page.html");
    // Emscripten's prebuilt system libraries are read from its cache, never rebuilt into it.
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + folder.string(), "EM_FROZEN_CACHE=1", "NODE_PATH=/usr/share/nodejs",
                                 "LANG=C.UTF-8"};
    // emcc's Python compiled beforehand, beside the library: not compiled anew for every page.
    fs::path pycache = fs::absolute(setup_.web_lib) / "pycache";
    if (fs::is_directory(pycache)) env.push_back("PYTHONPYCACHEPREFIX=" + pycache.string());
    outcome o = run_sandboxed(fs::absolute(folder), command, compile_limits, env, read_only);

    s.messages = o.output;
    // The job's folder means nothing to a student.
    for (std::string prefix : {fs::absolute(folder).string() + "/", std::string("/job/")})
        for (size_t at; (at = s.messages.find(prefix)) != std::string::npos;) s.messages.erase(at, prefix.size());
    s.diagnostics = parse_diagnostics(s.messages);
    std::error_code ec;
    if (o.how == outcome::end::exited && o.code == 0 && fs::exists(folder / "page.html")) {
        fs::path tmp = folder / "page";
        fs::create_directory(tmp);
        for (const char* f : {"page.html", "page.js", "page.wasm"})
            if (fs::exists(folder / f)) fs::rename(folder / f, tmp / f);
        fs::rename(tmp, page_folder(key), ec);  // another worker may have made it first: the same page
        s.compiled = true;
        s.page = key;
        s.words = "compiled";
    } else {
        s.compiled = false;
        std::string first;
        for (auto& d : s.diagnostics)
            if (d.severity != "warning" && d.severity != "note") {
                first = "line " + std::to_string(d.line) + ": " + d.text;
                break;
            }
        s.words = o.how == outcome::end::exited && !first.empty() ? "did not compile: " + first
                                                                    : "did not compile: " + o.words();
    }
    fs::remove_all(folder, ec);
    return s;
}

}  // namespace classroom
