// Grading in the background. Starting one queues its plan in the store (who
// handed in which version, the script, the reference, the exercise's files).
// The instance that takes it writes a work folder, grading/<exercise>/<started>/:
// programs/ (each hand-in as a project folder student-<key>/, never a name a
// student chose, and the reference as reference/), files/ (the exercise's) and
// the script; tools/grade.py does the rest into out/ (compiles and runs in the
// sandbox, results.json), as a teacher without the server would. results.json
// and the files it names go to the store; the table and the CSV join the plan
// and the results by name. A student's Check is the same for one project, held
// to the reference's pictures that the store keeps for each change of the exercise.
#include "grading.hpp"

#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "people.hpp"
#include "project.hpp"
#include "queue.hpp"

extern char** environ;

namespace classroom {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const char* const reference_program = "reference";
constexpr size_t shown_output = 2000;               // characters of output a row of the page shows
constexpr long long largest_file = 64LL << 20;      // a file a grading shows, at most (grade.py reads no larger)
constexpr size_t log_kept = 2000;                   // characters of grade.py's own messages a failure shows
// Of a compile that failed, a row shows so many bytes of the compiler's messages and so many diagnostics:
// the first error is in its result whole.
constexpr size_t shown_messages = 4000;
constexpr size_t shown_diagnostics = 10;
// Each hand-in is compiled as main.cpp in a folder of its own, the name its student sees on Run.
const char* const compiled_as = "main.cpp";
// A grading's lease: renewed every lease_renewal while grade.py runs, so an instance that
// died holds its grading at most this long before another takes it again.
constexpr millis grading_lease = 10'000;
constexpr auto lease_renewal = std::chrono::milliseconds(2000);
constexpr auto poll_interval = std::chrono::milliseconds(200);  // an idle worker asks the store this often
constexpr auto child_poll = std::chrono::milliseconds(50);      // whether grade.py has ended
// Gradings an instance works on at once, each of another exercise (a store holds one not done
// per exercise), each with grading_setup::jobs programs at once: one exercise's long grading
// does not hold up another's.
constexpr int grading_workers = 2;
// Tries of reference solutions (one a teacher) run at once, each holding a request's thread while it runs.
constexpr int tries_at_once = 2;
// The bytes of pictures a Try sends back in all; any beyond are named, not sent.
constexpr size_t try_shown_bytes = 16 << 20;
// Checks of students' projects run at once in an instance, and more may wait for a turn (each
// holds a request's thread): beyond, the server is busy. One Check a student at a time.
constexpr int checks_at_once = 2;
constexpr int checks_waiting = 8;
// The bytes of pictures a Check sends back in all (the student's, the reference's, the differences).
constexpr size_t check_shown_bytes = 16 << 20;
// The student's project in a Check's work folder.
const char* const checked_program = "student";
// Made part of the key of a Check's reference pictures: a change of how they are made makes them anew.
const char* const check_reference_kind = "check reference 1";

std::string program_of(id student) { return "student-" + std::to_string(student); }

// Files as a plan keeps them (files_json's), read back.
std::vector<file_ref> files_of(const json& j) {
    std::vector<file_ref> files;
    if (!j.is_array()) return files;
    for (auto& f : j)
        if (f.is_object() && f["name"].is_string() && f["hash"].is_string())
            files.push_back({f["name"], f["hash"], f.value("size", std::int64_t{0})});
    return files;
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
    out.close();
    if (!out) throw out_of_room("cannot write " + p.string());
}

std::optional<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string text_or(const json& j, const char* key, const std::string& otherwise = "") {
    auto f = j.find(key);
    return f != j.end() && f->is_string() ? f->get<std::string>() : otherwise;
}

std::string utc(millis ms) {
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char s[40];
    std::strftime(s, sizeof s, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return s;
}

bool ended_well(const std::string& result) { return result == "exit status 0" || result.rfind("exit status 0,", 0) == 0; }

// Every picture equal to the reference's: each was compared, and none differs.
bool pictures_equal(const json& pictures) {
    if (pictures.empty()) return false;
    for (auto& p : pictures)
        if (!p["differing"].is_number() || p["differing"].get<long long>() != 0) return false;
    return true;
}

// A row's pictures in a teacher's words: "pictures equal", or what differs in each that is not;
// then what of the pictures it saved itself was not read, if any.
std::string pictures_words(const json& program, bool reference) {
    json pictures = program.value("pictures", json::array());
    std::string w;
    if (!reference && pictures_equal(pictures)) {
        w = "pictures equal";
    } else {
        for (auto& p : pictures) {
            std::string says = text_or(p, "words");
            if (says == "equal" || (reference && p["file"].is_string())) continue;
            w += (w.empty() ? "" : "; ") + text_or(p, "shot") + ": " + (says.empty() ? "not compared" : says);
        }
    }
    std::string saved = text_or(program, "saved_words");
    if (!saved.empty()) w += (w.empty() ? "" : "; ") + std::string("pictures it saved: ") + saved;
    return w;
}

// A failed compile as a Run shows it: the compiler's messages cleaned, and its first error in the result.
void compile_messages(const json& program, json& row) {
    std::string messages = clean_messages(text_or(program, "compile_messages"));
    auto diagnostics = read_diagnostics(messages);
    std::string first = first_error(diagnostics);
    if (!first.empty() && row["result"].get<std::string>().rfind("did not compile", 0) == 0)
        row["result"] = "did not compile: " + first;
    if (messages.size() > shown_messages) {
        size_t end = shown_messages;  // where a character begins
        while (end > 0 && (static_cast<unsigned char>(messages[end]) & 0xc0) == 0x80) --end;
        messages = messages.substr(0, end) + "\u2026";
    }
    row["messages"] = messages;
    for (size_t k = 0; k < diagnostics.size() && k < shown_diagnostics; ++k) {
        auto& d = diagnostics[k];
        row["diagnostics"].push_back({{"file", d.file}, {"line", d.line}, {"column", d.column}, {"severity", d.severity},
                                      {"text", d.text}});
    }
}

// A results.json row as the API shows it, its files as addresses of the grading's files.
json row_of(const json& program, const std::string& files, bool reference) {
    json pictures = json::array();
    auto address = [&files](const json& path) { return path.is_string() ? json(files + path.get<std::string>()) : json(nullptr); };
    for (auto& p : program.value("pictures", json::array()))
        pictures.push_back({{"shot", p.value("shot", "")},
                            {"words", p["words"].is_string() ? p["words"] : json("")},
                            {"differing", p["differing"]},
                            {"picture", address(p["file"])},
                            {"difference", address(p["difference"])}});
    json saved = json::array();
    for (auto& s : program.value("saved", json::array())) saved.push_back(address(s));
    json row{{"result", program.value("result", "")},
             {"pictures_words", pictures_words(program, reference)},
             {"pictures", pictures},
             {"two_runs", program.value("two_runs", "")},
             {"seconds", program.value("seconds", 0.0)},
             {"output", program.value("output", "")},
             {"output_size", program.value("output_size", 0)},
             {"saved", saved},
             {"saved_words", text_or(program, "saved_words")},
             {"messages", ""},
             {"diagnostics", json::array()}};
    compile_messages(program, row);
    return row;
}

// The whole table of a finished grading: the reference's row, then each student's, output whole.
json table(id exercise, const json& meta, const json& results) {
    std::string files = "/api/grading/" + std::to_string(exercise) + "/files/";
    std::map<std::string, json> by_program;
    for (auto& p : results.value("programs", json::array())) by_program[p.value("program", "")] = p;
    json reference = nullptr;
    if (meta["reference"].is_string() && by_program.count(meta["reference"])) {
        reference = row_of(by_program[meta["reference"]], files, true);
        reference["student"] = nullptr;
    }
    json rows = json::array();
    int handed = 0, well = 0, equal = 0, unsteady = 0;
    for (auto& s : meta.value("students", json::array())) {
        json row;
        if (s["program"].is_string() && by_program.count(s["program"])) {
            row = row_of(by_program[s["program"]], files, false);
            ++handed;
            well += ended_well(row["result"]);
            equal += pictures_equal(by_program[s["program"]].value("pictures", json::array()));
            unsteady += row["two_runs"].get<std::string>().rfind("differ", 0) == 0;
        } else {
            // grade.py grades every file it is given: a hand-in it has no row for was not graded.
            row = {{"result", s["program"].is_string() ? "not graded" : "did not hand in"},
                   {"pictures_words", ""}, {"pictures", json::array()},
                   {"two_runs", ""}, {"seconds", nullptr}, {"output", ""}, {"output_size", 0}, {"saved", json::array()},
                   {"saved_words", ""}, {"messages", ""}, {"diagnostics", json::array()}};
        }
        row["student"] = {{"key", s["key"]}, {"name", s["name"]}};
        row["version"] = s["version"];
        row["handed_in"] = s["handed_in"];
        rows.push_back(row);
    }
    int n = static_cast<int>(rows.size());
    std::string summary = std::to_string(n) + (n == 1 ? " student: " : " students: ") + std::to_string(handed) +
                          " handed in, " + std::to_string(n - handed) + " did not; " + std::to_string(well) +
                          " ended with exit status 0";
    if (!reference.is_null() && !results.value("shots", json::array()).empty())
        summary += "; " + std::to_string(equal) + " took every picture as the reference did";
    if (unsteady) summary += "; " + std::to_string(unsteady) + " differed between two runs";
    if (meta["reference"].is_null())
        summary += "; no reference solution, so no pictures were compared";
    else if (!reference.is_null() && !ended_well(reference["result"]))
        summary += "; the reference solution: " + reference["result"].get<std::string>();
    return {{"reference", reference}, {"rows", rows}, {"shots", results.value("shots", json::array())},
            {"summary", summary}};
}

// A CSV cell. A program's output is the student's own text: its control characters
// (a terminal's escapes, NUL) are dropped, line breaks and tabs kept, and a cell that a
// spreadsheet would run as a formula starts with a quote mark.
std::string csv_cell(const std::string& s) {
    std::string v;
    for (size_t k = 0; k < s.size(); ++k) {
        auto c = static_cast<unsigned char>(s[k]);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) continue;
        // C1 controls (U+0080 to U+009F: CSI is one) in UTF-8.
        if (c == 0xC2 && k + 1 < s.size() && static_cast<unsigned char>(s[k + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[k + 1]) <= 0x9F) {
            ++k;
            continue;
        }
        v += s[k];
    }
    if (!v.empty() && std::string("=+-@\t\r").find(v[0]) != std::string::npos) v = "'" + v;
    // Quoted when it holds either separator a table may be written with.
    if (v.find_first_of(",;\"\r\n") == std::string::npos) return v;
    std::string q = "\"";
    for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string csv_number(const json& j) {
    if (j.is_number_float()) {
        char s[32];
        std::snprintf(s, sizeof s, "%.1f", j.get<double>());
        return s;
    }
    return j.is_number() ? j.dump() : "";
}

}  // namespace

grader::grader(grading_setup setup, store& db, std::string instance)
    : setup_(std::move(setup)), db_(db), instance_(std::move(instance)) {
    if (!fs::exists(setup_.compiler)) setup_.compiler = "/usr/bin/g++";
    keep_earlier_gradings();
    std::error_code ec;
    fs::remove_all(setup_.data + "/grading", ec);  // what a killed server left half done
    fs::remove_all(setup_.data + "/try", ec);
    fs::remove_all(setup_.data + "/check", ec);
    library_ = sha256_hex(read_file(setup_.build + "/genv/libgenv.a").value_or(""));
    for (int k = 0; k < grading_workers; ++k) workers_.emplace_back([this] { work(); });
}

grader::~grader() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
        // grade.py and every runner it started are one process group; a sandbox dies with its runner.
        for (pid_t child : children_) kill(-child, SIGTERM);
    }
    wake_.notify_all();
    check_turn_.notify_all();
    for (auto& w : workers_) w.join();
    try {
        db_.release_jobs(instance_);  // the grading cut short is taken again, here after a restart or elsewhere
    } catch (const std::exception&) {
        // The store is out of reach: the lease ends by itself.
    }
}

