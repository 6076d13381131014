// The store's contract, on both stores: SQLite in a folder of its own, PostgreSQL at the
// address in CLASSROOM_POSTGRES (postgres.py starts a throwaway one for the test run), each
// test on an empty schema. Jobs: leases, attempts, owners, keys, concurrent takers.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "store.hpp"

namespace classroom {
namespace {

const char* postgres_address() {
    const char* a = std::getenv("CLASSROOM_POSTGRES");
    return a && *a ? a : nullptr;
}

// Runs SQL outside the store, as the database's owner.
void postgres_exec(const char* sql) {
    PGconn* c = PQconnectdb(postgres_address());
    ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    PGresult* r = PQexec(c, sql);
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
}

class store_contract : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "postgresql") {
            if (!postgres_address()) GTEST_SKIP() << "no PostgreSQL given (CLASSROOM_POSTGRES; postgres.py starts one)";
            postgres_exec("set client_min_messages = warning; drop schema if exists public cascade; create schema public");
        } else {
            char name[] = "/tmp/classroom-store-XXXXXX";
            ASSERT_NE(mkdtemp(name), nullptr);
            folder_ = name;
        }
        db_ = open();
    }
    void TearDown() override {
        db_.reset();
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    // Another instance on the same store.
    std::unique_ptr<store> open() {
        return GetParam() == "postgresql" ? open_postgresql_store(postgres_address()) : open_sqlite_store(folder_);
    }
    store& db() { return *db_; }

    // A compile job of a key, for an owner and an exercise.
    static compile_job job(const std::string& name, const std::string& key, id owner = 0, id exercise = 0) {
        compile_job j;
        j.name = name;
        j.key = key;
        j.source = "int main() {} // " + key;
        j.owner = owner;
        j.exercise = exercise;
        return j;
    }
    queued_compile queue(const std::string& name, const std::string& key, id owner = 0, id exercise = 0) {
        return db().queue_compile(job(name, key, owner, exercise), 1000);
    }
    job_state state(const std::string& name) { return db().compile_by_name(name).value().now; }
    id student(const std::string& name) { return db().add_person(name, false, "sign-in of " + name); }
    id exercise() { return db().add_exercise({0, "Circles", "Draw circles.", "", "", ""}); }

    std::string folder_;
    std::unique_ptr<store> db_;
};

TEST_P(store_contract, a_job_not_renewed_is_taken_again_after_its_lease_as_the_next_attempt) {
    queue("a1", "k");
    auto first = db().take_compile("one", 1000, 2000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "a1");
    EXPECT_EQ(first->attempt, 1);
    EXPECT_EQ(first->source, "int main() {} // k");
    EXPECT_EQ(first->now, job_state::running);
    EXPECT_FALSE(db().take_compile("two", 1999, 3000)) << "taken again while its lease lasts";
    // Renewed, it lasts longer.
    EXPECT_TRUE(db().renew_compile("a1", 1, 4000));
    EXPECT_FALSE(db().take_compile("two", 3500, 5000));
    auto second = db().take_compile("two", 4001, 6000);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name, "a1");
    EXPECT_EQ(second->attempt, 2);
    EXPECT_EQ(db().compile_by_name("a1")->attempt, 2);
}

TEST_P(store_contract, a_stale_attempt_neither_renews_nor_finishes) {
    id ann = student("Ann"), e = exercise();
    queue("a1", "k", ann, e);
    ASSERT_EQ(db().take_compile("one", 1000, 2000)->attempt, 1);
    ASSERT_EQ(db().take_compile("two", 3000, 4000)->attempt, 2);
    EXPECT_FALSE(db().renew_compile("a1", 1, 9000));
    EXPECT_FALSE(db().finish_compile("a1", 1, "stale", {true, "stale", 3500}));
    auto j = db().compile_by_name("a1");
    EXPECT_EQ(j->now, job_state::running);
    EXPECT_EQ(j->result, "");
    EXPECT_FALSE(db().class_table(e).at(0).last_run) << "the stale attempt recorded a run";
    // The lease the stale renewal asked for was not given: attempt 2's own still ends at 4000.
    EXPECT_TRUE(db().take_compile("three", 4001, 5000));
    EXPECT_TRUE(db().finish_compile("a1", 3, "fresh", {true, "fresh", 4500}));
    EXPECT_EQ(db().compile_by_name("a1")->result, "fresh");
    EXPECT_EQ(db().class_table(e).at(0).last_run->words, "fresh");
    EXPECT_FALSE(db().finish_compile("a1", 3, "again", {true, "again", 4600})) << "finished twice";
    EXPECT_EQ(db().compile_by_name("a1")->result, "fresh");
}

TEST_P(store_contract, an_owner_has_one_compile_not_done_and_the_same_key_joins_it) {
    struct step {
        const char* name;
        const char* key;
        id owner;
        const char* given;
        bool busy;
    };
    const step steps[] = {
        {"a1", "k1", 7, "a1", false},  // queued
        {"a2", "k1", 7, "a1", false},  // the same key joins the owner's job
        {"a3", "k2", 7, "a1", true},   // another key is refused as busy
        {"b1", "k2", 8, "b1", false},  // another owner is not held back
        {"n1", "k1", 0, "n1", false},  // owner 0 is not limited
        {"n2", "k1", 0, "n2", false},
    };
    for (auto& s : steps) {
        auto q = queue(s.name, s.key, s.owner);
        EXPECT_EQ(q.job, s.given) << s.name;
        EXPECT_EQ(q.busy, s.busy) << s.name;
    }
    EXPECT_FALSE(db().compile_by_name("a2"));
    // While running the owner is still busy; once done, a new compile is queued.
    auto taken = db().take_compile("one", 1000, 2000);
    ASSERT_EQ(taken->name, "a1");
    EXPECT_EQ(queue("a4", "k3", 7).busy, true);
    ASSERT_TRUE(db().finish_compile("a1", 1, "ok", {}));
    EXPECT_EQ(queue("a5", "k3", 7).job, "a5");
    EXPECT_EQ(queue("a6", "k3", 7).job, "a5");
}

