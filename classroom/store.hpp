// The classroom's storage, behind one small interface so that another database
// can take SQLite's place. Every call that changes something has committed it
// durably when it returns: the server answers only after that.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace classroom {

using id = std::int64_t;
using millis = std::int64_t;  // milliseconds since 1970, UTC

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
};

// The SQLite store in folder/classroom.sqlite (WAL, every commit synced).
std::unique_ptr<store> open_sqlite_store(const std::string& folder);

}  // namespace classroom