void grader::start(const exercise& e) {
    millis started = now_millis();
    json students = json::array();
    // Namesakes told apart; a student removed from the class list is not graded.
    auto shown = shown_names(db_.students());
    for (auto& row : db_.class_table(e.key)) {
        if (row.student.removed) continue;
        json s{{"key", row.student.key}, {"name", shown[row.student.key]}, {"program", nullptr},
               {"version", nullptr}, {"handed_in", nullptr}};
        if (row.handed_in) {
            s["program"] = program_of(row.student.key);
            s["version"] = row.handed_in->version;
            s["handed_in"] = row.handed_in->at;
        }
        students.push_back(s);
    }
    bool reference = e.solution.find_first_not_of(" \t\r\n") != std::string::npos;
    // What it grades is fixed now: an exercise edited meanwhile is not what was handed in for.
    json plan{{"started", started},
              {"exercise", e.key},
              {"reference", reference ? json(reference_program) : json(nullptr)},
              {"students", students},
              {"script", e.script},
              {"solution", reference ? e.solution : ""},
              {"files", files_json(e.files)}};
    if (!db_.queue_grading(e.key, started, plan.dump(-1, ' ', false, json::error_handler_t::replace))) return;
    {
        std::lock_guard<std::mutex> lock(m_);
        ++started_;
    }
    wake_.notify_all();
}

