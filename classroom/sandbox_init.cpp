// genv-sandbox-init: the first program inside a sandbox. It sets the job's
// limits there, after bubblewrap has made the sandbox's own user namespace, so
// that the process limit counts the job's processes only (set outside, it would
// count every process of the user running the server), then runs the command and
// writes how it ended ("exit N" or "signal N") to the status pipe, which the
// command itself never holds. Started as root (a sandbox that root made), it
// becomes the owner of the working folder (the job's) first: never root.
//
//   genv-sandbox-init STATUS_FD CPU_SECONDS MEMORY_BYTES FILE_BYTES PROCESSES COMMAND ARGS...
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool limit(int resource, rlim_t soft, rlim_t hard) {
    rlimit r{soft, hard};
    return setrlimit(resource, &r) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "genv-sandbox-init: STATUS_FD CPU MEMORY FILE PROCESSES COMMAND ARGS...\n");
        return 125;
    }
    int status_fd = std::atoi(argv[1]);
    rlim_t cpu = std::strtoull(argv[2], nullptr, 10), memory = std::strtoull(argv[3], nullptr, 10);
    rlim_t file = std::strtoull(argv[4], nullptr, 10), processes = std::strtoull(argv[5], nullptr, 10);
    if (memory == 0) memory = RLIM_INFINITY;  // no limit
    // CPU: SIGXCPU at the limit, SIGKILL a second later for a program that catches it.
    if (!limit(RLIMIT_CPU, cpu, cpu + 1) || !limit(RLIMIT_AS, memory, memory) || !limit(RLIMIT_FSIZE, file, file) ||
        !limit(RLIMIT_NPROC, processes, processes) || !limit(RLIMIT_CORE, 0, 0)) {
        std::fprintf(stderr, "genv-sandbox-init: cannot set the limits: %s\n", std::strerror(errno));
        return 125;
    }
    if (getuid() == 0 || geteuid() == 0) {
        struct stat job;
        if (stat(".", &job) != 0 || job.st_uid == 0 || setgroups(0, nullptr) != 0 || setgid(job.st_uid) != 0 ||
            setuid(job.st_uid) != 0 || geteuid() == 0) {
            std::fprintf(stderr, "genv-sandbox-init: cannot leave root\n");
            return 125;
        }
    }
    // Nothing but the output and the status pipe passes on.
    if (status_fd > 3) close_range(3, status_fd - 1, 0);
    close_range(status_fd + 1, ~0u, 0);
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "genv-sandbox-init: cannot start the command: %s\n", std::strerror(errno));
        return 125;
    }
    if (child == 0) {
        close(status_fd);
        execvp(argv[6], argv + 6);
        std::fprintf(stderr, "cannot run %s: %s\n", argv[6], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    char line[32];
    int n = WIFSIGNALED(status) ? std::snprintf(line, sizeof line, "signal %d\n", WTERMSIG(status))
                                : std::snprintf(line, sizeof line, "exit %d\n", WEXITSTATUS(status));
    if (write(status_fd, line, n) != n) return 125;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}
