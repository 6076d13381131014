// Grading an exercise: every handed-in version compiled natively and run under
// the exercise's script beside its reference solution, by tools/grade.py
// through the sandboxed runner, in the background. A grading's results and the
// files they show are kept in the store, so they outlive the server.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "store.hpp"

namespace classroom {

struct grading_setup {
    std::string python = "python3";  // found on the PATH
    std::string grade;               // tools/grade.py
    std::string runner;              // genv-run
    std::string build;               // the desktop build whose genv/libgenv.a the sources link with
    std::string data;                // gradings are worked on in grading/<exercise>/<when it started>/ in it
    int jobs = 1;                    // programs graded at once
    int seconds = 10;                // each program's CPU and wall time under the script
    // The sources' compiler: clang++, the compiler em++ runs for a Run, so that a grading's
    // compile errors are in the words the student saw (g++ where there is no clang++).
    std::string compiler = "/usr/bin/clang++";
};

// Why students may not Check their work on an exercise, in their words, or "" when they may: it
// needs a script and a reference solution, and the teacher may turn Check off.
std::string why_no_check(const exercise& e);

// Gradings are the store's jobs: any instance sharing the store may take one queued
// through another, a few of different exercises at once each, and one whose instance
// stopped or died is taken again; its results and the files they show are kept in the store.
class grader {
public:
    grader(grading_setup setup, store& db, std::string instance);
    ~grader();  // stops the grading under way and gives it back, to be taken again
    grader(const grader&) = delete;
    grader& operator=(const grader&) = delete;

    // Starts grading an exercise's hand-ins, unless a grading of it is under way.
    void start(const exercise& e);
    // The exercise's latest grading as the API gives it: {"state": "none" | "running" | "done" | "failed", ...}.
    nlohmann::json status(id exercise);
    // The latest finished grading's table as CSV (UTF-8 with a byte-order mark, cells parted by
    // separator), with the students' names and keys, and when the grading started.
    struct table_csv {
        millis started;
        std::string text;
    };
    std::optional<table_csv> csv(id exercise, char separator = ',');
    // A file the latest finished grading shows (a picture, a difference picture): only a
    // path its results name.
    std::optional<std::string> file(id exercise, const std::string& path);

    // A Try refused: the teacher's previous Try is still running, or as many as may run at once are.
    struct try_busy {
        std::string why;
    };
    // Runs a reference solution under a script, before any hand-in, exactly as a grading runs an
    // exercise's reference, and waits for it: {"state": "done", "reference": its row, "shots"},
    // the pictures in it as data: addresses, or {"state": "failed", "error"}.
    // `files` are the form's files, beside the program as a grading puts the exercise's: their bytes
    // in `fresh` (new ones the form brought) or in the store.
    nlohmann::json try_reference(id teacher, const std::string& solution, const std::string& script,
                                 const std::vector<file_ref>& files = {}, const blobs& fresh = {});

    // A Check refused: the student's previous Check is still running, or as many as may wait are.
    struct check_busy {
        int status;  // 409 for the student's own, 503 for the server's
        std::string why;
    };
    // Checks one version of a student's project against the exercise's reference, exactly as a
    // grading would grade it, and waits for it. The reference's pictures are made once for each
    // change of the exercise and kept. What the student is shown: {"state": "done", "words",
    // "compiled", "messages" (when it did not compile), "shots": [{"name", "words", "mine",
    // "reference", "difference"}]}, the pictures as data: addresses; never the reference's
    // source, its output, or the script's text.
    nlohmann::json check(id student, const exercise& e, const version& v);

private:
    // How a run of grade.py ended: cut short (by the stop, or by going_on), or why it failed ("" when
    // out/results.json is there).
    struct grade_run {
        bool cut = false;
        std::string why;
    };
    // A program of a work folder: programs/<name>/, a project of main.cpp and the files beside it.
    struct project_folder {
        std::string name, source;
        std::vector<file_ref> files;
    };
    // Writes a work folder as grading, Try and Check all give it to grade.py: programs/<name>/ for
    // each program, files/ (the exercise's files, copied beside every program), the script. Each
    // file's bytes come from `fresh`, else from the store. Throws out_of_room or a filesystem_error.
    void write_work(const std::string& where, const std::vector<project_folder>& programs,
                    const std::vector<file_ref>& exercise_files, const std::string& script,
                    const blobs& fresh = {});
    // Runs grade.py on a work folder (as write_work wrote it; out/ and grade.log made) with the
    // options given (the reference), a process group of its own, stopped with the server;
    // going_on() is asked while it runs, and false stops it.
    grade_run run_grade(const std::string& where, const std::vector<std::string>& options,
                        const std::function<bool()>& going_on);
    // The reference's pictures for a Check of the exercise, written into folder: made by a run of
    // the reference once for each change of the exercise and kept in the store. "" when they are
    // there, else why not (in words that tell nothing of the reference's source).
    std::string reference_pictures(const exercise& e, const std::string& folder);
    void keep_earlier_gradings();
    void work();
    void grade(const grading_job& g);
    void finish(const grading_job& g, bool failed, const std::string& result, const std::vector<stored_file>& files);

    grading_setup setup_;
    store& db_;
    std::string instance_;
    std::mutex m_;
    std::condition_variable wake_;  // a local start, or the stop
    int started_ = 0;               // local starts not yet seen by a worker
    bool stopping_ = false;
    std::set<pid_t> children_;      // each grade.py's process group, while it runs
    std::set<id> trying_;           // teachers whose Try runs
    std::set<id> checking_;         // students whose Check waits or runs
    int checks_running_ = 0;
    std::condition_variable check_turn_;  // a Check's end, or the stop
    std::string library_;           // the hash of genv's library the sources link with
    std::set<std::string> making_;  // the references of Checks being made here: a class's Checks wait for the first
    std::vector<std::thread> workers_;
};

}  // namespace classroom