void grader::work() {
    for (;;) {
        std::optional<grading_job> g;
        try {
            millis now = now_millis();
            g = db_.take_grading(instance_, now, now + grading_lease);
        } catch (const std::exception&) {
            // The store is out of reach for now: asked again after a while.
        }
        std::unique_lock<std::mutex> lock(m_);
        if (stopping_) return;  // one taken just now is given back with the rest
        if (!g) {
            // Gradings started through other instances are found by asking again; a local start wakes at once.
            if (wake_.wait_for(lock, poll_interval, [this] { return stopping_ || started_ > 0; }) && started_ > 0)
                --started_;
            continue;
        }
        lock.unlock();
        try {
            grade(*g);
        } catch (const std::exception&) {
            // The store failed: the lease ends and the grading is taken again.
        }
    }
}

namespace {

// The files a results.json names: pictures, difference pictures and saved files.
std::set<std::string> files_named(const json& results) {
    std::set<std::string> shown;
    for (auto& p : results.value("programs", json::array())) {
        for (auto& pic : p.value("pictures", json::array()))
            for (const char* k : {"file", "difference"})
                if (pic[k].is_string()) shown.insert(pic[k]);
        for (auto& s : p.value("saved", json::array()))
            if (s.is_string()) shown.insert(s);
    }
    return shown;
}

// A file under `out` by a path a program's results name, kept in the store when it is a plain
// file reached through no link (a program may have left one where its picture was) and not too
// large. Its content is read only as it is stored: a grading's files are one at a time in memory.
std::optional<stored_file> plain_file(const std::string& out, const std::string& path) {
    std::string full = out;
    struct stat s{};
    for (size_t at = 0; at <= path.size();) {
        size_t slash = std::min(path.find('/', at), path.size());
        std::string part = path.substr(at, slash - at);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        full += "/" + part;
        if (lstat(full.c_str(), &s) != 0 || S_ISLNK(s.st_mode)) return std::nullopt;
        at = slash + 1;
    }
    if (!S_ISREG(s.st_mode) || s.st_size > largest_file) return std::nullopt;
    return stored_file{path, "", [full] {
        std::string content;
        int fd = open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return content;
        struct stat now{};
        // Read into room made once: a string grown as it fills would hold up to twice the file for a moment.
        if (fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_size <= largest_file)
            content.reserve(static_cast<size_t>(now.st_size));
        char buffer[65536];
        for (ssize_t n; content.size() <= static_cast<size_t>(largest_file) && (n = read(fd, buffer, sizeof buffer)) > 0;)
            content.append(buffer, static_cast<size_t>(n));
        close(fd);
        if (content.size() > static_cast<size_t>(largest_file)) content.clear();
        return content;
    }};
}

}  // namespace

