// The classroom's storage, behind one small interface so that another database
// can take SQLite's place. Every call that changes something has committed it
// durably when it returns: the server answers only after that.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace classroom {

using id = std::int64_t;
using millis = std::int64_t;  // milliseconds since 1970, UTC

// What a store throws when it has no room for a change (a full disk, a failed write): the
// server answers 507. Any other failure (its database out of reach) is a std::exception: 503.
struct out_of_room : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How much one person's saving may take. Saves come at most `saves` in any `per` milliseconds
// (across exercises); a save beyond is refused. The versions of one exercise keep at most
// `kept` bytes of source: past it the oldest are dropped, never the newest nor the one
// handed in. (The page saves a second after the typing stops: well under one a second.)
constexpr int saves_per_span = 60;
constexpr millis save_span = 60'000;
constexpr std::int64_t versions_kept_bytes = 32LL << 20;
// And at most this many versions (small saves, a day's typing and more), so that what a save
// reads to thin them is bounded too.
constexpr int versions_kept_count = 10'000;
struct save_limits {
    int saves = saves_per_span;
    millis per = save_span;
    std::int64_t kept = versions_kept_bytes;
    int kept_count = versions_kept_count;
};

// What a save throws when its person saved faster than the limits allow.
struct too_many_saves : std::runtime_error {
    too_many_saves(millis wait_for, const std::string& why) : std::runtime_error(why), wait(wait_for) {}
    millis wait;  // until a save is taken again
};

// Shared by the stores. The pace of one person's saves: `due` is the time their saves so far
// are paced up to (0 before the first). The next due after a save at `at`; too_many_saves
// when the save comes too early. Up to `saves` saves may come at once after a quiet `per`.
inline millis paced_save(millis due, millis at, const save_limits& l) {
    millis interval = std::max<millis>(1, l.per / std::max(1, l.saves));
    millis from = std::max(due, at);
    millis early = from - at - (l.per - interval);
    if (early > 0) throw too_many_saves(early, "too many saves");
    return from + interval;
}

// The versions of one exercise to drop after a save: its versions (key, size) newest first,
// the newest being the save's; the newest and the one handed in stay, then the newest others
// while they fit within the limits; every older one goes.
inline std::vector<std::int64_t> versions_past(const std::vector<std::pair<std::int64_t, std::int64_t>>& newest_first,
                                               std::int64_t handed_in, const save_limits& l) {
    std::int64_t total = 0;
    int count = 0;
    for (size_t i = 0; i < newest_first.size(); ++i)
        if (i == 0 || newest_first[i].first == handed_in) total += newest_first[i].second, ++count;
    std::vector<std::int64_t> gone;
    bool full = false;
    for (size_t i = 1; i < newest_first.size(); ++i) {
        auto [key, size] = newest_first[i];
        if (key == handed_in) continue;
        full = full || total + size > l.kept || count + 1 > l.kept_count;
        if (full) {
            gone.push_back(key);
        } else {
            total += size;
            ++count;
        }
    }
    return gone;
}

// The version of the tables this server keeps, recorded in the store. A store of an earlier
// server (0: before versions were recorded) is upgraded in place when it is opened, in one
// transaction; a store of a later server is refused, changing nothing.
constexpr int schema_version = 1;
struct newer_store : std::runtime_error {
    newer_store(const std::string& where, int found)
        : std::runtime_error(where + " was made by a newer genv-classroom (its tables are of version " +
                             std::to_string(found) + ", this one knows up to " + std::to_string(schema_version) +
                             "): run that version or a later one") {}
};

struct person {
    id key = 0;
    std::string name;
    bool teacher = false;
    bool removed = false;  // taken off the class list: their work kept, their sign-in refused
};

// A file of a project or of an exercise beyond main.cpp: its name (a relative path), the
// SHA-256 of its bytes in hex, under which the store keeps them once however many files
// name them, and its size.
struct file_ref {
    std::string name, hash;
    std::int64_t size = 0;
    bool operator==(const file_ref&) const = default;
};
// Bytes new to the store, by their hash: what a change brings with the files it names.
using blobs = std::map<std::string, std::string>;

// What a change throws when a file it names by hash is neither brought nor in the store
// (forgotten since the page read it): nothing is changed.
struct unknown_file : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct exercise {
    id key = 0;
    std::string title, text, starting_code, script, solution;
    std::vector<file_ref> files = {};      // beside every program of it: pictures, fonts, sounds, data
    std::vector<file_ref> starting_files = {};  // sources a student starts with beyond main.cpp
    bool check = true;                     // whether students may Check their work against the reference
};

struct version {
    id key = 0;
    id owner = 0, exercise = 0;
    millis saved = 0;
    std::string source;  // empty in lists
    std::int64_t size = 0;
    // 1, 2, 3… for one person's saves of one exercise, in order; thinning never renumbers.
    std::int64_t number = 0;
    std::vector<file_ref> files = {};  // the project beyond main.cpp, by name; empty in lists
};

