// The compile queue and its workers. Every compile runs in the sandbox in a
// folder of its own; only the finished page is moved out of it.
#include "queue.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>

#include "people.hpp"
#include "project.hpp"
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

// A job's lease: renewed every lease_renewal while it compiles, so an instance that died
// holds its jobs at most this long before another takes them again.
constexpr millis compile_lease = 10'000;
constexpr auto lease_renewal = std::chrono::milliseconds(2000);
// How many times a compile is tried: a job taken again after that (its workers ended twice
// without finishing it, the server killed by what the compiler printed, say) is finished as
// failed without compiling, so that no source can bring a server down again and again.
constexpr int most_compile_attempts = 2;
// How often an idle worker asks the store for jobs queued through other instances.
constexpr auto poll_interval = std::chrono::milliseconds(150);
// Finished jobs are forgotten after a day (their pages stay), swept this often.
constexpr millis finished_kept = 24LL * 3600 * 1000;
constexpr millis sweep_interval = 3600LL * 1000;
// Pages past their age or budget are evicted this often: the budget is passed by at most the
// pages made or fetched meanwhile.
constexpr millis page_sweep_interval = 10'000;
// What a killed server left half written in pages/ is removed after this.
constexpr auto half_written_kept = std::chrono::hours(1);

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

namespace {

// A line or column number at `at`, moving past its digits: from 1 to the largest int.
std::optional<int> number_at(std::string_view line, size_t& at) {
    size_t start = at;
    long long n = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at)
        if (n <= std::numeric_limits<int>::max()) n = n * 10 + (line[at] - '0');
    if (at == start || n < 1 || n > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(n);
}

// Whether `word` is at `at`, moving past it when it is.
bool skip(std::string_view line, size_t& at, std::string_view word) {
    if (line.substr(at, word.size()) != word) return false;
    at += word.size();
    return true;
}

constexpr std::string_view file_name = "main.cpp:";

// A message's text within its bound: cut where a character begins (at most 3 bytes back in
// UTF-8), and marked as cut.
std::string bounded(std::string_view text) {
    if (text.size() <= diagnostic_text_bytes) return std::string(text);
    constexpr std::string_view cut_mark = "\u2026";
    size_t end = diagnostic_text_bytes - cut_mark.size();
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80; ++back) --end;
    return std::string(text.substr(0, end)) + std::string(cut_mark);
}

// "LINE:COLUMN: SEVERITY: TEXT" at `at` (just past a file's name and its colon), its text whole.
struct located {
    int line = 0, column = 0;
    std::string_view severity, text;
    std::string_view file = "main.cpp";
};

std::optional<located> located_at(std::string_view line, size_t at) {
    located d;
    auto l = number_at(line, at);
    if (!l || !skip(line, at, ":")) return std::nullopt;
    auto c = number_at(line, at);
    if (!c || !skip(line, at, ": ")) return std::nullopt;
    for (std::string_view severity : {"fatal error", "error", "warning", "note"})
        if (skip(line, at, severity)) {
            d.severity = severity;
            break;
        }
    if (d.severity.empty() || !skip(line, at, ": ")) return std::nullopt;
    d.line = *l;
    d.column = *c;
    // A line ended by CR LF keeps no CR in its text.
    d.text = line.substr(at);
    d.text = d.text.substr(0, d.text.find('\r'));
    return d;
}

diagnostic diagnostic_of(const located& d) {
    return {d.line, d.column, std::string(d.severity), bounded(d.text), std::string(d.file)};
}

// The name of one of the project's other sources at `at` (as the compiler names a header
// included from main.cpp, "./sprite.hpp", too), followed by a colon, moving past the colon (a
// name may hold colons of its own: each colon within a name's length is tried once); empty if
// none is there.
std::string_view own_name_at(std::string_view line, size_t& at, const std::set<std::string>& own) {
    if (own.empty()) return {};
    size_t from = at;
    skip(line, from, "./");
    size_t most = std::min(line.size(), from + max_file_name + 1);
    for (size_t colon = line.find(':', from); colon != std::string_view::npos && colon < most;
         colon = line.find(':', colon + 1))
        if (own.count(std::string(line.substr(from, colon - from)))) {
            at = colon + 1;
            return line.substr(from, colon - from);
        }
    return {};
}