// A data folder from before gradings were kept in the store holds each exercise's newest
// finished grading in grading/<exercise>/<started>/: grading.json (what it graded) and
// out/results.json. Each becomes the exercise's grading in the store, unless it has one.
void grader::keep_earlier_gradings() {
    std::error_code ec;
    for (auto& exercise : fs::directory_iterator(setup_.data + "/grading", ec)) {
        std::string name = exercise.path().filename().string();
        if (name.empty() || name.size() > 18 || name.find_first_not_of("0123456789") != std::string::npos) continue;
        id e = std::stoll(name);
        fs::path newest;
        long long newest_started = -1;
        for (auto& g : fs::directory_iterator(exercise.path(), ec)) {
            std::string started = g.path().filename().string();
            if (started.empty() || started.size() > 18 || started.find_first_not_of("0123456789") != std::string::npos ||
                !fs::exists(g.path() / "out" / "results.json") || std::stoll(started) < newest_started)
                continue;
            newest = g.path();
            newest_started = std::stoll(started);
        }
        if (newest.empty() || db_.latest_grading(e)) continue;
        std::string plan = read_file(newest / "grading.json").value_or("");
        std::string results = read_file(newest / "out" / "results.json").value_or("");
        json meta = json::parse(plan, nullptr, false), parsed = json::parse(results, nullptr, false);
        if (!meta.is_object() || !parsed.is_object() || !meta["started"].is_number_integer()) continue;
        auto queued = db_.queue_grading(e, meta["started"].get<millis>(), plan);
        if (!queued) continue;
        std::vector<stored_file> shown;
        for (auto& path : files_named(parsed))
            if (auto file = plain_file((newest / "out").string(), path)) shown.push_back(*file);
        // Taken at once, before this instance's worker starts: a grading another instance
        // takes meanwhile is given back below.
        millis now = now_millis();
        for (std::optional<grading_job> g; (g = db_.take_grading(instance_, now, now + grading_lease));) {
            if (g->key == queued->key) {
                db_.finish_grading(g->key, g->attempt, false, results, shown);
                break;
            }
        }
        db_.release_jobs(instance_);
    }
}

// The store may be restarting just as grade.py ends: the result is offered again for a
// lease's time rather than graded all over. Only the attempt that holds the grading ends it.
void grader::finish(const grading_job& g, bool failed, const std::string& result,
                    const std::vector<stored_file>& files) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(grading_lease);
    for (;;) {
        try {
            db_.finish_grading(g.key, g.attempt, failed, result, files);
            return;
        } catch (const out_of_room& e) {
            // No room for its pictures: it fails, saying so, rather than being graded again and again.
            if (files.empty()) throw;
            db_.finish_grading(g.key, g.attempt, true, std::string("could not store the results: ") + e.what(), {});
            return;
        } catch (const std::exception&) {
            if (std::chrono::steady_clock::now() >= give_up) throw;
        }
        std::unique_lock<std::mutex> lock(m_);
        if (wake_.wait_for(lock, poll_interval, [this] { return stopping_; })) return;
    }
}

void grader::write_work(const std::string& folder, const std::vector<project_folder>& programs,
                        const std::vector<file_ref>& exercise_files, const std::string& script,
                        const blobs& fresh) {
    fs::path where = folder;
    // Each file from the store, one at a time in memory, under a name that stays in its folder.
    auto write_files = [this, &fresh](const fs::path& to, const std::vector<file_ref>& files) {
        for (auto& f : files) {
            if (!name_problem(f.name).empty() || f.name == main_source) continue;
            auto brought = fresh.find(f.hash);
            auto bytes = brought != fresh.end() ? std::optional<std::string>(brought->second) : db_.blob(f.hash);
            if (!bytes) throw out_of_room("the store has lost " + f.name);
            fs::create_directories((to / f.name).parent_path());
            write_file(to / f.name, *bytes);
        }
    };
    fs::create_directories(where / "programs");
    fs::create_directories(where / "files");
    for (auto& p : programs) {
        fs::create_directories(where / "programs" / p.name);
        write_file(where / "programs" / p.name / main_source, p.source);
        write_files(where / "programs" / p.name, p.files);
    }
    write_files(where / "files", exercise_files);
    write_file(where / "script", script);
}

