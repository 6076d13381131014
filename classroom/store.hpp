// The classroom's storage, behind one small interface so that another database
// can take SQLite's place. Every call that changes something has committed it
// durably when it returns: the server answers only after that.
#pragma once

#include <cstdint>
#include <functional>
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

struct person {
    id key = 0;
    std::string name;
    bool teacher = false;
};

struct exercise {
    id key = 0;
    std::string title, text, starting_code, script, solution;
};

struct version {
    id key = 0;
    id owner = 0, exercise = 0;
    millis saved = 0;
    std::string source;  // empty in lists
    std::int64_t size = 0;
};

struct hand_in {
    id version = 0;
    millis at = 0;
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
    virtual std::vector<person> students() = 0;

    // Sessions, by the hash of their cookie.
    virtual void add_session(const std::string& session_hash, id who, millis created) = 0;
    // The person of a session opened at or after `opened_since`.
    virtual std::optional<person> session_person(const std::string& session_hash, millis opened_since) = 0;
    virtual void remove_session(const std::string& session_hash) = 0;
    virtual void remove_sessions_of(id who) = 0;              // every session of one person
    virtual void remove_sessions_before(millis opened) = 0;  // the expired ones

    virtual id add_exercise(const exercise& e) = 0;
    virtual bool update_exercise(const exercise& e) = 0;
    virtual std::vector<exercise> exercises() = 0;
    virtual std::optional<exercise> exercise_by_key(id key) = 0;

    // Saves: every save is a version, kept.
    virtual version save(id owner, id exercise, const std::string& source, millis at) = 0;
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
    virtual void put_compiled(const std::string& key, const std::string& result,
                              const std::vector<stored_file>& files) = 0;
    virtual std::optional<std::string> compiled(const std::string& key) = 0;  // its result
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
};

// The SQLite store in folder/classroom.sqlite (WAL, every commit synced).
std::unique_ptr<store> open_sqlite_store(const std::string& folder);
// The PostgreSQL store at a connection address (postgresql://...), shared by any number of
// instances; it connects again after the database restarts.
std::unique_ptr<store> open_postgresql_store(const std::string& address);

}  // namespace classroom