// The diagnostic a line starts about one of the project's sources: another source's name at the
// line's start, or else the first place where "main.cpp:" starts one (the line's start or after a '/').
std::optional<located> own_diagnostic(std::string_view line, const std::set<std::string>& own) {
    size_t after = 0;
    if (auto name = own_name_at(line, after, own); !name.empty())
        if (auto d = located_at(line, after)) {
            d->file = name;
            return d;
        }
    for (size_t at = line.find(file_name); at != std::string_view::npos; at = line.find(file_name, at + 1)) {
        if (at > 0 && line[at - 1] != '/') continue;
        if (auto d = located_at(line, at + file_name.size())) return d;
    }
    return std::nullopt;
}

}  // namespace

// One pass over each line: every place "main.cpp:" starts (the line's start or after a '/')
// is tried once, and each try reads on only over its digits and a few fixed words.
std::vector<diagnostic> parse_diagnostics(const std::string& messages) {
    std::vector<diagnostic> out;
    std::string_view all(messages);
    for (size_t start = 0; start < all.size() && out.size() < most_diagnostics;) {
        size_t end = all.find('\n', start);
        if (end == std::string_view::npos) end = all.size();
        std::string_view line = all.substr(start, end - start);
        start = end + 1;
        if (auto d = own_diagnostic(line, {})) out.push_back(diagnostic_of(*d));
    }
    return out;
}

namespace {

bool path_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("._-+~@/").find(c) != std::string_view::npos;
}

// What a student is shown of an absolute path: genv's files under genv/, anything else by its name.
std::string_view short_path(std::string_view path) {
    constexpr std::string_view genv = "/genv/";
    if (size_t at = path.rfind(genv); at != std::string_view::npos && at + genv.size() < path.size())
        return path.substr(at + 1);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path.substr(path.rfind('/') + 1);
}

// A line the compiler printed about itself rather than the source: a command line of the server's.
bool command_line(std::string_view line) {
    if (line.find(" -cc1 ") != std::string_view::npos) return true;
    return (line.starts_with("em++: ") || line.starts_with("emcc: ")) && line.find("' failed") != std::string_view::npos;
}

// genv's own words in a static_assert's message: clang 14 quotes them ("static_assert failed due
// to requirement '...' \"genv: ...\""), g++ and later clangs follow a colon ("static assertion
// failed: genv: ...").
std::optional<std::string> genv_words(std::string_view text) {
    if (!text.starts_with("static_assert failed") && !text.starts_with("static assertion failed")) return std::nullopt;
    if (size_t at = text.find("\"genv: "); at != std::string_view::npos && text.ends_with('"')) {
        std::string words;
        std::string_view quoted = text.substr(at + 1, text.size() - at - 2);
        for (size_t i = 0; i < quoted.size(); ++i) {
            if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
            words += quoted[i];
        }
        return words;
    }
    if (size_t at = text.find(": genv: "); at != std::string_view::npos) return std::string(text.substr(at + 2));
    return std::nullopt;
}

// A place in one of the project's sources; line 0 for none.
struct spot {
    int line = 0, column = 0;
    std::string_view file = "main.cpp";
    explicit operator bool() const { return line > 0; }
};

// "FILE:LINE" or "FILE:LINE:COLUMN" at `at`, FILE main.cpp or one of `own`, moving past it: its
// place (column 1 if none).
spot place_at(std::string_view line, size_t& at, const std::set<std::string>& own) {
    std::string_view file = own_name_at(line, at, own);
    if (file.empty()) {
        if (!skip(line, at, file_name)) return {};
        file = "main.cpp";
    }
    auto l = number_at(line, at);
    if (!l) return {};
    int column = 1;
    if (size_t c = at; skip(line, c, ":"))
        if (auto n = number_at(line, c)) column = *n, at = c;
    return {*l, column, file};
}

}  // namespace