grader::grade_run grader::run_grade(const std::string& folder, const std::vector<std::string>& options,
                                    const std::function<bool()>& going_on) {
    fs::path where = folder;
    std::vector<std::string> args{setup_.python, setup_.grade, "--timeout", std::to_string(setup_.seconds),
                                  "--jobs", std::to_string(setup_.jobs), "--build", setup_.build,
                                  "--runner", setup_.runner, "--compiler", setup_.compiler,
                                  "--source-name", compiled_as, "--files", (where / "files").string()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {(where / "script").string(), (where / "programs").string(), (where / "out").string()});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, (where / "grade.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    // A process group of its own, to be stopped whole; none of the server's blocked or ignored signals.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int err;
    {
        std::lock_guard<std::mutex> lock(m_);
        err = stopping_ ? ECANCELED : posix_spawnp(&pid, argv[0], &files, &attr, argv.data(), environ);
        if (err == 0) children_.insert(pid);
    }
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    int status = 0;
    grade_run run;
    if (err == 0) {
        for (;;) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) break;
            if (!run.cut && !going_on()) {
                run.cut = true;
                kill(-pid, SIGKILL);
            }
            std::unique_lock<std::mutex> lock(m_);
            wake_.wait_for(lock, child_poll, [this] { return stopping_; });
        }
        kill(-pid, SIGKILL);  // a runner grade.py left behind; each sandbox goes with its runner
        std::lock_guard<std::mutex> lock(m_);
        children_.erase(pid);
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        if (stopping_) run.cut = true;
    }
    if (run.cut) return run;
    if (err != 0)
        run.why = std::string("could not start grade.py: ") + std::strerror(err);
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(where / "out" / "results.json"))
        run.why = "grade.py ended with " + (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                              : "signal " + std::to_string(WTERMSIG(status)));
    if (!run.why.empty()) {
        std::string log = read_file(where / "grade.log").value_or("");
        if (log.size() > log_kept) log = "…" + log.substr(log.size() - log_kept);
        if (!log.empty()) run.why += ": " + log;
    }
    return run;
}

void grader::grade(const grading_job& g) {
    json plan = json::parse(g.plan, nullptr, false);
    if (!plan.is_object()) {
        db_.finish_grading(g.key, g.attempt, true, "the grading's plan was lost: grade again", {});
        return;
    }
    fs::path where = fs::path(setup_.data) / "grading" / std::to_string(g.exercise) / std::to_string(g.started);
    std::error_code ec;
    fs::remove_all(where, ec);  // an earlier attempt's, here
    // Each under the plan's name: the table joins the results to the plan by it.
    std::string reference = text_or(plan, "reference");
    std::vector<project_folder> programs;
    try {
        for (auto& s : plan.value("students", json::array())) {
            if (!s["program"].is_string() || !s["version"].is_number_integer()) continue;
            auto v = db_.version_by_key(s["version"].get<id>());
            if (!v) continue;
            programs.push_back({s["program"].get<std::string>(), v->source, v->files});
        }
        if (!reference.empty()) programs.push_back({reference, plan.value("solution", ""), {}});
        write_work(where.string(), programs, files_of(plan.value("files", json::array())), plan.value("script", ""));
    } catch (const out_of_room& e) {
        fs::remove_all(where, ec);
        db_.finish_grading(g.key, g.attempt, true, std::string("could not write the grading's files: ") + e.what(), {});
        return;
    } catch (const fs::filesystem_error& e) {
        fs::remove_all(where, ec);
        db_.finish_grading(g.key, g.attempt, true, std::string("could not write the grading's files: ") + e.what(), {});
        return;
    }
    if (programs.empty()) {  // nothing to run: the table says who did not hand in
        db_.finish_grading(g.key, g.attempt, false, json{{"shots", json::array()}, {"programs", json::array()}}.dump(), {});
        fs::remove_all(where, ec);
        return;
    }

    // The lease is renewed while grade.py runs; a grading this instance no longer holds is stopped.
    auto renewal = std::chrono::steady_clock::now() + lease_renewal;
    std::vector<std::string> options;
    if (!reference.empty()) options = {"--reference", reference};
    grade_run run = run_grade(where.string(), options, [&] {
        if (std::chrono::steady_clock::now() < renewal) return true;
        renewal += lease_renewal;
        try {
            return db_.renew_grading(g.key, g.attempt, now_millis() + grading_lease);
        } catch (const std::exception&) {
            return true;  // out of reach: tried again at the next renewal, before the lease ends
        }
    });
    // Cut short by the stop: given back, to be graded again; lost: another instance grades it.
    if (run.cut) {
        fs::remove_all(where, ec);
        return;
    }
    const std::string& why = run.why;
    if (!why.empty()) {
        finish(g, true, why, {});
    } else {
        std::string results = read_file(where / "out" / "results.json").value_or("");
        json parsed = json::parse(results, nullptr, false);
        std::vector<stored_file> shown;
        if (parsed.is_object())
            for (auto& path : files_named(parsed))
                if (auto file = plain_file((where / "out").string(), path)) shown.push_back(*file);
        finish(g, false, results, shown);
    }
    fs::remove_all(where, ec);
}

