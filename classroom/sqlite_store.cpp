// The store in one SQLite file, in WAL mode with every commit synced, so that
// a change acknowledged to a page survives the server being killed.
#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>
#include <stdexcept>

#include "store.hpp"

namespace classroom {
namespace {

// The tables as they are first made. "if not exists" leaves a table that is already there
// untouched, so a column added to this text never reaches an existing file: later columns such as
// people.removed and versions.number are added by upgrade(), for a new file too. The partial
// unique indexes keep rules the methods rely on: one teacher, one unfinished compile for each
// owner other than 0, and one unfinished grading for each exercise.
const char* const schema = R"(
create table if not exists people (key integer primary key, name text not null, teacher integer not null,
  sign_in text not null unique);
create unique index if not exists people_one_teacher on people(teacher) where teacher = 1;
create table if not exists sessions (hash text primary key, person integer not null references people(key),
  created integer not null);
create table if not exists exercises (key integer primary key, title text not null, text text not null,
  starting_code text not null, script text not null, solution text not null);
create table if not exists versions (key integer primary key, owner integer not null references people(key),
  exercise integer not null references exercises(key), saved integer not null, source text not null);
create index if not exists versions_by_owner on versions(owner, exercise, key);
create table if not exists hand_ins (key integer primary key, owner integer not null, exercise integer not null,
  version integer not null references versions(key), at integer not null);
create index if not exists hand_ins_by_owner on hand_ins(owner, exercise, key);
create table if not exists runs (owner integer not null, exercise integer not null, compiled integer not null,
  words text not null, at integer not null, primary key (owner, exercise));
create table if not exists compiles (n integer primary key, name text not null unique, key text not null,
  source text not null, owner integer not null, exercise integer not null, state integer not null,
  queued integer not null, taken_by text, lease integer, attempt integer not null, result text not null);
create unique index if not exists compiles_one_per_owner on compiles(owner) where owner != 0 and state != 2;
create index if not exists compiles_by_state on compiles(state, n);
create index if not exists compiles_by_key on compiles(key, state);
create table if not exists compile_starts (owner integer primary key, at integer not null);
create table if not exists compiled (key text primary key, result text not null);
create table if not exists compiled_files (key text not null, path text not null, content blob not null,
  primary key (key, path));
create table if not exists gradings (key integer primary key, exercise integer not null, started integer not null,
  state integer not null, taken_by text, lease integer, attempt integer not null, plan text not null,
  failed integer not null, result text not null);
create unique index if not exists gradings_one_per_exercise on gradings(exercise) where state != 2;
create table if not exists grading_files (grading integer not null, path text not null, content blob not null,
  primary key (grading, path));
create table if not exists save_pace (owner integer primary key, due integer not null);
create table if not exists settings (name text primary key, value text not null);
create table if not exists blobs (hash text primary key, size integer not null, content blob not null);
create table if not exists version_files (version integer not null, name text not null, hash text not null,
  primary key (version, name));
create index if not exists version_files_by_hash on version_files(hash);
create table if not exists exercise_files (exercise integer not null, kind integer not null, name text not null,
  hash text not null, primary key (exercise, kind, name));
create index if not exists exercise_files_by_hash on exercise_files(hash);
)";

// What an exercise's file is to it: given beside every program, or a source to start from.
constexpr std::int64_t given_file = 0, starting_file = 1;

// The database's time, in milliseconds since 1970.
const char* const now_sql = "cast((julianday('now') - 2440587.5) * 86400000 as integer)";

// How long a change waits for the file's lock, held by another instance sharing it, before
// it fails (and the page is answered 503).
constexpr int busy_wait_ms = 5000;

// A job's state as the tables keep it: 0 queued, 1 running, 2 done.
job_state state_of(std::int64_t n) { return n == 0 ? job_state::queued : n == 1 ? job_state::running : job_state::done; }

// Throws the database's last error: a disk that is full or fails to write as out_of_room.
[[noreturn]] void failed(sqlite3* db) {
    // The message and the code belong to the connection and are replaced by its next call, so both
    // are read here before anything else runs on it.
    std::string why = std::string("the database: ") + sqlite3_errmsg(db);
    // The low byte is the primary code. An extended code such as 778 (a failed write) is 10 + 3 *
    // 256, so the mask gives 10, SQLITE_IOERR, and the test below needs only the two primary
    // codes.
    int code = sqlite3_errcode(db) & 0xff;
    if (code == SQLITE_FULL || code == SQLITE_IOERR) throw out_of_room(why);
    throw std::runtime_error(why);
}

// One prepared statement, bound in order, finalised on leaving scope.
class statement {
public:
    // When preparing fails, SQLite leaves s_ null and the constructor throws, so there is nothing
    // to finalise even though the destructor does not run.
    statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) != SQLITE_OK) fail();
    }
    ~statement() { sqlite3_finalize(s_); }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    // Parameters are numbered from 1 and n_ counts those bound so far, so calls must follow the
    // order of the question marks. Nothing resets n_ or the statement: a loop that writes several
    // rows makes a new statement for each.
    statement& bind(std::int64_t v) {
        sqlite3_bind_int64(s_, ++n_, v);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary string may be bound and be
    // gone before step() runs.
    statement& bind(const std::string& v) {
        sqlite3_bind_text(s_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    statement& bind_blob(const std::string& v) {
        sqlite3_bind_blob64(s_, ++n_, v.data(), v.size(), SQLITE_TRANSIENT);
        return *this;
    }
    // True while there is a row.
    bool step() {
        // A statement that returns no rows, such as an insert, does all its work in the first step
        // and answers SQLITE_DONE, so false means finished and not failed. A broken constraint or
        // a lock not had in time throws through fail().
        int r = sqlite3_step(s_);
        if (r == SQLITE_ROW) return true;
        if (r != SQLITE_DONE) fail();
        return false;
    }
    // A null column reads as 0 here and as an empty string in text(). Where absent and zero must
    // be told apart, null() has to be asked first, as class_table does.
    std::int64_t integer(int col) { return sqlite3_column_int64(s_, col); }
    bool null(int col) { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
    std::string text(int col) {
        // The text is fetched before its length: sqlite3_column_text may convert the value, and
        // sqlite3_column_bytes then gives the length of the converted form. Passing the length
        // keeps any zero bytes inside the value.
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
    }
    std::string blob(int col) {
        // SQLite gives a null pointer for a blob of no bytes as well as for a null, so an empty
        // file comes back as an empty string.
        auto p = static_cast<const char*>(sqlite3_column_blob(s_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
    }
    [[noreturn]] void fail() { failed(db_); }

private:
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
    int n_ = 0;
};

// One transaction, rolled back unless committed. Taken under the store's lock, so the
// threads of this process never interleave inside one.
class transaction {
public:
    // "immediate" takes the write lock at the start, waiting up to the busy timeout. A plain begin
    // would take it at the first write, where SQLite can refuse a transaction that has already
    // read because another instance wrote meanwhile. If this throws, no transaction is open and
    // the destructor does not run.
    explicit transaction(sqlite3* db) : db_(db) { run("begin immediate"); }
    ~transaction() {
        // The result is ignored: a destructor must not throw, and after some errors, a full disk
        // for one, SQLite may have rolled back by itself, which makes this a harmless error.
        // Statements declared after the transaction are finalised before this runs.
        if (!done_) sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
    }
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;
    void commit() {
        // done_ is set only once the commit has succeeded, so a commit that throws is still
        // followed by a rollback and the connection is not left inside a transaction.
        run("commit");
        done_ = true;
    }

private:
    void run(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) failed(db_);
    }
    sqlite3* db_;
    bool done_ = false;
};

// Keeps the whole store over one connection, db_, which the store's methods use one at a time
// under m_; the private helpers expect that lock to be held already. A change of several steps
// runs in a transaction, and returning early or throwing undoes it. Compiles and gradings go from
// queued to running to done: taking one sets a lease and raises its attempt number, and renewing
// or finishing it works only with that number. File contents are kept once by hash, stored before
// rows name them and dropped after the last name goes.
class sqlite_store final : public store {
public:
    explicit sqlite_store(const std::string& folder) {
        std::string path = folder + "/classroom.sqlite";
        // The database is the server's alone: SQLite gives its log the file's permissions.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Only the file's creation with these permissions was wanted. A failure is not reported
        // here, since the open below meets it and gives SQLite's reason. The descriptor is closed
        // before SQLite opens the file because closing any descriptor of a file drops the
        // process's POSIX locks on it.
        if (fd >= 0) ::close(fd);
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            // SQLite usually hands back a connection even when opening fails. It holds the
            // message, so that is copied first, and it still has to be closed; it is null only
            // when there was no memory for it.
            std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + path + ": " + why);
        }
        // Set before the first statement, so that all later ones wait for another instance's lock
        // instead of failing at once.
        sqlite3_busy_timeout(db_, busy_wait_ms);
        // FULL: each commit is on the disk before the call returns, not only in the log's buffers.
        exec("pragma synchronous=full; pragma foreign_keys=on;");
        // Instances on one machine may share the file and open it at the same moment: while one
        // switches it to its log, SQLite tells the others it is busy without waiting, so each
        // step is tried again for as long as a change waits for the lock.
        try {
            // This stands outside the transaction below because SQLite does not change to or from
            // WAL inside one.
            retried([this] { exec("pragma journal_mode=wal"); });
            retried([this, &path] {
                // The version check, the tables, the upgrade and the new version number are one
                // transaction. Two instances starting together do this one after the other, and a
                // failure halfway leaves the file as it was, with its old number.
                transaction t(db_);
                int found = 0;
                {
                    // A file that has never had a number set answers 0, so a new database goes
                    // down the same path as an old one. The inner scope finalises the statement
                    // before the tables are changed.
                    statement v(db_, "pragma user_version");
                    if (v.step()) found = static_cast<int>(v.integer(0));
                }
                // Checked before anything is written: a file marked with a higher number is
                // refused and the rollback leaves it unchanged.
                if (found > schema_version) throw newer_store(path, found);
                // The order matters: upgrade() alters tables and indexes columns, so the tables
                // must exist first, and the number is raised only after both have succeeded.
                exec(schema);
                upgrade();
                exec(("pragma user_version = " + std::to_string(schema_version)).c_str());
                t.commit();
            });
        } catch (...) {
            // A store refused at its opening (a later server's, say) is closed: no destructor runs for it.
            sqlite3_close(db_);
            throw;
        }
    }
    ~sqlite_store() override { sqlite3_close(db_); }

    std::optional<person> teacher() override {
        std::lock_guard l(m_);
        statement s(db_, "select key, name, teacher, removed from people where teacher = 1");
        return one_person(s);
    }
    // The unique indexes decide what is accepted: a second teacher or a sign-in hash already in
    // use makes step() throw, and no row is added.
    id add_person(const std::string& name, bool teacher, const std::string& sign_in_hash) override {
        std::lock_guard l(m_);
        statement s(db_, "insert into people (name, teacher, sign_in) values (?, ?, ?)");
        s.bind(name).bind(teacher ? 1 : 0).bind(sign_in_hash).step();
        // The last row id is kept per connection, not per statement, so it is right only because
        // m_ is still held and no other insert can come between.
        return sqlite3_last_insert_rowid(db_);
    }
    void set_sign_in(id who, const std::string& sign_in_hash) override {
        std::lock_guard l(m_);
        statement s(db_, "update people set sign_in = ? where key = ?");
        s.bind(sign_in_hash).bind(who).step();
    }
    std::optional<person> person_by_sign_in(const std::string& sign_in_hash) override {
        std::lock_guard l(m_);
        statement s(db_, "select key, name, teacher, removed from people where sign_in = ?");
        s.bind(sign_in_hash);
        return one_person(s);
    }
    std::optional<person> person_by_key(id who) override {
        std::lock_guard l(m_);
        statement s(db_, "select key, name, teacher, removed from people where key = ?");
        s.bind(who);
        return one_person(s);
    }
    std::vector<person> students() override {
        std::lock_guard l(m_);
        statement s(db_, "select key, name, teacher, removed from people where teacher = 0 order by key");
        std::vector<person> all;
        while (s.step()) all.push_back({s.integer(0), s.text(1), s.integer(2) != 0, s.integer(3) != 0});
        return all;
    }
    void rename_person(id who, const std::string& name) override {
        std::lock_guard l(m_);
        statement s(db_, "update people set name = ? where key = ?");
        s.bind(name).bind(who).step();
    }
    // The condition on teacher means a call with the teacher's key changes nothing and raises no
    // error. Only the mark changes: the person's sessions, versions and hand-ins stay.
    void set_removed(id who, bool removed) override {
        std::lock_guard l(m_);
        statement s(db_, "update people set removed = ? where key = ? and teacher = 0");
        s.bind(removed ? 1 : 0).bind(who).step();
    }
    std::optional<std::string> setting(const std::string& name) override {
        std::lock_guard l(m_);
        statement s(db_, "select value from settings where name = ?");
        s.bind(name);
        if (!s.step()) return std::nullopt;
        return s.text(0);
    }
    void set_setting(const std::string& name, const std::string& value) override {
        std::lock_guard l(m_);
        statement s(db_, "insert into settings (name, value) values (?, ?) on conflict (name) do update set value = excluded.value");
        s.bind(name).bind(value).step();
    }

    void add_session(const std::string& session_hash, id who, millis created) override {
        std::lock_guard l(m_);
        statement s(db_, "insert into sessions (hash, person, created) values (?, ?, ?)");
        s.bind(session_hash).bind(who).bind(created).step();
    }
    // A session opened exactly at opened_since still counts, which agrees with
    // remove_sessions_before, where the comparison is strictly less. A removed person is returned
    // too, with the mark set, so the caller has to look at it.
    std::optional<person> session_person(const std::string& session_hash, millis opened_since) override {
        std::lock_guard l(m_);
        statement s(db_, "select p.key, p.name, p.teacher, p.removed from sessions s join people p on p.key = s.person"
                         " where s.hash = ? and s.created >= ?");
        s.bind(session_hash).bind(opened_since);
        return one_person(s);
    }
    void remove_session(const std::string& session_hash) override {
        std::lock_guard l(m_);
        statement s(db_, "delete from sessions where hash = ?");
        s.bind(session_hash).step();
    }
    void remove_sessions_of(id who) override {
        std::lock_guard l(m_);
        statement s(db_, "delete from sessions where person = ?");
        s.bind(who).step();
    }
    void remove_sessions_before(millis opened) override {
        std::lock_guard l(m_);
        statement s(db_, "delete from sessions where created < ?");
        s.bind(opened).step();
    }

    id add_exercise(const exercise& e, const blobs& fresh) override {
        std::lock_guard l(m_);
        transaction t(db_);
        statement s(db_, "insert into exercises (title, text, starting_code, script, solution, checks)"
                         " values (?, ?, ?, ?, ?, ?)");
        s.bind(e.title).bind(e.text).bind(e.starting_code).bind(e.script).bind(e.solution).bind(e.check ? 1 : 0).step();
        id key = sqlite3_last_insert_rowid(db_);
        // The file rows need the new key, so they come after the insert. If a file's bytes are
        // neither stored nor in fresh, unknown_file is thrown from here and the exercise just
        // inserted is rolled back with it.
        put_exercise_files(key, e, fresh);
        t.commit();
        return key;
    }
    bool update_exercise(const exercise& e, const blobs& fresh) override {
        std::lock_guard l(m_);
        transaction t(db_);
        statement s(db_, "update exercises set title = ?, text = ?, starting_code = ?, script = ?, solution = ?,"
                         " checks = ? where key = ?");
        s.bind(e.title).bind(e.text).bind(e.starting_code).bind(e.script).bind(e.solution).bind(e.check ? 1 : 0)
            .bind(e.key).step();
        // This must be read straight after the update, before another statement changes the count.
        // SQLite counts matched rows, even when the new values equal the old, so 0 means there is
        // no such exercise.
        if (sqlite3_changes(db_) == 0) return false;
        // The hashes named before the change, collected while their rows still exist. They are the
        // only contents this update can leave without a name.
        std::vector<std::string> before;
        {
            statement f(db_, "select hash from exercise_files where exercise = ?");
            f.bind(e.key);
            while (f.step()) before.push_back(f.text(0));
        }
        statement d(db_, "delete from exercise_files where exercise = ?");
        d.bind(e.key).step();
        // The new names go in before the old contents are dropped. For a file kept by the update
        // the caller may send only its hash: were forget_unnamed to run first, its bytes would be
        // gone and put_blobs would throw unknown_file.
        put_exercise_files(e.key, e, fresh);
        forget_unnamed(before);
        t.commit();
        return true;
    }
    std::vector<exercise> exercises() override {
        std::lock_guard l(m_);
        statement s(db_, "select key, title, text, starting_code, script, solution, checks from exercises order by key");
        std::vector<exercise> all;
        while (s.step()) all.push_back(read_exercise(s));
        // The files are read by a further query for each exercise, since joining them in the list
        // above would repeat an exercise's long texts once for each file.
        for (auto& e : all) read_exercise_files(e);
        return all;
    }
    std::optional<exercise> exercise_by_key(id key) override {
        std::lock_guard l(m_);
        statement s(db_, "select key, title, text, starting_code, script, solution, checks from exercises where key = ?");
        s.bind(key);
        if (!s.step()) return std::nullopt;
        exercise e = read_exercise(s);
        read_exercise_files(e);
        return e;
    }

    std::optional<std::string> blob(const std::string& hash) override {
        std::lock_guard l(m_);
        statement s(db_, "select content from blobs where hash = ?");
        s.bind(hash);
        if (!s.step()) return std::nullopt;
        return s.blob(0);
    }
    std::optional<std::int64_t> blob_size(const std::string& hash) override {
        std::lock_guard l(m_);
        statement s(db_, "select size from blobs where hash = ?");
        s.bind(hash);
        if (!s.step()) return std::nullopt;
        return s.integer(0);
    }

    // Saves one version with its files, then thins the older ones. The pace, the version, its
    // files and the thinning are one transaction, so a save that fails also leaves the owner's
    // pace as it was. The version returned has an empty source, since the caller already has it.
    version save_project(id owner, id exercise, const std::string& source, const std::vector<file_ref>& files,
                         const blobs& fresh, millis at, const save_limits& limits) override {
        std::lock_guard l(m_);
        transaction t(db_);
        millis due = 0;
        {
            statement s(db_, "select due from save_pace where owner = ?");
            s.bind(owner);
            if (s.step()) due = s.integer(0);
        }
        statement p(db_, "insert or replace into save_pace (owner, due) values (?, ?)");
        // The time kept for this owner covers all exercises together, because save_pace has one
        // row per owner. An owner with no row yet starts from a due time of 0.
        p.bind(owner).bind(paced_save(due, at, limits)).step();
        // The stored size is the source's bytes plus the full size of each file, even one that an
        // earlier version also names. thin() takes the shared part off when it adds versions up,
        // so this number must stay the full one.
        auto size = static_cast<std::int64_t>(source.size());
        for (auto& f : files) size += f.size;
        std::int64_t number = 1;
        {
            // One more than the highest number still kept, not the count of versions: with 3, 4
            // and 5 left after thinning, the next is 6. "indexed by" makes the statement fail to
            // prepare if that index cannot serve it, instead of quietly reading the large rows.
            statement n(db_, "select coalesce(max(number), 0) + 1 from versions indexed by versions_listed"
                             " where owner = ? and exercise = ?");
            n.bind(owner).bind(exercise);
            if (n.step()) number = n.integer(0);
        }
        statement s(db_, "insert into versions (owner, exercise, saved, source, size, number) values (?, ?, ?, ?, ?, ?)");
        s.bind(owner).bind(exercise).bind(at).bind(source).bind(size).bind(number).step();
        id key = sqlite3_last_insert_rowid(db_);
        put_blobs(files, fresh);
        for (auto& f : files) {
            statement v(db_, "insert into version_files (version, name, hash) values (?, ?, ?)");
            v.bind(key).bind(f.name).bind(f.hash).step();
        }
        // Thinning comes after the insert, so the limits are applied with the new version and its
        // files counted.
        thin(owner, exercise, limits);
        t.commit();
        return {key, owner, exercise, at, "", size, number, files};
    }
    // The sources are left empty: every column asked for is in the index versions_listed, so a
    // long list is read without touching the rows that hold the texts. Use version_by_key for one
    // with its source and files.
    std::vector<version> versions(id owner, id exercise) override {
        std::lock_guard l(m_);
        statement s(db_,
                    "select key, owner, exercise, saved, size, number from versions indexed by versions_listed "
                    "where owner = ? and exercise = ? order by key desc");
        s.bind(owner).bind(exercise);
        std::vector<version> all;
        while (s.step())
            all.push_back({s.integer(0), s.integer(1), s.integer(2), s.integer(3), "", s.integer(4), s.integer(5)});
        return all;
    }
    std::optional<version> version_by_key(id key) override {
        std::lock_guard l(m_);
        statement s(db_, "select key, owner, exercise, saved, source, number from versions where key = ?");
        s.bind(key);
        return with_files(one_version(s));
    }
    std::optional<version> latest(id owner, id exercise) override {
        std::lock_guard l(m_);
        statement s(db_,
                    "select key, owner, exercise, saved, source, number from versions where owner = ? and exercise = ? "
                    "order by key desc limit 1");
        s.bind(owner).bind(exercise);
        return with_files(one_version(s));
    }

    hand_in hand_in_version(id owner, id exercise, id version, millis at) override {
        std::lock_guard l(m_);
        statement s(db_, "insert into hand_ins (owner, exercise, version, at) values (?, ?, ?, ?)");
        // With foreign keys on, a version that does not exist makes this insert throw. Earlier
        // hand-ins stay as rows of their own, and the one with the highest key counts as the
        // current one.
        s.bind(owner).bind(exercise).bind(version).bind(at).step();
        statement n(db_, "select number from versions where key = ?");
        n.bind(version);
        return {version, at, n.step() ? n.integer(0) : 0};
    }
    std::optional<hand_in> handed_in(id owner, id exercise) override {
        std::lock_guard l(m_);
        return last_hand_in(owner, exercise);
    }

    void record_run(id owner, id exercise, const run_result& r) override {
        std::lock_guard l(m_);
        put_run(owner, exercise, r);
    }

    std::vector<class_row> class_table(id exercise) override {
        std::lock_guard l(m_);
        std::vector<class_row> rows;
        // The left join and the subquery give a row to every student, removed ones included, with
        // nulls where nothing has been saved or run. The exercise is bound twice, once for each.
        statement s(db_,
                    "select p.key, p.name, (select max(saved) from versions v where v.owner = p.key and v.exercise = ?),"
                    " r.compiled, r.words, r.at, p.removed from people p left join runs r on r.owner = p.key and r.exercise = ?"
                    " where p.teacher = 0 order by p.key");
        s.bind(exercise).bind(exercise);
        while (s.step()) {
            class_row row;
            row.student = {s.integer(0), s.text(1), false, s.integer(6) != 0};
            row.exercise = exercise;
            if (!s.null(2)) row.last_saved = s.integer(2);
            // runs.at may not be null in its table, so a null here can only mean that the student
            // has no run of this exercise.
            if (!s.null(5)) row.last_run = run_result{s.integer(3) != 0, s.text(4), s.integer(5)};
            rows.push_back(row);
        }
        for (auto& row : rows) row.handed_in = last_hand_in(row.student.key, exercise);
        return rows;
    }

    // An owner other than 0 has at most one unfinished compile. If there is one already, nothing
    // is queued: the answer carries that job's name, and the flag is true when that job is for
    // another key than the one asked for. Owner 0 is free of this, here as in the index
    // compiles_one_per_owner.
    queued_compile queue_compile(const compile_job& j, millis at) override {
        std::lock_guard l(m_);
        transaction t(db_);
        if (j.owner != 0) {
            statement s(db_, "select name, key from compiles where owner = ? and state != 2");
            s.bind(j.owner);
            if (s.step()) return {s.text(0), s.text(1) != j.key};
        }
        statement s(db_,
                    "insert into compiles (name, key, source, owner, exercise, state, queued, attempt, result)"
                    " values (?, ?, ?, ?, ?, 0, ?, 0, '')");
        s.bind(j.name).bind(j.key).bind(j.source).bind(j.owner).bind(j.exercise).bind(at).step();
        t.commit();
        return {j.name, false};
    }
    std::optional<compile_job> compile_by_name(const std::string& name) override {
        std::lock_guard l(m_);
        // Its place: 1 + the other keys queued ahead of it in take_compile's order.
        statement s(db_,
                    "select c.name, c.key, '', c.owner, c.exercise, c.state, c.attempt, c.result,"
                    " case when c.state = 0 then 1 + (select count(distinct q.key) from compiles q"
                    "   left join compile_starts qs on qs.owner = q.owner"
                    "   where q.state = 0 and q.key != c.key"
                    "   and (coalesce(qs.at, -1), q.n) < (coalesce(cs.at, -1), c.n)) else 0 end"
                    " from compiles c left join compile_starts cs on cs.owner = c.owner where c.name = ?");
        s.bind(name);
        return one_compile(s);
    }
    std::optional<compile_job> take_compile(const std::string& instance, millis now, millis lease_until) override {
        std::lock_guard l(m_);
        transaction t(db_);
        // A key already compiling elsewhere waits behind the others, so each key compiles once.
        // Then whoever started a compile longest ago (or never) goes first, so that one person's
        // Runs one after another do not hold the others back; then the order they were queued in.
        statement s(db_,
                    "select c.name, c.key, c.source, c.owner, c.exercise, c.state, c.attempt + 1, c.result, 0"
                    " from compiles c left join compile_starts cs on cs.owner = c.owner"
                    " where c.state = 0 or (c.state = 1 and c.lease < ?)"
                    " order by exists (select 1 from compiles r where r.state = 1 and r.lease >= ? and r.key = c.key),"
                    " coalesce(cs.at, -1), c.n limit 1");
        s.bind(now).bind(now);
        auto j = one_compile(s);
        if (!j) return std::nullopt;
        // The raised attempt is what the taker must show later. If attempt 1 lets its lease pass
        // and another instance takes the job as attempt 2, renewing or finishing with 1 matches no
        // row and returns false, so a late result cannot replace the newer one.
        statement u(db_, "update compiles set state = 1, taken_by = ?, lease = ?, attempt = ? where name = ?");
        u.bind(instance).bind(lease_until).bind(j->attempt).bind(j->name).step();
        // The start is recorded in the same transaction as the taking, so the next choice already
        // sees it. All jobs of owner 0 share one row and so take turns as one person.
        statement started(db_, "insert into compile_starts (owner, at) values (?, ?)"
                               " on conflict (owner) do update set at = excluded.at");
        started.bind(j->owner).bind(now).step();
        t.commit();
        // one_compile read the state as it was before the update, which may be queued, so the copy
        // handed out is corrected here.
        j->now = job_state::running;
        return j;
    }
    bool renew_compile(const std::string& name, int attempt, millis lease_until) override {
        std::lock_guard l(m_);
        statement s(db_, "update compiles set lease = ? where name = ? and state = 1 and attempt = ?");
        s.bind(lease_until).bind(name).bind(attempt).step();
        return sqlite3_changes(db_) > 0;
    }
    // Ends the job and, with it, the queued jobs that have the same key, since one result serves
    // them all. Returns false and changes nothing when the job is no longer running under this
    // attempt. A job with the same key that is already running under another name is left to its
    // own taker.
    bool finish_compile(const std::string& name, int attempt, const std::string& result,
                        const run_result& run) override {
        std::lock_guard l(m_);
        transaction t(db_);
        statement held(db_, "select key from compiles where name = ? and state = 1 and attempt = ?");
        held.bind(name).bind(attempt);
        if (!held.step()) return false;
        std::string key = held.text(0);
        // Collected before the update below: that update turns the queued jobs into done ones,
        // after which the condition state = 0 would no longer find them. Jobs with exercise 0
        // belong to no exercise and record no run.
        std::vector<std::pair<id, id>> runs;  // owner, exercise
        {
            statement s(db_, "select owner, exercise from compiles where (name = ? or (key = ? and state = 0))"
                             " and exercise != 0");
            s.bind(name).bind(key);
            while (s.step()) runs.emplace_back(s.integer(0), s.integer(1));
        }
        statement u(db_, "update compiles set state = 2, result = ?, lease = null where name = ? or (key = ? and state = 0)");
        u.bind(result).bind(name).bind(key).step();
        for (auto& [owner, exercise] : runs) put_run(owner, exercise, run);
        t.commit();
        return true;
    }
    void remove_compiles_before(millis before) override {
        std::lock_guard l(m_);
        // Goes by when a job was queued, not when it finished, but only done jobs are deleted: one
        // still queued or running stays however old it is.
        statement s(db_, "delete from compiles where state = 2 and queued < ?");
        s.bind(before).step();
    }

    void put_compiled(const std::string& key, const std::string& result,
                      const std::vector<stored_file>& files) override {
        std::lock_guard l(m_);
        transaction t(db_);
        // The size covers the result text and the contents of all files. evict_compiled adds these
        // numbers up against its budget without reading the files themselves.
        auto size = static_cast<std::int64_t>(result.size());
        for (auto& f : files) size += static_cast<std::int64_t>(f.content.size());
        statement s(db_, std::string("insert or ignore into compiled (key, result, size, used) values (?, ?, ?, ") +
                             now_sql + ")");
        s.bind(key).bind(result).bind(size).step();
        // Two compiles of one key can both finish. Returning here leaves the transaction
        // uncommitted, with nothing written, and keeps the files of the first from being mixed
        // with those of the second.
        if (sqlite3_changes(db_) == 0) return;  // the first one made stays
        for (auto& f : files) {
            statement w(db_, "insert into compiled_files (key, path, content) values (?, ?, ?)");
            w.bind(key).bind(f.path).bind_blob(f.content).step();
        }
        t.commit();
    }
    std::optional<std::string> compiled(const std::string& key) override {
        std::lock_guard l(m_);
        statement s(db_, "select result from compiled where key = ?");
        s.bind(key);
        if (!s.step()) return std::nullopt;
        return s.text(0);
    }
    std::optional<std::string> use_compiled(const std::string& key, millis at) override {
        std::lock_guard l(m_);
        statement s(db_, "select result, used from compiled where key = ?");
        s.bind(key);
        if (!s.step()) return std::nullopt;
        // The mark is moved only when it is older than the window, so repeated use does not cost a
        // synced write each time. With a window of 100, a mark of 1000 stays at time 1100 and
        // moves at 1101. A mark may therefore lag behind the real last use by up to the window.
        if (s.integer(1) < at - use_marked_within) {
            statement u(db_, "update compiled set used = ? where key = ?");
            u.bind(at).bind(key).step();
        }
        return s.text(0);
    }
    // Walks the results from the most recently used to the least, keeping them until one is too
    // old or the budget is passed, and returns how many were dropped. The keys are collected first
    // and deleted afterwards, so the index is not changed while it is being read.
    int evict_compiled(millis unused_since, std::int64_t budget) override {
        std::lock_guard l(m_);
        transaction t(db_);
        std::vector<std::string> gone;
        {
            statement s(db_, "select key, size, used from compiled indexed by compiled_by_use"
                             " order by used desc, key desc");
            std::int64_t total = 0;
            bool first = true, full = false;
            while (s.step()) {
                bool old = s.integer(2) < unused_since;
                // Once full, it stays full. With a budget of 100 and sizes 60, 30, 20 and 5, the
                // total reaches 90, the 20 would make 110, and both it and the 5 go, though the 5
                // would fit. The most recently used result is never dropped for its size, only for
                // its age.
                full = full || (!first && total + s.integer(1) > budget);
                if (old || full)
                    gone.push_back(s.text(0));
                else
                    total += s.integer(1);
                first = false;
            }
        }
        // No foreign key ties compiled_files to compiled, so the files have to be deleted by name
        // along with the result.
        for (auto& key : gone)
            for (const char* table : {"compiled_files", "compiled"}) {
                statement d(db_, std::string("delete from ") + table + " where key = ?");
                d.bind(key).step();
            }
        t.commit();
        return static_cast<int>(gone.size());
    }
    std::optional<std::string> page_file(const std::string& key, const std::string& path) override {
        std::lock_guard l(m_);
        statement s(db_, "select content from compiled_files where key = ? and path = ?");
        s.bind(key).bind(path);
        if (!s.step()) return std::nullopt;
        return s.blob(0);
    }

    // Gives nothing when the exercise already has a grading queued or running. The check and the
    // insert share one transaction, so two instances cannot both pass it, and
    // gradings_one_per_exercise keeps the same rule in the table.
    std::optional<grading_job> queue_grading(id exercise, millis started, const std::string& plan) override {
        std::lock_guard l(m_);
        transaction t(db_);
        statement open(db_, "select 1 from gradings where exercise = ? and state != 2");
        open.bind(exercise);
        if (open.step()) return std::nullopt;
        statement s(db_, "insert into gradings (exercise, started, state, attempt, plan, failed, result)"
                         " values (?, ?, 0, 0, ?, 0, '')");
        s.bind(exercise).bind(started).bind(plan).step();
        id key = sqlite3_last_insert_rowid(db_);
        t.commit();
        grading_job g;
        g.key = key;
        g.exercise = exercise;
        g.started = started;
        g.plan = plan;
        return g;
    }
    std::optional<grading_job> take_grading(const std::string& instance, millis now, millis lease_until) override {
        std::lock_guard l(m_);
        transaction t(db_);
        // The lowest key goes first, whether it is newly queued or was left running by an instance
        // whose lease has passed.
        statement s(db_, "select " + grading_columns + " from gradings where state = 0 or (state = 1 and lease < ?)"
                         " order by key limit 1");
        s.bind(now);
        auto g = one_grading(s);
        if (!g) return std::nullopt;
        statement u(db_, "update gradings set state = 1, taken_by = ?, lease = ?, attempt = attempt + 1 where key = ?");
        u.bind(instance).bind(lease_until).bind(g->key).step();
        t.commit();
        g->now = job_state::running;
        // The row was read before the update raised its attempt, so the copy is raised to match.
        // Without this, renew_grading and finish_grading would look for a number the table no
        // longer holds and would refuse the taker.
        ++g->attempt;
        return g;
    }
    bool renew_grading(id grading, int attempt, millis lease_until) override {
        std::lock_guard l(m_);
        statement s(db_, "update gradings set lease = ? where key = ? and state = 1 and attempt = ?");
        s.bind(lease_until).bind(grading).bind(attempt).step();
        return sqlite3_changes(db_) > 0;
    }
    bool finish_grading(id grading, int attempt, bool failed, const std::string& result,
                        const std::vector<stored_file>& files) override {
        std::lock_guard l(m_);
        transaction t(db_);
        statement held(db_, "select exercise from gradings where key = ? and state = 1 and attempt = ?");
        held.bind(grading).bind(attempt);
        // The grading was taken again under a higher attempt, released or finished already.
        // Nothing is stored, and the caller's files are not kept.
        if (!held.step()) return false;
        id exercise = held.integer(0);
        statement u(db_, "update gradings set state = 2, failed = ?, result = ?, lease = null where key = ?");
        u.bind(failed ? 1 : 0).bind(result).bind(grading).step();
        // Only the latest finished grading of an exercise keeps its files. The rows of earlier
        // gradings stay in gradings, but grading_file finds nothing for them any more.
        statement old(db_, "delete from grading_files where grading in"
                           " (select key from gradings where exercise = ? and key != ?)");
        old.bind(exercise).bind(grading).step();
        for (auto& f : files) {
            statement w(db_, "insert or replace into grading_files (grading, path, content) values (?, ?, ?)");
            w.bind(grading).bind(f.path).bind_blob(content_of(f)).step();
        }
        t.commit();
        return true;
    }
    std::optional<grading_job> latest_grading(id exercise) override {
        std::lock_guard l(m_);
        statement s(db_, "select " + grading_columns + " from gradings where exercise = ? order by key desc limit 1");
        s.bind(exercise);
        return one_grading(s);
    }
    std::optional<std::string> grading_file(id grading, const std::string& path) override {
        std::lock_guard l(m_);
        statement s(db_, "select content from grading_files where grading = ? and path = ?");
        s.bind(grading).bind(path);
        if (!s.step()) return std::nullopt;
        return s.blob(0);
    }

    // Puts the instance's running jobs back in the queue at once, without waiting for their leases
    // to pass. The attempt is left as it is: the next taking raises it, so a worker that was still
    // busy cannot finish the job under its old number.
    void release_jobs(const std::string& instance) override {
        std::lock_guard l(m_);
        transaction t(db_);
        for (const char* table : {"compiles", "gradings"}) {
            statement s(db_, std::string("update ") + table +
                                 " set state = 0, taken_by = null, lease = null where taken_by = ? and state = 1");
            s.bind(instance).step();
        }
        t.commit();
    }

    bool ping() override {
        std::lock_guard l(m_);
        try {
            // A row of a table, not a constant: the file itself is read.
            statement s(db_, "select 1 from settings limit 1");
            // Whether there is a row does not matter: an empty settings table still counts as
            // answering. Only a failure to prepare or to step gives false.
            s.step();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    // The columns one_grading reads, in its order.
    inline static const std::string grading_columns =
        "key, exercise, started, state, attempt, plan, failed, result";
    // Reads nine columns by position, so compile_by_name and take_compile must select them in this
    // order, with a placeholder for what they leave out: '' for the source in one, 0 for the place
    // in the other.
    static std::optional<compile_job> one_compile(statement& s) {
        if (!s.step()) return std::nullopt;
        compile_job j;
        j.name = s.text(0);
        j.key = s.text(1);
        j.source = s.text(2);
        j.owner = s.integer(3);
        j.exercise = s.integer(4);
        j.now = state_of(s.integer(5));
        j.attempt = static_cast<int>(s.integer(6));
        j.result = s.text(7);
        j.position = static_cast<int>(s.integer(8));
        return j;
    }
    static std::optional<grading_job> one_grading(statement& s) {
        if (!s.step()) return std::nullopt;
        grading_job g;
        g.key = s.integer(0);
        g.exercise = s.integer(1);
        g.started = s.integer(2);
        g.now = state_of(s.integer(3));
        g.attempt = static_cast<int>(s.integer(4));
        g.plan = s.text(5);
        g.failed = s.integer(6) != 0;
        g.result = s.text(7);
        return g;
    }
    // The table's key is owner and exercise, so a new run replaces the one before and only the
    // last is kept.
    void put_run(id owner, id exercise, const run_result& r) {
        statement s(db_, "insert or replace into runs (owner, exercise, compiled, words, at) values (?, ?, ?, ?, ?)");
        s.bind(owner).bind(exercise).bind(r.compiled ? 1 : 0).bind(r.words).bind(r.at).step();
    }
    // The columns and indexes this server added to an earlier one's tables, made once.
    void upgrade() {
        // Each step asks for its column instead of trusting a version number, so it runs once and
        // is skipped from then on. The default gives existing rows a value, which SQLite requires
        // when it adds a column that may not be null.
        if (!has_column("people", "removed")) exec("alter table people add column removed integer not null default 0;");
        // length() of a text counts characters, and the cast to blob makes it count bytes: a
        // single "é" is 1 as text and 2 in UTF-8. save_project stores bytes too, so old and new
        // sizes can be added together.
        if (!has_column("versions", "size"))
            exec("alter table versions add column size integer;"
                 "update versions set size = length(cast(source as blob));");
        // Results already stored are marked as used now, so they are not all evicted as old
        // straight after the upgrade. Their sizes are worked out as put_compiled does, and
        // coalesce gives 0 for a result without files.
        if (!has_column("compiled", "used"))
            exec((std::string("alter table compiled add column size integer;"
                              "alter table compiled add column used integer;"
                              "update compiled set used = ") + now_sql + ", size = length(cast(result as blob)) +"
                  " coalesce((select sum(length(content)) from compiled_files f where f.key = compiled.key), 0);")
                     .c_str());
        if (!has_column("exercises", "checks")) exec("alter table exercises add column checks integer not null default 1;");
        // Each version's number among its person's saves of its exercise, in the order saved.
        if (!has_column("versions", "number"))
            exec("alter table versions add column number integer;"
                 "update versions set number = n.number from (select key, row_number() over"
                 " (partition by owner, exercise order by key) as number from versions) n where n.key = versions.key;");
        // Both cover what they are read for: a row's size and number come after its source, read
        // only through its pages of overflow.
        exec("drop index if exists versions_kept;"
             "create index if not exists versions_listed on versions(owner, exercise, key, saved, size, number);"
             "create index if not exists compiled_by_use on compiled(used, key, size);");
    }
    bool has_column(const char* table, const char* column) {
        statement s(db_, "select 1 from pragma_table_info(?) where name = ?");
        s.bind(std::string(table)).bind(std::string(column));
        return s.step();
    }
    // Drops the exercise's versions past the limits, and the earlier hand-ins of them, then the
    // files no one names any more. A file's bytes count once, in the newest version naming it.
    void thin(id owner, id exercise, const save_limits& limits) {
        // The version handed in last is passed on to versions_past by its key, with 0 when there
        // is none, as the caller's limits are applied to the list.
        auto handed = last_hand_in(owner, exercise);
        std::vector<std::pair<id, std::int64_t>> all;
        // Holds corrections of zero or less, added to the stored sizes below. Going from the
        // newest version down, a hash seen for the first time adds 0 and one seen before takes its
        // size off. If two versions with sources of 300 and 200 bytes name the same file of 1000,
        // their stored sizes are 1300 and 1200, and they count as 1300 and 200.
        std::map<id, std::int64_t> files_size;  // what each version's files add: those no newer version names
        {
            statement s(db_, "select v.key, f.hash, b.size from versions v join version_files f on f.version = v.key"
                             " join blobs b on b.hash = f.hash where v.owner = ? and v.exercise = ? order by v.key desc");
            s.bind(owner).bind(exercise);
            std::set<std::string> counted;
            while (s.step())
                files_size[s.integer(0)] += counted.insert(s.text(1)).second ? 0 : -s.integer(2);
        }
        {
            statement s(db_, "select key, size from versions indexed by versions_listed"
                             " where owner = ? and exercise = ? order by key desc");
            s.bind(owner).bind(exercise);
            while (s.step()) all.emplace_back(s.integer(0), s.integer(1) + files_size[s.integer(0)]);
        }
        std::vector<std::string> named;
        for (id v : versions_past(all, handed ? handed->version : 0, limits)) {
            // The hashes are noted before the rows naming them are deleted, as forget_unnamed
            // needs them afterwards.
            statement f(db_, "select hash from version_files where version = ?");
            f.bind(v);
            while (f.step()) named.push_back(f.text(0));
            // The order is needed: hand_ins.version refers to versions, and with foreign keys on
            // the version cannot be deleted while a hand-in still points to it.
            for (const char* sql : {"delete from hand_ins where version = ?", "delete from version_files where version = ?",
                                    "delete from versions where key = ?"}) {
                statement d(db_, sql);
                d.bind(v).step();
            }
        }
        // Left until all the versions are gone, so that a file shared by several of them is seen
        // as having no name left. One that a kept version or any exercise still names stays.
        forget_unnamed(named);
    }
    // Stores the files' bytes that the store lacks, from those brought; unknown_file for one that is neither.
    void put_blobs(const std::vector<file_ref>& files, const blobs& fresh) {
        for (auto& f : files) {
            statement has(db_, "select 1 from blobs where hash = ?");
            has.bind(f.hash);
            // Bytes already stored are not written again, even when the caller brought them. This
            // also covers a list that has the same hash twice, as the second finds what the first
            // put in.
            if (has.step()) continue;
            auto b = fresh.find(f.hash);
            // Thrown inside the caller's transaction, so the version or exercise being saved is
            // undone with it and no row is left naming bytes that are not there.
            if (b == fresh.end()) throw unknown_file(f.name + " is no longer on the server: add it again");
            statement put(db_, "insert into blobs (hash, size, content) values (?, ?, ?)");
            put.bind(f.hash).bind(static_cast<std::int64_t>(b->second.size())).bind_blob(b->second).step();
        }
    }
    // Forgets the bytes of those files that no version and no exercise names now.
    void forget_unnamed(const std::vector<std::string>& hashes) {
        // The set asks about each hash once, however many rows named it. The check looks at the
        // tables as they are now, so it must run after the old names are deleted and the new ones
        // added.
        for (auto& h : std::set<std::string>(hashes.begin(), hashes.end())) {
            statement d(db_, "delete from blobs where hash = ? and not exists (select 1 from version_files where hash = ?)"
                             " and not exists (select 1 from exercise_files where hash = ?)");
            d.bind(h).bind(h).bind(h).step();
        }
    }
    void put_exercise_files(id key, const exercise& e, const blobs& fresh) {
        put_blobs(e.files, fresh);
        put_blobs(e.starting_files, fresh);
        // The kind is part of the table's key, so the same name may be both a given and a starting
        // file of one exercise, but twice within one kind makes the insert throw.
        for (auto [kind, files] : {std::pair{given_file, &e.files}, std::pair{starting_file, &e.starting_files}})
            for (auto& f : *files) {
                statement s(db_, "insert into exercise_files (exercise, kind, name, hash) values (?, ?, ?, ?)");
                s.bind(key).bind(kind).bind(f.name).bind(f.hash).step();
            }
    }
    void read_exercise_files(exercise& e) {
        statement s(db_, "select f.kind, f.name, f.hash, b.size from exercise_files f join blobs b on b.hash = f.hash"
                         " where f.exercise = ? order by f.name");
        s.bind(e.key);
        while (s.step())
            (s.integer(0) == given_file ? e.files : e.starting_files).push_back({s.text(1), s.text(2), s.integer(3)});
    }
    std::optional<version> with_files(std::optional<version> v) {
        if (!v) return v;
        statement s(db_, "select f.name, f.hash, b.size from version_files f join blobs b on b.hash = f.hash"
                         " where f.version = ? order by f.name");
        s.bind(v->key);
        while (s.step()) {
            v->files.push_back({s.text(0), s.text(1), s.integer(2)});
            // one_version set the size to the source's bytes alone. Adding the files here gives
            // the same total that save_project stored and that versions() lists.
            v->size += s.integer(2);
        }
        return v;
    }
    // Runs f, again while the database is busy, up to the wait for its lock.
    template <class F>
    void retried(F f) {
        // Counts only the sleeps of 10 ms, so up to 500 of them make the 5000 ms of busy_wait_ms.
        // Time that f itself spends waiting for the lock comes on top. f may run many times, so it
        // must leave nothing half done when it throws.
        for (int waited = 0;; waited += 10) {
            try {
                return f();
            } catch (const std::runtime_error&) {
                // A failure other than busy is passed on at once, since trying again would not
                // change it. The code is read from the connection because the exception carries
                // only text.
                if ((sqlite3_errcode(db_) & 0xff) != SQLITE_BUSY || waited >= busy_wait_ms) throw;
            }
            usleep(10000);
        }
    }
    void exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            // SQLite allocated the message, so it is copied into a string and then given back with
            // sqlite3_free before the throw.
            std::string why = error ? error : "unknown";
            sqlite3_free(error);
            throw std::runtime_error("the database: " + why);
        }
    }
    static std::optional<person> one_person(statement& s) {
        if (!s.step()) return std::nullopt;
        return person{s.integer(0), s.text(1), s.integer(2) != 0, s.integer(3) != 0};
    }
    static std::optional<version> one_version(statement& s) {
        if (!s.step()) return std::nullopt;
        version v{s.integer(0), s.integer(1), s.integer(2), s.integer(3), s.text(4), 0, s.integer(5)};
        // Only the source's bytes so far. The callers pass the result through with_files, which
        // adds the files.
        v.size = static_cast<std::int64_t>(v.source.size());
        return v;
    }
    static exercise read_exercise(statement& s) {
        return {s.integer(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5), {}, {}, s.integer(6) != 0};
    }
    std::optional<hand_in> last_hand_in(id owner, id exercise) {
        // The latest is the one with the highest key, so two hand-ins at the same millisecond
        // still have an order. The join gives the version's number.
        statement s(db_, "select h.version, h.at, v.number from hand_ins h join versions v on v.key = h.version"
                         " where h.owner = ? and h.exercise = ? order by h.key desc limit 1");
        s.bind(owner).bind(exercise);
        if (!s.step()) return std::nullopt;
        return hand_in{s.integer(0), s.integer(1), s.integer(2)};
    }

    // Not recursive: a private helper that locked it would hang the method that called it. It also
    // keeps the last row id and the count of changes, which belong to the connection, tied to the
    // statement that set them.
    std::mutex m_;
    sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<store> open_sqlite_store(const std::string& folder) { return std::make_unique<sqlite_store>(folder); }

// Writes the copy under a name ending in ".partial" and gives it the wanted name only when it is
// complete and on the disk, so an earlier backup of that name stays whole if this one fails.
// Returns the copy's size in bytes.
std::int64_t backup_sqlite_store(const std::string& folder, const std::string& file) {
    std::string path = folder + "/classroom.sqlite", partial = file + ".partial";
    sqlite3 *from = nullptr, *to = nullptr;
    auto close_both = [&] {
        sqlite3_close(from);
        sqlite3_close(to);
    };
    auto fail = [&](sqlite3* db, const std::string& what) {
        // The message belongs to the connection, so it is copied before close_both closes it.
        // Closing a connection that is still null does nothing, so this can be called at any
        // stage.
        std::string why = what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        close_both();
        ::unlink(partial.c_str());
        throw std::runtime_error(why);
    };
    // Opened read-only on a connection of its own, so it does not take the store's m_ and the
    // server can go on working during the copy.
    if (sqlite3_open_v2(path.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail(from, "cannot open " + path);
    sqlite3_busy_timeout(from, busy_wait_ms);
    ::unlink(partial.c_str());
    // The copy is the server's alone, as the store is.
    int fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + partial + ": " + std::strerror(errno));
    ::close(fd);
    // Without SQLITE_OPEN_CREATE: the file made just above, with its permissions, is the one that
    // has to be used.
    if (sqlite3_open_v2(partial.c_str(), &to, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) fail(to, "cannot write " + partial);
    // One step of every page: the copy is read within one transaction, one moment of the store,
    // while writers go on in its log.
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    // sqlite3_backup_init leaves its error in the destination's connection, which is why the
    // message is taken from "to" even when the trouble lies with the source.
    if (!b) fail(to, "cannot back up " + path);
    // Busy and locked are passing states and are tried again every 10 ms, with no limit on how
    // often. Any other result ends the loop, and only SQLITE_DONE means that every page was
    // copied.
    int r;
    while ((r = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || r == SQLITE_LOCKED) sqlite3_sleep(10);
    // Finished before the result is looked at: this ends the read of the source and leaves any
    // error in "to" for the message, and a connection cannot be closed properly while a backup on
    // it is open.
    sqlite3_backup_finish(b);
    if (r != SQLITE_DONE) fail(to, "backing up " + path);
    // A copy that stands alone: its log folded in, no -wal file needed beside it.
    if (sqlite3_exec(to, "pragma journal_mode=delete", nullptr, nullptr, nullptr) != SQLITE_OK) fail(to, "finishing " + partial);
    // Both are closed before the file is synced, so that SQLite has finished with it. The pointers
    // are then cleared, since close_both refers to these same variables and would otherwise close
    // them twice if called again.
    close_both();
    from = to = nullptr;
    fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
    // The sync comes before the rename. In the other order, a power cut could leave the final name
    // on a file whose contents never reached the disk.
    if (fd < 0 || ::fsync(fd) != 0) {
        if (fd >= 0) ::close(fd);
        ::unlink(partial.c_str());
        throw std::runtime_error("cannot write " + partial + " to the disk: " + std::strerror(errno));
    }
    off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    // Both names are in the same folder, so the rename replaces an older backup in one step and a
    // reader finds either the old copy or the new one.
    if (::rename(partial.c_str(), file.c_str()) != 0) {
        ::unlink(partial.c_str());
        throw std::runtime_error("cannot write " + file + ": " + std::strerror(errno));
    }
    return size;
}

}  // namespace classroom