TEST_P(store_contract, finishing_a_compile_ends_the_queued_jobs_of_its_key_and_records_their_runs) {
    id ann = student("Ann"), bob = student("Bob"), cid = student("Cid"), dan = student("Dan");
    id e = exercise();
    queue("a", "k", ann, e);
    queue("b", "k", bob, e);
    queue("c", "other", cid, e);
    queue("d", "k", dan, 0);  // no exercise: no run to record
    ASSERT_EQ(db().take_compile("one", 1000, 2000)->name, "a");
    ASSERT_TRUE(db().finish_compile("a", 1, "compiled", {true, "It ran.", 1500}));
    for (const char* name : {"a", "b", "d"}) {
        auto j = db().compile_by_name(name);
        EXPECT_EQ(j->now, job_state::done) << name;
        EXPECT_EQ(j->result, "compiled") << name;
    }
    EXPECT_EQ(state("c"), job_state::queued);
    auto table = db().class_table(e);
    ASSERT_EQ(table.size(), 4u);
    std::map<id, std::optional<run_result>> runs;
    for (auto& row : table) runs[row.student.key] = row.last_run;
    for (id who : {ann, bob}) {
        ASSERT_TRUE(runs[who]) << who;
        EXPECT_TRUE(runs[who]->compiled);
        EXPECT_EQ(runs[who]->words, "It ran.");
        EXPECT_EQ(runs[who]->at, 1500);
    }
    EXPECT_FALSE(runs[cid]);
    EXPECT_FALSE(runs[dan]);
    EXPECT_FALSE(db().class_table(0).at(3).last_run);
}

TEST_P(store_contract, a_queued_compile_counts_the_other_keys_before_it_and_a_compiling_key_waits) {
    queue("j1", "k1", 1);
    queue("j2", "k2", 2);
    queue("j3", "k1", 3);
    queue("j4", "k3", 4);
    queue("j5", "k2", 5);
    const std::pair<const char*, int> before[] = {{"j1", 1}, {"j2", 2}, {"j3", 2}, {"j4", 3}, {"j5", 3}};
    for (auto& [name, position] : before) EXPECT_EQ(db().compile_by_name(name)->position, position) << name;
    ASSERT_EQ(db().take_compile("one", 1000, 2000)->name, "j1");
    const std::pair<const char*, int> after[] = {{"j1", 0}, {"j2", 1}, {"j3", 2}, {"j4", 3}, {"j5", 3}};
    for (auto& [name, position] : after) EXPECT_EQ(db().compile_by_name(name)->position, position) << name;
    // k1 is compiling: j3 waits behind the other keys, so one key compiles once.
    EXPECT_EQ(db().take_compile("one", 1000, 2000)->name, "j2");
    EXPECT_EQ(db().take_compile("one", 1000, 2000)->name, "j4");
    EXPECT_EQ(db().take_compile("one", 1000, 2000)->name, "j3");
    EXPECT_EQ(db().take_compile("one", 1000, 2000)->name, "j5");
    EXPECT_FALSE(db().take_compile("one", 1000, 2000));
}

// Round by round: whoever started a compile longest ago (or never) goes first, then the
// order of queuing; the teacher's jobs (owner 0) are one person's. The places say the same.
TEST_P(store_contract, compiles_are_taken_by_their_owners_last_start_and_placed_so) {
    const id ann = 1, bob = 2, cem = 3, teacher = 0;
    queue("a1", "ka1", ann);
    ASSERT_EQ(db().take_compile("one", 1000, 1500)->name, "a1");
    ASSERT_TRUE(db().finish_compile("a1", 1, "ok", {}));
    queue("b1", "kb1", bob);
    ASSERT_EQ(db().take_compile("one", 2000, 2500)->name, "b1");
    ASSERT_TRUE(db().finish_compile("b1", 1, "ok", {}));
    // Queued in this order; Bob started last, Ann before him, Cem and the teacher never.
    queue("b2", "kb2", bob);
    queue("a2", "ka2", ann);
    queue("c1", "kc1", cem);
    queue("t1", "kt1", teacher);
    queue("t2", "kt2", teacher);
    const std::pair<const char*, int> before[] = {{"c1", 1}, {"t1", 2}, {"t2", 3}, {"a2", 4}, {"b2", 5}};
    for (auto& [name, position] : before) EXPECT_EQ(db().compile_by_name(name)->position, position) << name;
    EXPECT_EQ(db().take_compile("one", 3000, 9000)->name, "c1");
    EXPECT_EQ(db().take_compile("one", 3001, 9000)->name, "t1");
    // The teacher has just started one: the second waits behind Ann and Bob.
    const std::pair<const char*, int> after[] = {{"a2", 1}, {"b2", 2}, {"t2", 3}};
    for (auto& [name, position] : after) EXPECT_EQ(db().compile_by_name(name)->position, position) << name;
    EXPECT_EQ(db().take_compile("one", 3002, 9000)->name, "a2");
    EXPECT_EQ(db().take_compile("one", 3003, 9000)->name, "b2");
    EXPECT_EQ(db().take_compile("one", 3004, 9000)->name, "t2");
    EXPECT_FALSE(db().take_compile("one", 3005, 9000));
}

