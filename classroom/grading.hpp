// Grading an exercise: every handed-in version compiled natively and run under
// the exercise's script beside its reference solution, by tools/grade.py
// through the sandboxed runner, in the background. A grading's files stay in
// the data folder, so its results outlive the server.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>

#include "store.hpp"

namespace classroom {

struct grading_setup {
    std::string python = "python3";  // found on the PATH
    std::string grade;               // tools/grade.py
    std::string runner;              // genv-run
    std::string build;               // the desktop build whose genv/libgenv.a the sources link with
    std::string data;                // gradings go to grading/<exercise>/<when it started>/ in it
    int jobs = 1;                    // programs graded at once
    int seconds = 10;                // each program's CPU and wall time under the script
};

class grader {
public:
    grader(grading_setup setup, store& db);
    ~grader();  // stops the gradings under way
    grader(const grader&) = delete;
    grader& operator=(const grader&) = delete;

    // Starts grading an exercise's hand-ins, unless a grading of it is under way.
    void start(const exercise& e);
    // The exercise's latest grading as the API gives it: {"state": "none" | "running" | "done" | "failed", ...}.
    nlohmann::json status(id exercise);
    // The latest finished grading's table as CSV, with the students' names.
    std::optional<std::string> csv(id exercise);
    // The host path of a file the latest finished grading shows (a picture, a difference picture):
    // only a path its results name, a plain file reached through no link.
    std::optional<std::string> file(id exercise, const std::string& path);

private:
    std::string folder(id exercise) const;
    std::optional<std::string> latest(id exercise) const;
    void grade(id exercise, std::string where);

    grading_setup setup_;
    store& db_;
    std::mutex m_;
    std::map<id, millis> running_;  // exercise to when its grading started
    std::map<id, pid_t> children_;  // exercise to its grade.py, while it runs
    std::condition_variable idle_;  // told when a grading ends
    bool stopping_ = false;
};

}  // namespace classroom