struct hand_in {
    id version = 0;
    millis at = 0;
    std::int64_t number = 0;  // the version's number
};

// The last run of a person's code for an exercise, in plain words.
struct run_result {
    bool compiled = false;
    std::string words;
    millis at = 0;
};

// One line of the teacher's class table.
struct class_row {
    person student;
    id exercise = 0;
    std::optional<millis> last_saved;
    std::optional<run_result> last_run;
    std::optional<hand_in> handed_in;
};

enum class job_state { queued, running, done };

// A compile waiting in the store for whichever instance has a free worker.
struct compile_job {
    std::string name;     // what the page asks after: 32 hex digits
    std::string key;      // what makes the page: a hash of library, flags and source
    std::string source;   // empty when read back by name
    id owner = 0;         // whose Run it is: at most one compile not done each (0: not limited)
    id exercise = 0;      // when not 0, its result becomes the owner's last run of the exercise
    job_state now = job_state::queued;
    int position = 0;     // while queued: 1 for the next to start
    int attempt = 0;      // how many times it was taken; only the latest may finish it
    std::string result;   // when done: the compile's outcome, as the queue writes it
};

// What queuing a compile came to: a new job, or the owner's compile not yet done
// (the same key joins it; another key is refused as busy).
struct queued_compile {
    std::string job;
    bool busy = false;
};

// A grading waiting in the store; at most one not done per exercise.
struct grading_job {
    id key = 0;
    id exercise = 0;
    millis started = 0;
    job_state now = job_state::queued;
    int attempt = 0;
    std::string plan;     // what it grades (who handed in which version), as the grader writes it
    bool failed = false;  // when done
    std::string result;   // when done: the results, or why it failed
};

constexpr millis use_marked_within = 60'000;

// A file kept in the store: a compiled page's, or one a grading shows. A grading's files
// are read from disk only as each is stored (read), so that one at a time is in memory.
struct stored_file {
    std::string path, content;
    std::function<std::string()> read;  // when set, what is stored instead of content
    stored_file(std::string p, std::string c, std::function<std::string()> r = {})
        : path(std::move(p)), content(std::move(c)), read(std::move(r)) {}
};
inline std::string content_of(const stored_file& f) { return f.read ? f.read() : f.content; }

class store {
public:
    virtual ~store() = default;

    // People. Secrets arrive already hashed; the store never sees one in the clear.
    virtual std::optional<person> teacher() = 0;
    virtual id add_person(const std::string& name, bool teacher, const std::string& sign_in_hash) = 0;
    virtual void set_sign_in(id who, const std::string& sign_in_hash) = 0;
    virtual std::optional<person> person_by_sign_in(const std::string& sign_in_hash) = 0;
    virtual std::optional<person> person_by_key(id who) = 0;
    virtual std::vector<person> students() = 0;  // removed ones too, by key
    virtual void rename_person(id who, const std::string& name) = 0;
    virtual void set_removed(id who, bool removed) = 0;

    // The class's settings by name (its name on the sheet, say): nullopt when never set.
    virtual std::optional<std::string> setting(const std::string& name) = 0;
    virtual void set_setting(const std::string& name, const std::string& value) = 0;

    // Sessions, by the hash of their cookie.
    virtual void add_session(const std::string& session_hash, id who, millis created) = 0;
    // The person of a session opened at or after `opened_since`.
    virtual std::optional<person> session_person(const std::string& session_hash, millis opened_since) = 0;
    virtual void remove_session(const std::string& session_hash) = 0;
    virtual void remove_sessions_of(id who) = 0;              // every session of one person
    virtual void remove_sessions_before(millis opened) = 0;  // the expired ones

    // An exercise with its files (those new to the store in `fresh`); unknown_file when one
    // named is neither there nor brought.
    virtual id add_exercise(const exercise& e, const blobs& fresh = {}) = 0;
    virtual bool update_exercise(const exercise& e, const blobs& fresh = {}) = 0;
    virtual std::vector<exercise> exercises() = 0;
    virtual std::optional<exercise> exercise_by_key(id key) = 0;

    // Saves: every save is a version, kept within the limits: its exercise's oldest versions
    // are dropped past `limits.kept` (with the earlier hand-ins of them), and a save past the
    // rate throws too_many_saves, changing nothing.
    // A version's size counts its source and its files; what thinning keeps counts each file's
    // bytes once. A file no version or exercise names any more is forgotten with the last.
    virtual version save_project(id owner, id exercise, const std::string& source,
                                 const std::vector<file_ref>& files, const blobs& fresh, millis at,
                                 const save_limits& limits = {}) = 0;
    version save(id owner, id exercise, const std::string& source, millis at, const save_limits& limits = {}) {
        return save_project(owner, exercise, source, {}, {}, at, limits);
    }
    // A file's bytes by its hash, if any version or exercise names it.
    virtual std::optional<std::string> blob(const std::string& hash) = 0;
    virtual std::optional<std::int64_t> blob_size(const std::string& hash) = 0;
    virtual std::vector<version> versions(id owner, id exercise) = 0;  // newest first, without source
    virtual std::optional<version> version_by_key(id key) = 0;
    virtual std::optional<version> latest(id owner, id exercise) = 0;