TEST_P(store_contract, concurrent_takers_take_each_job_once) {
    // More takers in one instance than its connections: some wait for one.
    constexpr int jobs = 60, takers = 20;
    for (int i = 0; i < jobs; ++i) {
        std::string n = std::to_string(i);
        queue(n, n);
    }
    // Two instances, each with half the takers.
    std::unique_ptr<store> other = open();
    std::mutex m;
    std::map<std::string, int> taken;
    std::atomic<int> count{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < takers; ++t)
        threads.emplace_back([&, t] {
            store& s = t % 2 ? *other : db();
            for (int empty = 0; count < jobs && empty < 20;) {
                auto j = s.take_compile(std::to_string(t), 1000, 100000);
                if (!j) {
                    ++empty;
                    continue;
                }
                ++count;
                std::lock_guard l(m);
                ++taken[j->name];
                EXPECT_EQ(j->attempt, 1) << j->name;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(taken.size(), static_cast<size_t>(jobs));
    for (auto& [name, times] : taken) EXPECT_EQ(times, 1) << name << " was taken more than once";
}

// Instances queuing at the same moment for one owner, or grading one exercise, make one job.
TEST_P(store_contract, concurrent_queuers_make_one_job_per_owner_and_one_grading_per_exercise) {
    constexpr int rounds = 5, queuers = 6;
    std::unique_ptr<store> other = open();
    for (int round = 0; round < rounds; ++round) {
        std::mutex m;
        std::set<std::string> given;
        std::vector<std::string> names;
        int gradings = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < queuers; ++t)
            threads.emplace_back([&, t] {
                store& s = t % 2 ? *other : db();
                std::string name = std::to_string(round) + "-" + std::to_string(t);
                try {
                    auto q = s.queue_compile(job(name, "k" + std::to_string(round), 100 + round), 1000);
                    auto g = s.queue_grading(round, 1000, "plan");
                    std::lock_guard l(m);
                    given.insert(q.job);
                    names.push_back(name);
                    gradings += g ? 1 : 0;
                } catch (const std::exception& e) {
                    ADD_FAILURE() << name << ": " << e.what();
                }
            });
        for (auto& t : threads) t.join();
        ASSERT_EQ(given.size(), 1u) << "round " << round;
        EXPECT_EQ(gradings, 1) << "round " << round;
        int queued = 0;
        for (auto& name : names) queued += db().compile_by_name(name) ? 1 : 0;
        EXPECT_EQ(queued, 1) << "round " << round;
    }
}

TEST_P(store_contract, one_grading_not_done_per_exercise) {
    auto g1 = db().queue_grading(1, 1000, "plan one");
    ASSERT_TRUE(g1);
    EXPECT_EQ(g1->now, job_state::queued);
    EXPECT_EQ(g1->attempt, 0);
    EXPECT_FALSE(db().queue_grading(1, 1001, "plan two")) << "a second grading while one is queued";
    EXPECT_TRUE(db().queue_grading(2, 1002, "another exercise"));
    auto taken = db().take_grading("one", 1000, 2000);
    ASSERT_EQ(taken->key, g1->key);
    EXPECT_EQ(taken->attempt, 1);
    EXPECT_EQ(taken->plan, "plan one");
    EXPECT_FALSE(db().queue_grading(1, 1003, "plan two")) << "a second grading while one is running";
    EXPECT_FALSE(db().finish_grading(g1->key, 2, false, "no", {})) << "an attempt that never took it";
    ASSERT_TRUE(db().finish_grading(g1->key, 1, true, "the build failed", {}));
    auto done = db().latest_grading(1);
    EXPECT_EQ(done->now, job_state::done);
    EXPECT_TRUE(done->failed);
    EXPECT_EQ(done->result, "the build failed");
    auto g2 = db().queue_grading(1, 1004, "plan two");
    ASSERT_TRUE(g2);
    EXPECT_EQ(db().latest_grading(1)->key, g2->key);
    EXPECT_EQ(db().latest_grading(1)->plan, "plan two");
    EXPECT_FALSE(db().latest_grading(3));
}

TEST_P(store_contract, a_grading_lease_ends_and_a_stale_grader_changes_nothing) {
    auto g = db().queue_grading(1, 1000, "plan");
    ASSERT_EQ(db().take_grading("one", 1000, 2000)->attempt, 1);
    EXPECT_FALSE(db().take_grading("two", 1500, 3000));
    EXPECT_TRUE(db().renew_grading(g->key, 1, 2500));
    auto again = db().take_grading("two", 2501, 3000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->attempt, 2);
    EXPECT_FALSE(db().renew_grading(g->key, 1, 9000));
    EXPECT_FALSE(db().finish_grading(g->key, 1, false, "stale", {{"a.png", "stale"}}));
    EXPECT_EQ(db().latest_grading(1)->now, job_state::running);
    EXPECT_FALSE(db().grading_file(g->key, "a.png"));
    EXPECT_TRUE(db().finish_grading(g->key, 2, false, "fresh", {{"a.png", "fresh"}}));
    EXPECT_EQ(db().grading_file(g->key, "a.png"), "fresh");
}

TEST_P(store_contract, finishing_a_grading_forgets_the_files_of_the_earlier_ones) {
    const std::string picture("\x89PNG\0\r\n\xff", 8);  // bytes, NUL among them
    auto g1 = db().queue_grading(1, 1000, "first");
    db().take_grading("one", 1000, 2000);
    ASSERT_TRUE(db().finish_grading(g1->key, 1, false, "results", {{"ann/a.png", picture}, {"log", "text"}}));
    EXPECT_EQ(db().grading_file(g1->key, "ann/a.png"), picture);
    EXPECT_EQ(db().grading_file(g1->key, "log"), "text");
    EXPECT_FALSE(db().grading_file(g1->key, "bob/a.png"));
    auto other = db().queue_grading(2, 1000, "another exercise");
    db().take_grading("one", 1000, 2000);
    ASSERT_TRUE(db().finish_grading(other->key, 1, false, "results", {{"log", "kept"}}));
    auto g2 = db().queue_grading(1, 3000, "second");
    db().take_grading("one", 3000, 4000);
    // While the second runs, the first's files are still shown.
    EXPECT_EQ(db().grading_file(g1->key, "log"), "text");
    ASSERT_TRUE(db().finish_grading(g2->key, 1, false, "results", {{"log", "new"}}));
    EXPECT_FALSE(db().grading_file(g1->key, "ann/a.png"));
    EXPECT_FALSE(db().grading_file(g1->key, "log"));
    EXPECT_EQ(db().grading_file(g2->key, "log"), "new");
    EXPECT_EQ(db().grading_file(other->key, "log"), "kept") << "another exercise's files went too";
}

TEST_P(store_contract, released_jobs_are_taken_again_at_once) {
    queue("mine", "k1");
    queue("theirs", "k2");
    auto g = db().queue_grading(1, 1000, "plan");
    ASSERT_EQ(db().take_compile("stopping", 1000, 100000)->name, "mine");
    ASSERT_EQ(db().take_compile("staying", 1000, 100000)->name, "theirs");
    ASSERT_TRUE(db().take_grading("stopping", 1000, 100000));
    db().release_jobs("stopping");
    EXPECT_EQ(state("mine"), job_state::queued);
    EXPECT_EQ(state("theirs"), job_state::running);
    EXPECT_EQ(db().latest_grading(1)->now, job_state::queued);
    auto again = db().take_compile("next", 1001, 100000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->name, "mine");
    EXPECT_EQ(again->attempt, 2);
    EXPECT_EQ(db().take_grading("next", 1001, 100000)->attempt, 2);
    EXPECT_FALSE(db().take_compile("next", 1001, 100000)) << "a job another instance holds was released";
    EXPECT_FALSE(db().finish_compile("mine", 1, "late", {})) << "the released attempt finished";
}

TEST_P(store_contract, finished_compiles_are_forgotten_after_a_time_and_pages_kept_by_key) {
    db().queue_compile(job("old", "k1"), 1000);
    db().queue_compile(job("waiting", "k2"), 1000);
    db().queue_compile(job("new", "k3"), 5000);
    ASSERT_EQ(db().take_compile("one", 6000, 7000)->name, "old");
    ASSERT_TRUE(db().finish_compile("old", 1, "ok", {}));
    ASSERT_EQ(db().take_compile("one", 6000, 7000)->name, "waiting");
    ASSERT_EQ(db().take_compile("one", 6000, 7000)->name, "new");
    ASSERT_TRUE(db().finish_compile("new", 1, "ok", {}));
    db().remove_compiles_before(2000);
    EXPECT_FALSE(db().compile_by_name("old"));
    EXPECT_TRUE(db().compile_by_name("waiting")) << "a compile not done was forgotten";
    EXPECT_TRUE(db().compile_by_name("new"));

    const std::string wasm("\0asm\x01\0\0\0", 8);
    db().put_compiled("k1", "page", {{"page.wasm", wasm}, {"page.js", "js"}});
    db().put_compiled("k1", "other", {{"page.wasm", "other"}});  // the first one stays
    EXPECT_EQ(db().compiled("k1"), "page");
    EXPECT_EQ(db().page_file("k1", "page.wasm"), wasm);
    EXPECT_EQ(db().page_file("k1", "page.js"), "js");
    EXPECT_FALSE(db().page_file("k1", "page.html"));
    EXPECT_FALSE(db().compiled("k2"));
    db().put_compiled("k2", "does not compile", {});
    EXPECT_EQ(db().compiled("k2"), "does not compile");
}

TEST_P(store_contract, saves_sessions_and_the_class_table) {
    id teacher = db().add_person("Teacher", true, "t");
    EXPECT_EQ(db().teacher()->key, teacher);
    id ann = student("Ann"), bob = student("Bob");
    id e = exercise(), other = exercise();
    const std::string source = "// caf\xc3\xa9\nint main() {}\n";
    auto v1 = db().save(ann, e, "first", 1000);
    auto v2 = db().save(ann, e, source, 2000);
    db().save(ann, other, "elsewhere", 3000);
    EXPECT_EQ(db().version_by_key(v2.key)->source, source);
    EXPECT_EQ(db().latest(ann, e)->key, v2.key);
    auto list = db().versions(ann, e);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].key, v2.key);
    EXPECT_EQ(list[0].size, static_cast<std::int64_t>(source.size())) << "a size in bytes";
    EXPECT_EQ(list[0].source, "");
    EXPECT_EQ(list[1].key, v1.key);
    EXPECT_FALSE(db().latest(bob, e));

    db().add_session("s1", ann, 1000);
    db().add_session("s2", ann, 5000);
    db().add_session("s3", bob, 5000);
    EXPECT_EQ(db().session_person("s1", 1000)->name, "Ann");
    EXPECT_FALSE(db().session_person("s1", 1001)) << "an expired session";
    db().remove_sessions_before(5000);
    EXPECT_FALSE(db().session_person("s1", 0));
    EXPECT_TRUE(db().session_person("s2", 0));
    db().remove_sessions_of(ann);
    EXPECT_FALSE(db().session_person("s2", 0));
    EXPECT_TRUE(db().session_person("s3", 0));
    db().set_sign_in(bob, "new");
    EXPECT_EQ(db().person_by_sign_in("new")->key, bob);
    EXPECT_FALSE(db().person_by_sign_in("sign-in of Bob"));

    db().hand_in_version(ann, e, v1.key, 2500);
    db().hand_in_version(ann, e, v2.key, 2600);
    db().record_run(bob, e, {false, "error: expected ';'", 2700});
    db().record_run(bob, e, {true, "It ran.", 2800});
    auto table = db().class_table(e);
    ASSERT_EQ(table.size(), 2u) << "the teacher is not a student";
    EXPECT_EQ(table[0].student.name, "Ann");
    EXPECT_EQ(table[0].last_saved, 2000);
    EXPECT_EQ(table[0].handed_in->version, v2.key);
    EXPECT_EQ(table[0].handed_in->at, 2600);
    EXPECT_FALSE(table[0].last_run);
    EXPECT_EQ(table[1].student.name, "Bob");
    EXPECT_FALSE(table[1].last_saved);
    EXPECT_FALSE(table[1].handed_in);
    ASSERT_TRUE(table[1].last_run);
    EXPECT_EQ(table[1].last_run->words, "It ran.");
    EXPECT_EQ(table[1].last_run->at, 2800);

    classroom::exercise changed{e, "Squares", "Draw squares.", "start", "script", "solution"};
    EXPECT_TRUE(db().update_exercise(changed));
    EXPECT_EQ(db().exercise_by_key(e)->title, "Squares");
    EXPECT_FALSE(db().update_exercise({999, "", "", "", "", ""}));
    EXPECT_EQ(db().exercises().size(), 2u);
}