std::string clean_messages(const std::string& messages) {
    std::string out;
    std::string_view all(messages);
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\n', start);
        bool newline = end != std::string_view::npos;
        if (!newline) end = all.size();
        std::string_view line = all.substr(start, end - start);
        start = end + 1;
        if (command_line(line)) continue;
        for (size_t i = 0; i < line.size();) {
            bool path = line[i] == '/' && (i == 0 || !path_char(line[i - 1])) && i + 1 < line.size() &&
                        path_char(line[i + 1]) && line[i + 1] != '/';
            size_t j = i + 1;
            if (path) {
                while (j < line.size() && path_char(line[j])) ++j;
                path = line.substr(i + 1, j - i - 1).find('/') != std::string_view::npos;  // a folder in it
            }
            if (path) {
                out += short_path(line.substr(i, j - i));
                i = j;
            } else {
                out += line[i++];
            }
        }
        if (newline) out += '\n';
    }
    return out;
}

// One pass over the lines, as parse_diagnostics: a header's error waits for the notes after
// it, and the places before it (g++'s chain, the include) are kept until the next one.
std::vector<diagnostic> read_diagnostics(const std::string& messages, const std::set<std::string>& own) {
    std::vector<diagnostic> out;
    spot chain, included;  // the first place in the project's sources of each, so far
    struct waiting {
        diagnostic d;
        spot included;
    };
    std::optional<waiting> pending;  // a header's error not yet placed in main.cpp
    bool header_notes = false;       // the notes after a header's error: its chain, left out
    auto place = [&out](diagnostic d, spot at) {
        d.line = at.line;
        d.column = at.column;
        d.file = at.file;
        if (out.size() < most_diagnostics) out.push_back(std::move(d));
    };
    // A header's error no note placed: at the line that included the header, if one did.
    auto flush = [&] {
        if (pending && pending->included) place(pending->d, pending->included);
        pending.reset();
    };
    std::string_view all(messages);
    for (size_t start = 0; start < all.size() && out.size() < most_diagnostics;) {
        size_t end = all.find('\n', start);
        if (end == std::string_view::npos) end = all.size();
        std::string_view line = all.substr(start, end - start);
        start = end + 1;
        if (auto d = own_diagnostic(line, own)) {
            if (d->severity == "note" && header_notes) {
                if (pending) place(pending->d, {d->line, d->column, d->file});  // the first of its chain in a source
                pending.reset();
                continue;
            }
            flush();
            header_notes = false;
            out.push_back(diagnostic_of(*d));
            if (d->severity != "note") chain = included = {};
            continue;
        }
        // In another file: "FILE:LINE:COLUMN: SEVERITY: TEXT", its name up to the first colon.
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0 && line.substr(0, colon).find(' ') == std::string_view::npos) {
            if (auto d = located_at(line, colon + 1)) {
                if (d->severity == "note") continue;  // a header's part of a chain or its candidates
                flush();
                diagnostic e = diagnostic_of(*d);
                if (auto words = genv_words(d->text)) e.text = bounded(*words);
                if (chain)
                    place(e, chain);
                else
                    pending = waiting{e, included};
                // The include stays: a compiler names it again only for another file.
                chain = {};
                header_notes = true;
                continue;
            }
        }
        // g++'s chain before its error: "main.cpp:13:13:   required from here".
        size_t at = 0;
        if (auto p = place_at(line, at, own); p && skip(line, at, ":  ")) {
            if (!chain) chain = p;
            continue;
        }
        // "In file included from main.cpp:1:" (clang, g++), "                 from main.cpp:1:" (g++).
        at = line.find_first_not_of(' ');
        bool stack = at != std::string_view::npos && skip(line, at, "In file included from ");
        if (stack) included = {};  // another file's
        if (stack || (at != std::string_view::npos && !included && skip(line, at, "from ")))
            if (auto p = place_at(line, at, own); p && at < line.size() && (line[at] == ':' || line[at] == ','))
                included = p;
        // "genv/graphics.hpp: In instantiation of ...": a new chain begins.
        if (colon != std::string_view::npos && line.substr(colon).starts_with(": In ")) chain = {};
    }
    flush();
    return out;
}

std::string first_error(const std::vector<diagnostic>& diagnostics) {
    for (auto& d : diagnostics)
        if (d.severity != "warning" && d.severity != "note")
            return (d.file == main_source ? "" : d.file + ", ") + "line " + std::to_string(d.line) + ": " + d.text;
    return "";
}