json grader::status(id exercise) {
    auto g = db_.latest_grading(exercise);
    if (!g) return {{"state", "none"}};
    if (g->now != job_state::done) return {{"state", "running"}, {"started", g->started}};
    json j{{"started", g->started}};
    if (g->failed) {
        j["state"] = "failed";
        j["error"] = g->result;
        return j;
    }
    json meta = json::parse(g->plan, nullptr, false), results = json::parse(g->result, nullptr, false);
    if (!meta.is_object() || !results.is_object()) {
        j["state"] = "failed";
        j["error"] = "the grading's results were lost: grade again";
        return j;
    }
    json t = table(exercise, meta, results);
    for (auto& row : t["rows"]) {
        std::string out = row["output"];
        if (out.size() > shown_output) row["output"] = out.substr(0, shown_output);
    }
    if (t["reference"].is_object()) {
        std::string out = t["reference"]["output"];
        if (out.size() > shown_output) t["reference"]["output"] = out.substr(0, shown_output);
    }
    j.update(t);
    j["state"] = "done";
    j["csv"] = "/api/grading/" + std::to_string(exercise) + "/results.csv";
    return j;
}

std::optional<grader::table_csv> grader::csv(id exercise, char separator) {
    auto g = db_.latest_grading(exercise);
    if (!g || g->now != job_state::done || g->failed) return std::nullopt;
    json meta = json::parse(g->plan, nullptr, false), results = json::parse(g->result, nullptr, false);
    if (!meta.is_object() || !results.is_object()) return std::nullopt;
    json t = table(exercise, meta, results);
    // The byte-order mark: a spreadsheet opened by a double click reads the file as UTF-8 only with it.
    std::string out = "\xEF\xBB\xBF";
    auto line = [&out, separator](const std::vector<std::string>& cells) {
        for (size_t k = 0; k < cells.size(); ++k) {
            if (k) out += separator;
            out += cells[k];
        }
        out += "\r\n";
    };
    std::vector<std::string> head{"student", "student key", "handed in", "result", "pictures", "two runs", "seconds", "output size"};
    for (auto& shot : t["shots"]) head.push_back(csv_cell(shot.get<std::string>() + " differing pixels"));
    head.push_back("output");
    line(head);
    // Two students of one name are told apart by their keys.
    auto row_line = [&line, &t](const std::string& who, const std::string& key, const json& row) {
        std::vector<std::string> cells{
            csv_cell(who), key, row["handed_in"].is_number() ? utc(row["handed_in"].get<millis>()) : "",
            csv_cell(row["result"]), csv_cell(row["pictures_words"]), csv_cell(row["two_runs"]),
            csv_number(row["seconds"]), csv_number(row["output_size"])};
        for (size_t k = 0; k < t["shots"].size(); ++k) {
            const json* p = k < row["pictures"].size() ? &row["pictures"][k] : nullptr;
            cells.push_back(!p ? "" : (*p)["differing"].is_number() ? (*p)["differing"].dump() : csv_cell((*p)["words"]));
        }
        cells.push_back(csv_cell(row["output"]));
        line(cells);
    };
    if (t["reference"].is_object()) {
        json ref = t["reference"];
        ref["handed_in"] = nullptr;
        row_line("reference solution", "", ref);
    }
    for (auto& row : t["rows"]) row_line(row["student"]["name"], row["student"]["key"].dump(), row);
    return table_csv{g->started, out};
}

std::optional<std::string> grader::file(id exercise, const std::string& path) {
    auto g = db_.latest_grading(exercise);
    if (!g || g->now != job_state::done || g->failed) return std::nullopt;
    json results = json::parse(g->result, nullptr, false);
    if (!results.is_object() || !files_named(results).count(path)) return std::nullopt;
    return db_.grading_file(g->key, path);
}

namespace {

// A picture under `out` (a path a results.json names) as a data: address, while an answer's
// pictures stay within `budget` bytes in all (`sent` so far): null when there is none or no room.
json data_address(const fs::path& out, const json& path, size_t& sent, size_t budget) {
    if (!path.is_string()) return nullptr;
    std::string name = path;
    auto file = plain_file(out.string(), name);
    std::string content = file ? content_of(*file) : "";
    std::string ending = name.substr(name.size() - std::min<size_t>(4, name.size()));
    const char* type = ending == ".png" ? "image/png" : ending == ".bmp" ? "image/bmp" : nullptr;
    if (content.empty() || !type || sent + content.size() > budget) return nullptr;
    sent += content.size();
    return std::string("data:") + type + ";base64," + base64(content);
}

// The key a Check's reference pictures are kept under in the store: a hash of all that makes
// them (the solution, the script, the exercise's files, the time a program has, genv's library
// by its content, the same on every instance of a cluster).
std::string check_key(const exercise& e, int seconds, const std::string& library) {
    std::string made;
    for (const std::string& part : {std::string(check_reference_kind), e.solution, e.script, std::to_string(seconds), library})
        made += std::to_string(part.size()) + ":" + part;
    for (auto& f : e.files) made += std::to_string(f.name.size()) + ":" + f.name + f.hash;
    return "check:" + sha256_hex(made);
}

// Why a Check has no reference pictures, in words that show nothing of the reference's source.
std::string reference_failed(const std::string& result) {
    if (result.rfind("did not compile", 0) == 0) return "the reference solution did not compile: tell your teacher";
    return "the reference solution took none of its pictures (" + result + "): tell your teacher";
}

}  // namespace