// Text a store cannot keep whole (PostgreSQL's has no NUL, and only UTF-8) is refused as
// a change it has no room for, never kept cut short or changed.
TEST_P(store_contract, text_is_kept_whole_or_refused) {
    id ann = student("Ann"), e = exercise();
    for (const std::string& source : {std::string("int main() {}\0// after", 23), std::string("// \xff\xfe\n")}) {
        try {
            auto v = db().save(ann, e, source, 1000);
            EXPECT_EQ(db().version_by_key(v.key)->source, source);
        } catch (const out_of_room&) {
            EXPECT_NE(db().latest(ann, e).value_or(version{}).source, source.substr(0, source.find('\0')));
        }
    }
}

// Past its bytes (or its count) an exercise's oldest versions go, with the earlier hand-ins
// of them; the newest and the one handed in stay; other exercises and people are untouched.
TEST_P(store_contract, saves_past_the_limits_drop_the_oldest_versions_but_never_the_one_handed_in) {
    id ann = student("Ann"), bob = student("Bob");
    id e = exercise(), other = exercise();
    save_limits small;
    small.kept = 1000;  // ten versions of 100 bytes
    millis at = 1000;
    auto save = [&](id who, id ex, int n, size_t size = 100) {
        std::string source = "// " + std::to_string(n) + "\n";
        return db().save(who, ex, source + std::string(size - source.size(), 'x'), at += 1000, small).key;
    };
    std::vector<id> v;
    for (int n = 0; n < 3; ++n) v.push_back(save(ann, e, n));
    db().hand_in_version(ann, e, v[1], at);
    id bobs = save(bob, e, 0), elsewhere = save(ann, other, 0);
    for (int n = 3; n < 15; ++n) v.push_back(save(ann, e, n));
    auto keys = [&](id who, id ex) {
        std::vector<id> all;
        for (auto& k : db().versions(who, ex)) all.push_back(k.key);
        return all;
    };
    // The nine newest and the one handed in: 1000 bytes.
    std::vector<id> expected(v.rbegin(), v.rbegin() + 9);
    expected.push_back(v[1]);
    EXPECT_EQ(keys(ann, e), expected);
    EXPECT_EQ(db().handed_in(ann, e)->version, v[1]);
    EXPECT_EQ(db().version_by_key(v[1])->source.substr(0, 5), "// 1\n");
    EXPECT_FALSE(db().version_by_key(v[0])) << "the oldest is gone";
    EXPECT_EQ(keys(bob, e), std::vector<id>{bobs});
    EXPECT_EQ(keys(ann, other), std::vector<id>{elsewhere});

    // A later hand-in is kept in its turn; the earlier one goes with its version, once old.
    db().hand_in_version(ann, e, v[10], at);
    for (int n = 15; n < 30; ++n) v.push_back(save(ann, e, n));
    EXPECT_EQ(db().handed_in(ann, e)->version, v[10]);
    EXPECT_TRUE(db().version_by_key(v[10]));
    EXPECT_FALSE(db().version_by_key(v[1]));
    EXPECT_EQ(db().class_table(e)[0].handed_in->version, v[10]);
    // One large save takes the room of many small ones.
    save(ann, e, 30, 700);
    EXPECT_EQ(keys(ann, e).size(), 4u) << "700, the 100 handed in and two of 100";

    small.kept_count = 3;
    save(ann, e, 31);
    EXPECT_EQ(keys(ann, e).size(), 3u);
    EXPECT_TRUE(db().version_by_key(v[10]));
}