    // A hand-in freezes one version; a later one replaces it, the earlier stay recorded.
    virtual hand_in hand_in_version(id owner, id exercise, id version, millis at) = 0;
    virtual std::optional<hand_in> handed_in(id owner, id exercise) = 0;

    virtual void record_run(id owner, id exercise, const run_result& r) = 0;

    virtual std::vector<class_row> class_table(id exercise) = 0;

    // Jobs wait here for whichever instance has a free worker. A worker takes one with a
    // lease until a time and renews it while it works; a job whose lease ran out (its
    // instance died) is taken again as a new attempt, and only the latest attempt's
    // result is recorded, so a job is done once. Times are the callers' clocks.

    // Queues a compile (its name, key, source, owner, exercise) unless its owner has one
    // not done: then that job is given, as busy when its key differs.
    virtual queued_compile queue_compile(const compile_job& j, millis at) = 0;
    virtual std::optional<compile_job> compile_by_name(const std::string& name) = 0;  // without its source
    // The oldest queued compile, or a running one whose lease ended before `now`, taken by
    // `instance` until `lease_until`.
    virtual std::optional<compile_job> take_compile(const std::string& instance, millis now, millis lease_until) = 0;
    // Whether the attempt still holds the job; then its lease lasts until `lease_until`.
    virtual bool renew_compile(const std::string& name, int attempt, millis lease_until) = 0;
    // Ends the job and every queued one of the same key with `result`; each of them with an
    // exercise records `run` as its owner's last run. False, changing nothing, when the
    // attempt no longer holds the job.
    virtual bool finish_compile(const std::string& name, int attempt, const std::string& result,
                                const run_result& run) = 0;
    // Forgets finished compiles done before `before` (their pages stay).
    virtual void remove_compiles_before(millis before) = 0;

    // What compiles came to, by key: a page's files, or the compiler's verdict on a source.
    // Each is used when put (at the database's time) and at every use_compiled.
    virtual void put_compiled(const std::string& key, const std::string& result,
                              const std::vector<stored_file>& files) = 0;
    virtual std::optional<std::string> compiled(const std::string& key) = 0;  // its result
    // Its result, marked used at `at` (a Run of it), to within use_marked_within: a class
    // running one page does not write its use on every Run.
    virtual std::optional<std::string> use_compiled(const std::string& key, millis at) = 0;
    // Forgets what compiles came to (pages and verdicts) not used since `unused_since`, then
    // the least recently used until the rest total at most `budget` bytes (the one used last
    // is kept whatever its size). How many it forgot.
    virtual int evict_compiled(millis unused_since, std::int64_t budget) = 0;
    virtual std::optional<std::string> page_file(const std::string& key, const std::string& path) = 0;

    // Queues a grading of an exercise, unless one of it is not done (then nullopt).
    virtual std::optional<grading_job> queue_grading(id exercise, millis started, const std::string& plan) = 0;
    virtual std::optional<grading_job> take_grading(const std::string& instance, millis now, millis lease_until) = 0;
    virtual bool renew_grading(id grading, int attempt, millis lease_until) = 0;
    // Ends a grading with its result and the files it shows, and forgets the files of the
    // exercise's earlier gradings. False, changing nothing, when the attempt no longer holds it.
    virtual bool finish_grading(id grading, int attempt, bool failed, const std::string& result,
                                const std::vector<stored_file>& files) = 0;
    virtual std::optional<grading_job> latest_grading(id exercise) = 0;  // the newest, in any state
    virtual std::optional<std::string> grading_file(id grading, const std::string& path) = 0;

    // Gives back the jobs an instance holds, at its stop, to be taken again at once.
    virtual void release_jobs(const std::string& instance) = 0;

    // Whether the store answers a trivial read now: the health check's question.
    virtual bool ping() = 0;
};

// The SQLite store in folder/classroom.sqlite (WAL, every commit synced).
std::unique_ptr<store> open_sqlite_store(const std::string& folder);
// Copies the SQLite store in folder/classroom.sqlite to `file` as one consistent moment of it,
// while servers go on saving into it (SQLite's online backup): written beside `file` first and
// renamed over it when whole and on the disk, so a failed backup leaves no half copy.
// Returns the copy's size in bytes.
std::int64_t backup_sqlite_store(const std::string& folder, const std::string& file);
// The PostgreSQL store at a connection address (postgresql://...), shared by any number of
// instances; it connects again after the database restarts.
std::unique_ptr<store> open_postgresql_store(const std::string& address);

}  // namespace classroom