json grader::try_reference(id teacher, const std::string& solution, const std::string& script,
                           const std::vector<file_ref>& files, const blobs& fresh) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (trying_.count(teacher)) throw try_busy{"your previous Try is still running: wait for its end"};
        if (static_cast<int>(trying_.size()) >= tries_at_once)
            throw try_busy{"as many Tries as the server runs at once are running: try again in a while"};
        trying_.insert(teacher);
    }
    struct done {
        grader& g;
        id teacher;
        ~done() {
            std::lock_guard<std::mutex> lock(g.m_);
            g.trying_.erase(teacher);
        }
    } forget{*this, teacher};
    // A folder of the teacher's own, as a grading's: programs/reference/, the exercise's files and the script.
    fs::path where = fs::path(setup_.data) / "try" / std::to_string(teacher);
    std::error_code ec;
    fs::remove_all(where, ec);
    try {
        write_work(where.string(), {{reference_program, solution, {}}}, files, script, fresh);
    } catch (const std::exception& e) {
        fs::remove_all(where, ec);
        return {{"state", "failed"}, {"error", std::string("could not write the Try's files: ") + e.what()}};
    }
    grade_run run = run_grade(where.string(), {"--reference", reference_program}, [] { return true; });
    json answer;
    if (run.cut) {
        answer = {{"state", "failed"}, {"error", "the server is stopping: try again when it is back"}};
    } else if (!run.why.empty()) {
        answer = {{"state", "failed"}, {"error", run.why}};
    } else {
        json results = json::parse(read_file(where / "out" / "results.json").value_or(""), nullptr, false);
        json program;
        if (results.is_object())
            for (auto& p : results.value("programs", json::array()))
                if (p.value("program", "") == reference_program) program = p;
        if (!program.is_object()) {
            answer = {{"state", "failed"}, {"error", "grade.py gave no result for the reference solution"}};
        } else {
            json row = row_of(program, "", true);
            if (row["output"].get<std::string>().size() > shown_output)
                row["output"] = row["output"].get<std::string>().substr(0, shown_output);
            // The pictures go back in the answer: nothing of a Try is kept.
            size_t sent = 0;
            auto inline_picture = [&](json& path) { path = data_address(where / "out", path, sent, try_shown_bytes); };
            for (auto& p : row["pictures"]) {
                inline_picture(p["picture"]);
                if (p["picture"].is_null() && p["words"] == "") p["words"] = "not shown: too large to send";
            }
            for (auto& p : row["saved"]) inline_picture(p);
            answer = {{"state", "done"}, {"shots", results.value("shots", json::array())}, {"reference", row}};
        }
    }
    fs::remove_all(where, ec);
    return answer;
}

std::string grader::reference_pictures(const exercise& e, const std::string& folder) {
    std::string key = check_key(e, setup_.seconds, library_);
    // One Check here makes them; the others wait for it, then find them in the store.
    {
        std::unique_lock<std::mutex> lock(m_);
        check_turn_.wait(lock, [&] { return stopping_ || !making_.count(key); });
        if (stopping_) return "the server is stopping: Check again when it is back";
        making_.insert(key);
    }
    struct done {
        grader& g;
        const std::string& key;
        ~done() {
            {
                std::lock_guard<std::mutex> lock(g.m_);
                g.making_.erase(key);
            }
            g.check_turn_.notify_all();
        }
    } forget{*this, key};
    auto kept = db_.use_compiled(key, now_millis());
    json made = kept ? json::parse(*kept, nullptr, false) : json();
    if (!made.is_object()) {
        // The reference run as a grading runs it, its shots kept.
        fs::path where = fs::path(setup_.data) / "check" / ("reference-" + key.substr(key.size() - 16));
        std::error_code ec;
        fs::remove_all(where, ec);
        try {
            write_work(where.string(), {{reference_program, e.solution, {}}}, e.files, e.script);
        } catch (const std::exception&) {
            fs::remove_all(where, ec);
            return "the server has no room to Check now: Check again in a while";
        }
        grade_run run = run_grade(where.string(), {"--reference", reference_program}, [] { return true; });
        json results = run.cut || !run.why.empty()
                           ? json()
                           : json::parse(read_file(where / "out" / "results.json").value_or(""), nullptr, false);
        json program;
        if (results.is_object())
            for (auto& p : results.value("programs", json::array()))
                if (p.value("program", "") == reference_program) program = p;
        std::vector<stored_file> files;
        json shots = json::array();
        if (program.is_object()) {
            for (auto& p : program.value("pictures", json::array())) {
                std::string shot = text_or(p, "shot");
                auto file = p["file"].is_string() ? plain_file((where / "out").string(), p["file"]) : std::nullopt;
                std::string content = file ? content_of(*file) : "";
                bool taken = !content.empty() && name_problem(shot).empty();
                if (taken) files.emplace_back(shot, std::move(content));
                shots.push_back({{"shot", shot}, {"taken", taken}});
            }
        }
        fs::remove_all(where, ec);
        if (run.cut) return "the server is stopping: Check again when it is back";
        if (!program.is_object()) return "the reference solution could not be run: tell your teacher";
        std::string result = text_or(program, "result");
        // Kept when it is what the reference makes: it ended well, or took pictures before it ended.
        if (!ended_well(result) && files.empty()) return reference_failed(result);
        made = {{"result", result}, {"shots", shots}};
        db_.put_compiled(key, made.dump(-1, ' ', false, json::error_handler_t::replace), files);
        // Rare (once for each change of an exercise) and worth knowing: Checks wait for it.
        std::fprintf(stderr, "genv-classroom: Check: the reference of exercise %lld run, its %zu pictures kept\n",
                     static_cast<long long>(e.key), files.size());
    }
    fs::create_directories(folder);
    for (auto& s : made.value("shots", json::array())) {
        if (!s.value("taken", false)) continue;
        std::string shot = text_or(s, "shot");
        auto content = db_.page_file(key, shot);
        if (!content || !name_problem(shot).empty()) return "the reference's pictures were just forgotten: Check again";
        fs::create_directories((fs::path(folder) / shot).parent_path());
        write_file(fs::path(folder) / shot, *content);
    }
    return "";
}