// At most `saves` in any `per`, across a person's exercises and through any instance; a save
// refused changes nothing and says how long to wait.
// A file's bytes by their hash, as the server makes them.
file_ref file(const std::string& name, const std::string& bytes, blobs& fresh) {
    std::string hash = std::to_string(std::hash<std::string>{}(bytes));
    hash.resize(64, '0');
    fresh[hash] = bytes;
    return {name, hash, static_cast<std::int64_t>(bytes.size())};
}

TEST_P(store_contract, files_are_kept_once_by_hash_and_forgotten_with_the_last_version_or_exercise_naming_them) {
    id ann = student("Ann");
    blobs fresh;
    file_ref sprite = file("sprite.bmp", std::string(3000, 's'), fresh), apple = file("apple.png", "apple", fresh),
             start = file("start.hpp", "// start", fresh);
    classroom::exercise given{0, "Sprites", "", "int main() {}", "", ""};
    given.files = {apple};
    given.starting_files = {start};
    given.check = false;
    id e = db().add_exercise(given, fresh);
    auto read = db().exercise_by_key(e).value();
    EXPECT_EQ(read.files, given.files);
    EXPECT_EQ(read.starting_files, given.starting_files);
    EXPECT_FALSE(read.check);

    // Three versions name the sprite; only the first brings its bytes.
    save_limits two{1000, 1, 2 * 3000 + 100, 100};
    auto first = db().save_project(ann, e, "// 1", {sprite}, {{sprite.hash, fresh[sprite.hash]}}, 1000, two);
    EXPECT_EQ(first.size, 4 + 3000);
    for (int n = 2; n <= 3; ++n) db().save_project(ann, e, "// " + std::to_string(n), {sprite}, {}, 1000 + n, two);
    // Counted once, the sprite leaves room for all three under a budget of two sprites.
    EXPECT_EQ(db().versions(ann, e).size(), 3u);
    auto latest = db().latest(ann, e).value();
    EXPECT_EQ(latest.files, std::vector<file_ref>{sprite});
    EXPECT_EQ(latest.size, 4 + 3000);
    EXPECT_EQ(db().blob(sprite.hash), fresh[sprite.hash]);
    EXPECT_EQ(db().blob_size(sprite.hash), 3000);

    // A hash neither brought nor kept changes nothing.
    file_ref unknown{"x.bin", std::string(64, 'f'), 1};
    EXPECT_THROW(db().save_project(ann, e, "// 4", {unknown}, {}, 2000, two), unknown_file);
    EXPECT_EQ(db().latest(ann, e)->source, "// 3");

    // Versions without it thin those with it away: its bytes go with the last of them.
    std::string big(3000, 'b');
    for (int n = 5; n < 9; ++n) db().save_project(ann, e, big + std::to_string(n), {}, {}, 3000 + n, two);
    EXPECT_EQ(db().versions(ann, e).size(), 2u);
    EXPECT_FALSE(db().blob(sprite.hash)) << "no version names the sprite any more";
    // The exercise's files stay while it names them, and go when it no longer does.
    EXPECT_EQ(db().blob(apple.hash), "apple");
    read.files.clear();
    read.starting_files.clear();
    EXPECT_TRUE(db().update_exercise(read));
    EXPECT_FALSE(db().blob(apple.hash));
    EXPECT_FALSE(db().blob(start.hash));
    EXPECT_TRUE(db().exercise_by_key(e)->files.empty());
}