compile_queue::compile_queue(compiler_setup setup, int workers, store& db, std::string instance)
    : setup_(std::move(setup)), db_(db), instance_(std::move(instance)) {
    std::string line = read_file(setup_.web_lib + "/page_flags");
    flags_ = line.substr(0, line.find('\n'));
    // A page is made of its source, the flags and the library: a rebuilt library makes new pages.
    // So do a changed script and shell of the page's, which the flags name by path (--pre-js,
    // --shell-file) and which go into every page as they are.
    std::string library = read_file(setup_.web_lib + "/libgenv.a");
    auto flag_words = words_of(flags_);
    for (size_t i = 0; i + 1 < flag_words.size(); ++i)
        if (flag_words[i] == "--pre-js" || flag_words[i] == "--shell-file")
            library += sha256_hex(read_file(flag_words[i + 1]));
    library_ = sha256_hex(library);
    fs::create_directories(setup_.data + "/pages");
    fs::remove_all(setup_.data + "/jobs");  // what a killed server left half done
    fs::create_directories(setup_.data + "/jobs");
    // The sandbox's user (the server may run as root) reaches its job's folder through
    // these, without listing them; the pages and the database stay the server's.
    for (auto* f : {"", "/jobs"})
        fs::permissions(setup_.data + f, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(setup_.data + "/pages", fs::perms::owner_all);
    for (int i = 0; i < std::max(1, workers); ++i) workers_.emplace_back([this] { work(); });
    renewer_ = std::thread([this] { renew(); });
}

compile_queue::~compile_queue() {
    {
        std::lock_guard l(m_);
        stopping_ = true;
    }
    wake_.notify_all();
    stop_.notify_all();
    for (auto& w : workers_) w.join();
    renewer_.join();
    try {
        db_.release_jobs(instance_);  // what is left is taken again at once, here or elsewhere
    } catch (const std::exception&) {
        // The store is out of reach: the leases end by themselves.
    }
}

namespace {

// A compile's outcome as the store keeps it; its diagnostics are read again from the messages,
// with the names of the project's sources beyond main.cpp (kept only when there are some).
std::string result_text(const compile_status& s, const std::set<std::string>& own) {
    nlohmann::json j{{"compiled", s.compiled}, {"words", s.words}, {"messages", s.messages}};
    if (!own.empty()) j["sources"] = own;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

compile_status status_of(const std::string& result, const std::string& key) {
    compile_status s;
    s.now = compile_status::state::done;
    auto j = nlohmann::json::parse(result, nullptr, false);
    if (!j.is_object()) {
        s.words = "did not compile: its result was lost";
        return s;
    }
    s.compiled = j.value("compiled", false);
    s.words = j.value("words", "");
    // Cleaned again: a result kept before the cleaning was is shown as a new one is.
    s.messages = clean_messages(j.value("messages", ""));
    std::set<std::string> own;
    if (auto f = j.find("sources"); f != j.end() && f->is_array())
        for (auto& name : *f)
            if (name.is_string()) own.insert(name.get<std::string>());
    s.diagnostics = read_diagnostics(s.messages, own);
    if (s.compiled) s.page = key;
    return s;
}

bool is_key(const std::string& s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The sources beyond main.cpp, by name.
std::set<std::string> others(const std::map<std::string, std::string>& sources) {
    std::set<std::string> own;
    for (auto& [name, text] : sources)
        if (name != main_source) own.insert(name);
    return own;
}

bool main_alone(const std::map<std::string, std::string>& sources) {
    return sources.size() == 1 && sources.begin()->first == main_source;
}

// A job's source as the store keeps it: main.cpp's text alone, as it always was, or the
// project's sources as JSON {name: text}.
std::string stored_source(const std::map<std::string, std::string>& sources) {
    if (main_alone(sources)) return sources.begin()->second;
    return nlohmann::json(sources).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string compile_queue::submit(const std::string& source, id owner, id exercise) {
    return submit(std::map<std::string, std::string>{{main_source, source}}, owner, exercise);
}

std::string compile_queue::submit(const std::map<std::string, std::string>& sources, id owner, id exercise) {
    std::string key = key_of(sources);
    if (auto known = db_.use_compiled(key, now_millis())) {
        // Made before, here or by another instance: the key itself names the finished job.
        if (exercise) {
            compile_status s = status_of(*known, key);
            db_.record_run(owner, exercise, {s.compiled, s.words, now_millis()});
        }
        return key;
    }
    compile_job j;
    j.name = random_secret();
    j.key = key;
    j.source = stored_source(sources);
    j.owner = owner;
    j.exercise = exercise;
    queued_compile q = db_.queue_compile(j, now_millis());
    if (q.busy) throw busy{q.job};
    {
        std::lock_guard l(m_);
        ++submitted_;
    }
    wake_.notify_one();
    return q.job;
}

std::map<std::string, std::string> compile_queue::sources_of(const std::string& stored, const std::string& key) const {
    // A project's JSON is told from a main.cpp that looks like it by the key it makes.
    auto j = nlohmann::json::parse(stored, nullptr, false);
    if (j.is_object() && !j.empty()) {
        std::map<std::string, std::string> sources;
        for (auto& [name, text] : j.items())
            if (text.is_string()) sources[name] = text.get<std::string>();
        if (sources.size() == j.size() && key_of(sources) == key) return sources;
    }
    return {{main_source, stored}};
}

std::string compile_queue::key_of(const std::map<std::string, std::string>& sources) const {
    std::string made = library_ + '\n' + flags_ + '\n';
    if (main_alone(sources)) return sha256_hex(made + sources.begin()->second);
    // Each name and text after its length: no two projects read alike.
    for (auto& [name, text] : sources)
        made += std::to_string(name.size()) + ':' + name + std::to_string(text.size()) + ':' + text;
    return sha256_hex("project\n" + made);
}

std::optional<bool> compile_queue::compiled(const std::string& source) {
    return compiled(std::map<std::string, std::string>{{main_source, source}});
}

std::optional<bool> compile_queue::compiled(const std::map<std::string, std::string>& sources) {
    auto known = db_.compiled(key_of(sources));
    if (!known) return std::nullopt;
    return status_of(*known, "").compiled;
}

std::optional<compile_status> compile_queue::status(const std::string& name) {
    if (is_key(name)) {
        auto known = db_.compiled(name);
        if (!known) return std::nullopt;
        return status_of(*known, name);
    }
    auto j = db_.compile_by_name(name);
    if (!j) return std::nullopt;
    if (j->now == job_state::done) return status_of(j->result, j->key);
    compile_status s;
    s.now = j->now == job_state::queued ? compile_status::state::queued : compile_status::state::running;
    s.position = j->now == job_state::queued ? j->position : 0;
    return s;
}

std::optional<std::string> compile_queue::page_file(const std::string& page, const std::string& file) {
    fs::path local = fs::path(page_folder(page)) / file;
    std::error_code ec;
    if (fs::exists(local, ec)) {
        // Its use: the folder's time, which the sweep of pages/ reads (written once a minute at most).
        auto now = fs::file_time_type::clock::now();
        auto used = fs::last_write_time(page_folder(page), ec);
        if (!ec && used < now - std::chrono::milliseconds(use_marked_within))
            fs::last_write_time(page_folder(page), now, ec);
        return local.string();
    }
    std::lock_guard one_fetch(fetching_[std::hash<std::string>{}(page) % fetch_stripes]);
    if (fs::exists(local, ec)) return local.string();  // fetched meanwhile
    auto content = db_.page_file(page, file);
    if (!content) return std::nullopt;
    // Written whole under another name first: a reader never sees half a file.
    fs::create_directories(page_folder(page), ec);
    fs::path tmp = fs::path(setup_.data) / "pages" / ("." + random_secret());
    {
        std::ofstream out(tmp, std::ios::binary);
        out << *content;
        out.close();
        if (!out) {
            fs::remove(tmp, ec);
            throw out_of_room("cannot write " + tmp.string());
        }
    }
    fs::rename(tmp, local, ec);
    if (ec) fs::remove(tmp, ec);
    return local.string();
}

void compile_queue::keep_pages() {
    // The store's first: a page gone from pages/ is gone from the store too (unless it is out of reach).
    std::exception_ptr failed;
    try {
        db_.evict_compiled(now_millis() - setup_.pages_unused, setup_.pages_budget);
    } catch (const std::exception&) {
        failed = std::current_exception();
    }
    keep_local_pages();
    if (failed) std::rethrow_exception(failed);
}

void compile_queue::keep_local_pages() {
    struct kept {
        fs::file_time_type used;
        std::int64_t size = 0;
        fs::path path;
    };
    auto now = fs::file_time_type::clock::now();
    std::vector<kept> pages;
    std::error_code ec;
    for (fs::directory_iterator at(setup_.data + "/pages", ec), end; !ec && at != end; at.increment(ec)) {
        std::error_code e;
        kept page{fs::last_write_time(at->path(), e), 0, at->path()};
        if (e) continue;
        if (page.path.filename().string()[0] == '.') {
            if (page.used < now - half_written_kept) fs::remove_all(page.path, e);
            continue;
        }
        for (fs::directory_iterator f(page.path, e), none; !e && f != none; f.increment(e)) {
            auto size = f->file_size(e);
            if (!e) page.size += static_cast<std::int64_t>(size);
        }
        pages.push_back(page);
    }
    // As the store does: the unused ones, then the least recently used past the budget.
    std::sort(pages.begin(), pages.end(), [](const kept& a, const kept& b) { return a.used > b.used; });
    auto unused_since = now - std::chrono::milliseconds(setup_.pages_unused);
    std::int64_t total = 0;
    bool full = false;
    for (size_t i = 0; i < pages.size(); ++i) {
        full = full || (i > 0 && total + pages[i].size > setup_.pages_budget);
        if (pages[i].used < unused_since || full)
            fs::remove_all(pages[i].path, ec);
        else
            total += pages[i].size;
    }
}

void compile_queue::work() {
    for (;;) {
        {
            std::lock_guard l(m_);
            if (stopping_) return;
        }
        std::optional<compile_job> j;
        try {
            millis now = now_millis();
            j = db_.take_compile(instance_, now, now + compile_lease);
        } catch (const std::exception&) {
            // The store is out of reach for now: asked again after a while.
        }
        std::unique_lock l(m_);
        if (stopping_) return;  // one taken just now is given back with the rest
        if (!j) {
            // Jobs queued through other instances are found by asking again; a local submit wakes at once.
            wake_.wait_for(l, poll_interval, [this] { return stopping_ || submitted_ > 0; });
            if (submitted_ > 0) --submitted_;
            continue;
        }
        held_[j->name] = j->attempt;
        l.unlock();

        std::string result;
        try {
            // Made meanwhile by another job of the same key: not compiled again.
            auto known = db_.compiled(j->key);
            if (known) {
                result = *known;
            } else if (j->attempt > most_compile_attempts) {
                compile_status given_up;
                given_up.now = compile_status::state::done;
                given_up.words = "did not compile: the compiler's output could not be read";
                result = result_text(given_up, {});
            } else {
                std::vector<stored_file> files;
                compile_status made;
                auto sources = sources_of(j->source, j->key);
                try {
                    made = compile(j->key, sources, files);
                } catch (const std::filesystem::filesystem_error& e) {
                    // This instance's disk (full, say): the Run says so, and is tried again next time.
                    made.now = compile_status::state::done;
                    made.words = std::string("did not compile: the server could not write its files: ") + e.what();
                }
                result = result_text(made, others(sources));
                // Only the compiler's own verdict on the program is kept: a compile cut short
                // (out of time on a busy machine, the sandbox not started) is tried again next time.
                if (made.compiled || !made.diagnostics.empty()) db_.put_compiled(j->key, result, files);
            }
            compile_status s = status_of(result, j->key);
            // The store may be restarting just now: the result is offered again for a lease's time.
            for (auto give_up = now_millis() + compile_lease;;) {
                try {
                    db_.finish_compile(j->name, j->attempt, result, {s.compiled, s.words, now_millis()});
                    break;
                } catch (const std::exception&) {
                    if (now_millis() >= give_up) throw;
                }
                std::unique_lock w(m_);
                if (stop_.wait_for(w, poll_interval, [this] { return stopping_; })) break;
            }
        } catch (const std::exception&) {
            // The store failed: the lease ends and the job is taken again, its page found made.
        }
        l.lock();
        held_.erase(j->name);
    }
}

void compile_queue::renew() {
    millis last_sweep = 0, last_page_sweep = 0;
    std::unique_lock l(m_);
    while (!stop_.wait_for(l, lease_renewal, [this] { return stopping_; })) {
        auto held = held_;
        l.unlock();
        millis now = now_millis();
        try {
            for (auto& [name, attempt] : held) db_.renew_compile(name, attempt, now + compile_lease);
            if (now - last_sweep > sweep_interval) {
                db_.remove_compiles_before(now - finished_kept);
                last_sweep = now;
            }
            if (now - last_page_sweep >= page_sweep_interval) {
                last_page_sweep = now;
                keep_pages();
            }
        } catch (const std::exception&) {
            // Out of reach: tried again at the next renewal, before the lease ends.
        }
        l.lock();
    }
}

compile_status compile_queue::compile(const std::string& key, const std::map<std::string, std::string>& sources,
                                      std::vector<stored_file>& files) {
    compile_status s;
    s.now = compile_status::state::done;
    // The routes take only plain relative names; one that is not never reaches the disk.
    for (auto& [name, text] : sources)
        if (std::string why = name_problem(name); !why.empty()) {
            s.words = "did not compile: " + why;
            return s;
        }
    fs::path folder = fs::path(setup_.data) / "jobs" / random_secret();
    fs::create_directories(folder);
    // Every source under its name, the folders it names made; the .cpp files are compiled.
    std::vector<std::string> compiled_sources;
    bool precompiled = true;
    for (auto& [name, text] : sources) {
        fs::path path = folder / name;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << text;
        out.close();
        if (!out) throw fs::filesystem_error("cannot write", path, std::make_error_code(std::errc::io_error));
        if (is_compiled(name)) {
            compiled_sources.push_back(name);
            precompiled = precompiled && begins_with_genv(text);
        }
    }
    std::vector<std::string> command{setup_.em_cxx};
    // The library's own language (the page flags may say it again), and warnings for the student.
    if (flags_.find("-std=") == std::string::npos) command.push_back("-std=c++20");
    command.push_back("-Wall");
    std::vector<std::string> read_only{fs::absolute(setup_.web_lib), fs::absolute(setup_.includes)};
    // The precompiled header is included first in every .cpp: kept only when that means the same in each.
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
    command.push_back("-I" + fs::absolute(setup_.includes).string());
    command.insert(command.end(), compiled_sources.begin(), compiled_sources.end());
    command.push_back(fs::absolute(setup_.web_lib) / "libgenv.a");
    command.push_back("-o");
    command.push_back("page.html");
    // Emscripten's prebuilt system libraries are read from its cache, never rebuilt into it.
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + folder.string(), "EM_FROZEN_CACHE=1", "NODE_PATH=/usr/share/nodejs",
                                 "LANG=C.UTF-8"};
    // emcc's Python compiled beforehand, beside the library: not compiled anew for every page.
    fs::path pycache = fs::absolute(setup_.web_lib) / "pycache";
    if (fs::is_directory(pycache)) env.push_back("PYTHONPYCACHEPREFIX=" + pycache.string());
    outcome o = run_sandboxed(fs::absolute(folder), command, page_limits, env, read_only);

    // The job's folder means nothing to a student (taken out whole first: its path may hold
    // characters a path in clean_messages ends at), nor do the compiler's command lines.
    std::string output = o.output;
    for (std::string prefix : {fs::absolute(folder).string() + "/", std::string("/job/")})
        for (size_t at; (at = output.find(prefix)) != std::string::npos;) output.erase(at, prefix.size());
    s.messages = clean_messages(output);
    s.diagnostics = read_diagnostics(s.messages, others(sources));
    std::error_code ec;
    if (o.how == outcome::end::exited && o.code == 0 && fs::exists(folder / "page.html")) {
        fs::path tmp = folder / random_secret();  // a name no folder of the sources takes
        fs::create_directory(tmp);
        for (const char* f : {"page.html", "page.js", "page.wasm"})
            if (fs::exists(folder / f)) fs::rename(folder / f, tmp / f);
        for (const char* f : {"page.html", "page.js", "page.wasm"})
            if (fs::exists(tmp / f)) files.push_back({f, read_file(tmp / f)});
        fs::rename(tmp, page_folder(key), ec);  // another worker may have made it first: the same page
        s.compiled = true;
        s.page = key;
        s.words = "compiled";
    } else {
        s.compiled = false;
        std::string first = classroom::first_error(s.diagnostics);
        s.words = o.how == outcome::end::exited && !first.empty() ? "did not compile: " + first
                                                                    : "did not compile: " + o.words();
    }
    fs::remove_all(folder, ec);
    return s;
}

}  // namespace classroom