std::string why_no_check(const exercise& e) {
    auto blank = [](const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; };
    if (!e.check) return "the teacher has turned Check off for this exercise";
    if (blank(e.script) || blank(e.solution)) return "this exercise has no script and reference to check against";
    return "";
}

json grader::check(id student, const exercise& e, const version& v) {
    if (std::string why = why_no_check(e); !why.empty()) throw check_busy{409, why};
    {
        std::unique_lock<std::mutex> lock(m_);
        if (checking_.count(student)) throw check_busy{409, "your previous Check is still running: wait for its end"};
        if (static_cast<int>(checking_.size()) >= checks_at_once + checks_waiting)
            throw check_busy{503, "the server is busy with as many Checks as it takes: Check again in a while"};
        checking_.insert(student);
        check_turn_.wait(lock, [this] { return stopping_ || checks_running_ < checks_at_once; });
        if (stopping_) {
            checking_.erase(student);
            return {{"state", "failed"}, {"error", "the server is stopping: Check again when it is back"}};
        }
        ++checks_running_;
    }
    struct done {
        grader& g;
        id student;
        ~done() {
            {
                std::lock_guard<std::mutex> lock(g.m_);
                --g.checks_running_;
                g.checking_.erase(student);
            }
            g.check_turn_.notify_all();
        }
    } forget{*this, student};
    // The student's folder, written as a grading writes a hand-in's: the version as the store
    // keeps it (a save's answer has no source).
    fs::path where = fs::path(setup_.data) / "check" / std::to_string(student);
    std::error_code ec;
    fs::remove_all(where, ec);
    auto failed = [&](const std::string& why) {
        fs::remove_all(where, ec);
        return json{{"state", "failed"}, {"error", why}};
    };
    try {
        auto kept = db_.version_by_key(v.key);
        if (!kept) return failed("your work was not found: Check again");
        write_work(where.string(), {{checked_program, kept->source, kept->files}}, e.files, e.script);
        std::string why = reference_pictures(e, (where / "reference").string());
        if (!why.empty()) return failed(why);
    } catch (const out_of_room&) {
        return failed("the server has no room to Check now: Check again in a while");
    } catch (const fs::filesystem_error&) {
        return failed("the server has no room to Check now: Check again in a while");
    }
    grade_run run = run_grade(where.string(), {"--reference-pictures", (where / "reference").string()}, [] { return true; });
    if (run.cut) return failed("the server is stopping: Check again when it is back");
    if (!run.why.empty()) return failed("the Check could not be run: " + run.why);
    json results = json::parse(read_file(where / "out" / "results.json").value_or(""), nullptr, false);
    json program;
    if (results.is_object())
        for (auto& p : results.value("programs", json::array()))
            if (p.value("program", "") == checked_program) program = p;
    if (!program.is_object()) return failed("grade.py gave no result for your work");

    json row = row_of(program, "", false);
    std::string result = row["result"], pictures = row["pictures_words"];
    bool compiled = result.rfind("did not compile", 0) != 0;
    // Words as a grading's table has them: how it ended unless it ended well, then its pictures.
    std::string words = !compiled || pictures.empty() ? result : ended_well(result) ? pictures : result + "; " + pictures;
    json answer{{"state", "done"}, {"words", words}, {"compiled", compiled}, {"result", result}, {"pictures_words", pictures}};
    if (!compiled) {
        answer["messages"] = row["messages"];
        answer["diagnostics"] = row["diagnostics"];
    }
    size_t sent = 0;
    json shots = json::array();
    for (auto& p : row["pictures"]) {
        std::string shot = p["shot"];
        json mine = data_address(where / "out", p["picture"], sent, check_shown_bytes);
        json reference = data_address(where / "reference", shot, sent, check_shown_bytes);
        json difference = data_address(where / "out", p["difference"], sent, check_shown_bytes);
        shots.push_back({{"name", shot}, {"words", p["words"]}, {"mine", mine}, {"reference", reference},
                         {"difference", difference}});
    }
    answer["shots"] = shots;
    fs::remove_all(where, ec);
    return answer;
}

}  // namespace classroom