TEST_P(store_contract, saves_come_at_most_at_their_rate) {
    id ann = student("Ann"), bob = student("Bob");
    id e = exercise(), other = exercise();
    save_limits three;
    three.saves = 3;
    three.per = 3000;
    for (int n = 0; n < 3; ++n) db().save(ann, e, "// " + std::to_string(n), 10'000, three);
    struct case_ {
        id who, ex;
        millis at;
        millis wait;  // 0: taken
    };
    for (auto [who, ex, at, wait] : {case_{ann, e, 10'000, 1000}, case_{ann, other, 10'999, 1},
                                     case_{bob, e, 10'000, 0}, case_{ann, other, 11'000, 0},
                                     case_{ann, e, 11'000, 1000}, case_{ann, e, 12'000, 0}}) {
        SCOPED_TRACE("at " + std::to_string(at));
        try {
            db().save(who, ex, "at " + std::to_string(at), at, three);
            EXPECT_EQ(wait, 0) << "taken";
        } catch (const too_many_saves& t) {
            EXPECT_EQ(t.wait, wait);
        }
    }
    EXPECT_EQ(db().versions(ann, e).size(), 4u);
    EXPECT_EQ(db().latest(ann, e)->source, "at 12000");
    EXPECT_EQ(db().latest(ann, other)->source, "at 11000");
    // After a quiet span, as many at once again.
    for (int n = 0; n < 3; ++n) db().save(ann, e, "later", 20'000, three);
    EXPECT_THROW(db().save(ann, e, "too many", 20'000, three), too_many_saves);

    // Saves at one moment through two instances: three taken, whatever the race.
    auto second = open();
    std::atomic<int> taken{0};
    std::vector<std::thread> savers;
    for (int i = 0; i < 8; ++i)
        savers.emplace_back([&, i] {
            try {
                (i % 2 ? *second : db()).save(bob, other, "racing", 30'000, three);
                ++taken;
            } catch (const too_many_saves&) {
            }
        });
    for (auto& t : savers) t.join();
    EXPECT_EQ(taken, 3);
}

millis wall_clock() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What compiles came to goes when unused past an age, then the least recently used past the
// budget, files and all; a use marks it (put: at the database's time).
TEST_P(store_contract, compiled_pages_are_evicted_by_age_then_least_recently_used_past_the_budget) {
    const millis minute = 60'000, now = wall_clock();
    const std::string kib(1024, 'w');
    auto put = [&](const std::string& key) { db().put_compiled(key, "ok", {{"page.wasm", kib}, {"page.js", "js"}}); };
    const std::int64_t page = 2 + 1024 + 2;
    for (auto* key : {"k1", "k2", "k3"}) put(key);
    db().put_compiled("verdict", "does not compile", {});
    EXPECT_EQ(db().use_compiled("k1", now + 2 * minute), "ok");
    EXPECT_EQ(db().use_compiled("k3", now + 3 * minute), "ok");
    EXPECT_EQ(db().use_compiled("verdict", now + 4 * minute), "does not compile");
    EXPECT_FALSE(db().use_compiled("none", now));
    // Most recent first: the verdict, k3, k1, then k2: k2 goes.
    EXPECT_EQ(db().evict_compiled(0, 2 * page + 16), 1);
    EXPECT_FALSE(db().compiled("k2"));
    EXPECT_FALSE(db().page_file("k2", "page.wasm"));
    for (auto* key : {"k1", "k3"}) EXPECT_EQ(db().page_file(key, "page.wasm"), kib) << key;
    EXPECT_TRUE(db().compiled("verdict"));
    EXPECT_EQ(db().evict_compiled(0, 2 * page + 16), 0) << "within the budget";

    // Unused since a time: gone, whatever the budget; k2 is put anew.
    put("k2");
    EXPECT_EQ(db().evict_compiled(now + 2 * minute + minute / 2, 1LL << 40), 2);
    EXPECT_FALSE(db().compiled("k1"));
    EXPECT_FALSE(db().compiled("k2"));
    EXPECT_EQ(db().page_file("k3", "page.js"), "js");

    // A budget smaller than any page keeps the one used last.
    put("k4");
    db().use_compiled("k4", now + 5 * minute);
    EXPECT_EQ(db().evict_compiled(0, 10), 2);
    EXPECT_EQ(db().compiled("k4"), "ok");
    EXPECT_FALSE(db().compiled("k3"));
    EXPECT_FALSE(db().compiled("verdict"));
}

// A store an earlier server made (versions and compiled results without their sizes and
// uses) is upgraded when opened: sizes counted, pages used from then on, bounds applied.
TEST_P(store_contract, an_earlier_servers_tables_are_upgraded) {
    db_.reset();
    const bool postgresql = GetParam() == "postgresql";
    const std::string earlier =
        std::string("create table versions (key bigint ") +
        (postgresql ? "generated by default as identity " : "") +
        "primary key, owner bigint not null, exercise bigint not null,"
        "  saved bigint not null, source text not null);"
        "insert into versions values (1, 1, 1, 1000, 'h\xc3\xa9llo'), (2, 1, 1, 2000, 'world!');"
        "create table compiled (key text primary key, result text not null);"
        "create table compiled_files (key text not null, path text not null, content bytea not null,"
        "  primary key (key, path));"
        "insert into compiled values ('k', 'ok'); insert into compiled_files values ('k', 'page.wasm', 'abc');";
    if (postgresql) {
        postgres_exec("set client_min_messages = warning; drop schema public cascade; create schema public");
        postgres_exec((earlier + "alter table versions alter column key restart with 3;").c_str());
    } else {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((folder_ + "/classroom.sqlite").c_str(), &raw), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(raw, earlier.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        sqlite3_close(raw);
    }
    db_ = open();
    auto list = db().versions(1, 1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].size, 6);
    EXPECT_EQ(list[1].size, 6) << "bytes, not characters";
    EXPECT_EQ(db().page_file("k", "page.wasm"), "abc");
    EXPECT_EQ(db().evict_compiled(wall_clock() - 60'000, 1LL << 40), 0) << "used from the upgrade on";
    EXPECT_EQ(db().evict_compiled(wall_clock() + 60'000, 1LL << 40), 1);
    EXPECT_FALSE(db().compiled("k"));
    save_limits small;
    small.kept = 12;
    db().save(1, 1, "newest", 3000, small);
    EXPECT_EQ(db().versions(1, 1).size(), 2u) << "the newest and one of 6 bytes";
    EXPECT_FALSE(db().version_by_key(1));
}

TEST_P(store_contract, a_store_of_a_later_server_is_refused_and_left_as_it_is) {
    id ann = student("Ann");
    db_.reset();
    // As a later server would leave it: a version of its tables past this one's, and a table of its own.
    const char* later = GetParam() == "postgresql"
                            ? "update schema_version set version = 99; create table later_things (n integer)"
                            : "pragma user_version = 99; create table later_things (n integer)";
    if (GetParam() == "postgresql") {
        postgres_exec(later);
    } else {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((folder_ + "/classroom.sqlite").c_str(), &raw), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(raw, later, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
        sqlite3_close(raw);
    }
    try {
        open();
        FAIL() << "a store of a later server was opened";
    } catch (const newer_store& e) {
        EXPECT_NE(std::string(e.what()).find("tables are of version 99, this one knows up to 1"), std::string::npos)
            << e.what();
    }
    // Put back to this server's version, it opens with everything there.
    const char* back = GetParam() == "postgresql" ? "update schema_version set version = 1" : "pragma user_version = 1";
    if (GetParam() == "postgresql") {
        postgres_exec(back);
    } else {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((folder_ + "/classroom.sqlite").c_str(), &raw), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(raw, back, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    db_ = open();
    EXPECT_EQ(db().person_by_key(ann)->name, "Ann");
}

INSTANTIATE_TEST_SUITE_P(stores, store_contract, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

// Instances on one machine sharing one SQLite file: processes that open a new file at the
// same moment (making its tables, switching it to its log) and write at once all succeed.
TEST(sqlite_store, processes_opening_one_file_together_all_succeed) {
    for (int round = 0; round < 20; ++round) {
        char name[] = "/tmp/classroom-store-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < 6; ++i) {
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(go[1]);
                char c;
                (void)!read(go[0], &c, 1);  // all start when the pipe closes
                try {
                    auto db = open_sqlite_store(name);
                    db->add_exercise({0, "Circles", "", "", "", ""});
                    _exit(db->exercises().empty() ? 1 : 0);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "process %d: %s\n", i, e.what());
                    _exit(1);
                }
            }
            children.push_back(child);
        }
        close(go[0]);
        close(go[1]);
        int failed = 0;
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        }
        EXPECT_EQ(failed, 0) << "in round " << round;
        EXPECT_EQ(open_sqlite_store(name)->exercises().size(), children.size());
        std::filesystem::remove_all(name);
    }
}

// Instances starting together on a new shared file may both find no teacher and add one:
// the file keeps one.
TEST(sqlite_store, a_second_teacher_is_refused) {
    char name[] = "/tmp/classroom-store-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    {
        auto one = open_sqlite_store(name), two = open_sqlite_store(name);
        one->add_person("Teacher", true, "t1");
        EXPECT_THROW(two->add_person("Teacher", true, "t2"), std::runtime_error);
        EXPECT_EQ(two->teacher()->name, "Teacher");
        two->add_person("Ann", false, "a");
        EXPECT_EQ(one->students().size(), 1u);
    }
    std::filesystem::remove_all(name);
}

// Every sync to the disk this process asks for, counted: SQLite's calls reach these
// first, through the dynamic linker, and they do what the kernel's would.
std::atomic<int> syncs{0};

}  // namespace
}  // namespace classroom

extern "C" int fsync(int fd) {
    ++classroom::syncs;
    return static_cast<int>(syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
    ++classroom::syncs;
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace classroom {
namespace {

// A save is on the disk before it is acknowledged: a kill test alone would not see a
// store that leaves its writes to the kernel, which keeps them through a killed process
// but not through a power cut.
TEST(sqlite_store, each_change_is_synced_before_it_returns) {
    char name[] = "/tmp/classroom-store-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    {
        auto db = open_sqlite_store(name);
        id ann = db->add_person("Ann", false, "a");
        id e = db->add_exercise({0, "Circles", "", "", "", ""});
        for (int i = 0; i < 3; ++i) {
            int before = syncs;
            db->save(ann, e, "int main() {} // " + std::to_string(i), 1000 + i);
            EXPECT_GT(syncs - before, 0) << "save " << i << " returned before a sync";
        }
    }
    std::filesystem::remove_all(name);
}

// What only PostgreSQL's store does: a database shared by instances, which may restart.
class postgresql_store : public testing::Test {
protected:
    void SetUp() override {
        if (!postgres_address()) GTEST_SKIP() << "no PostgreSQL given (CLASSROOM_POSTGRES; postgres.py starts one)";
        postgres_exec("set client_min_messages = warning; drop schema if exists public cascade; create schema public");
    }
    // Stops or starts the server postgres.py made (its folder and programs in CLASSROOM_POSTGRES_FOLDER
    // and CLASSROOM_POSTGRES_BIN).
    static void server(const std::string& what) {
        const char* folder = std::getenv("CLASSROOM_POSTGRES_FOLDER");
        const char* bin = std::getenv("CLASSROOM_POSTGRES_BIN");
        ASSERT_TRUE(folder && bin) << "CLASSROOM_POSTGRES_FOLDER or CLASSROOM_POSTGRES_BIN is not set";
        std::string command = "runuser -u postgres -- " + std::string(bin) + "/pg_ctl -D " + std::string(folder) +
                              "/data -l " + std::string(folder) + "/log -w -s -m fast " + what;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
};

// Instances starting together on an empty database may both find no teacher and add
// one: the database keeps one.
TEST_F(postgresql_store, a_second_teacher_is_refused) {
    auto db = open_postgresql_store(postgres_address());
    db->add_person("Teacher", true, "t1");
    EXPECT_THROW(db->add_person("Teacher", true, "t2"), std::runtime_error);
    EXPECT_EQ(db->teacher()->name, "Teacher");
    db->add_person("Ann", false, "a");
    EXPECT_EQ(db->students().size(), 1u);
}

TEST_F(postgresql_store, instances_opening_together_make_the_tables_once) {
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            try {
                open_postgresql_store(postgres_address());
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failed;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed, 0);
}

TEST_F(postgresql_store, calls_fail_while_the_database_is_down_and_work_again_after_it_restarts) {
    auto db = open_postgresql_store(postgres_address());
    id ann = db->add_person("Ann", false, "a");
    id e = db->add_exercise({0, "Circles", "", "", "", ""});
    auto before = db->save(ann, e, "before", 1000);
    // Its connections were made before the restart: the next calls make new ones.
    server("restart");
    auto after = db->save(ann, e, "after", 2000);
    EXPECT_EQ(db->version_by_key(before.key)->source, "before");
    server("stop");
    for (int i = 0; i < 2; ++i) {
        try {
            db->save(ann, e, "while down", 3000);
            ADD_FAILURE() << "a save while the database is down";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("the database is unreachable"), std::string::npos)
                << error.what();
        }
        EXPECT_THROW(db->latest(ann, e), std::runtime_error);
    }
    server("start");
    EXPECT_EQ(db->latest(ann, e)->key, after.key);
    EXPECT_EQ(db->versions(ann, e).size(), 2u);
}

}  // namespace
}  // namespace classroom
