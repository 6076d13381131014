// The one place a student's compile or program is shut in: a bubblewrap sandbox
// with no network, the system read-only, only the job's folder writable, a
// filter of system calls, and named limits on CPU, memory, disk, file size,
// processes, wall time and kept output.
#pragma once

#include <string>
#include <vector>

namespace classroom {

// Named limits of one sandboxed job; every number here is the one place it is set.
struct limits {
    int cpu_seconds;          // RLIMIT_CPU of each process
    long long memory_bytes;   // the job's processes together (its cgroup's memory, no swap)
    long long address_space;  // RLIMIT_AS of each process, a second line (0: none)
    long long file_bytes;     // RLIMIT_FSIZE
    long long disk_bytes;     // all the job's folder holds at the end (a file system of its own)
    int processes;            // the job's processes and threads together (its cgroup), and RLIMIT_NPROC
    int wall_seconds;         // killed (the whole process group / pid namespace) after this
    long long kept_output;    // bytes of output kept (the full size is still counted)
};
extern const limits page_limits;     // em++ making a student's Run into a page
extern const limits compile_limits;  // g++ compiling a hand-in to grade
extern const limits run_limits;      // a graded program under a script

// How a job ended, in a teacher's plain words by words().
struct outcome {
    enum class end { exited, signalled, out_of_time, output_cut, not_started } how = end::not_started;
    int code = 0;               // exit status, or the signal
    std::string output;         // stdout and stderr as they interleaved, the first kept_output bytes
    long long output_size = 0;  // the whole output's size
    double seconds = 0;         // wall time
    // What held the job as a whole, read back from its cgroup (0: no cgroup, per-process limits only).
    long long memory_limit = 0;
    long long process_limit = 0;
    long long memory_peak = 0;   // the most memory the job held at once
    bool out_of_memory = false;  // the kernel ended a process of the job for the job's memory
    std::string words() const;  // "exit status 0", "crashed: bad memory access", "ran out of time", ...
};

// Runs command (argv[0] a path inside the sandbox) in a bubblewrap sandbox: no network, the system read-only,
// `job` (a host folder) the only writable folder, mounted at the same path and the working folder (on a file
// system of the job's own, disk_bytes large, the caller's files copied in before and the job's copied back after),
// a private /tmp, nothing of the server's data or other jobs visible; read_only lists extra host folders
// bound read-only at the same path (the prebuilt web library, the reference program's folder).
// env: the program's whole environment (nothing inherited).
// Where a limit of the job as a whole cannot be had here (not root; no cgroup
// with memory and processes to make the job's under; no file system of its
// own), what holds instead, in one line; empty when all hold. The server says it
// once, at its first job.
std::string sandbox_fallback();

outcome run_sandboxed(const std::string& job, const std::vector<std::string>& command, const limits& l,
                      const std::vector<std::string>& env = {}, const std::vector<std::string>& read_only = {});

}  // namespace classroom
