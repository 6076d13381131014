// The one place the sandbox is configured: what a job sees, what it may write,
// and its limits. A job runs as bubblewrap's command, in namespaces of its own
// (users, processes, network, IPC, host name), on a root that holds the
// system's programs and libraries read-only and nothing else of the host but
// the folders the caller names.
#include "sandbox.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace classroom {

namespace {

// A sanitizer build's programs reserve terabytes of address space for their
// shadow memory: there the programs it grades go without a memory limit (0).
#ifdef GENV_SANITIZED_BUILD
constexpr long long address_space(long long) { return 0; }
#else
constexpr long long address_space(long long bytes) { return bytes; }
#endif

}  // namespace

// A Run's compile takes 2 to 3 s of CPU (its compile of main.cpp 1.5 s) and 2 to 9 s of wall
// time, up to 18 s seen on two cores shared with parallel builds; a student queued behind another's
// compile waits one page_limits at most (docs/classroom.md, the sandbox).
//                            cpu s  memory                     file         processes  wall s  kept output
const limits page_limits{     10,    address_space(2LL << 30),  64LL << 20,  64,        20,     64 << 10};
const limits compile_limits{  20,    address_space(2LL << 30),  64LL << 20,  64,        30,     64 << 10};
const limits run_limits{      10,    address_space(1LL << 30),  64LL << 20,  64,        30,     64 << 10};

namespace {

// A job started by root runs as a user of its own, this number plus the pid of
// its bubblewrap: root's processes are never counted against a limit, and
// nothing of a student's should run as root anyway. Bubblewrap itself runs as
// root then, so that it reaches folders root alone may open.
constexpr uid_t first_job_user = 1u << 30;
// The private /tmp lives in memory: its size is held to this.
constexpr long long private_tmp_bytes = 256LL << 20;
// The system's programs and libraries, read-only (a symbolic link is made as a link).
const char* const system_paths[] = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// Of /etc, only what the dynamic linker and Debian's alternatives (c++, cc) need:
// no accounts, no host names, no configuration of the server's.
const char* const system_etc[] = {"/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/alternatives"};
// Where the first program inside, which sets the limits, is bound.
const char* const init_inside = "/.sandbox-init";

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string size_words(long long bytes) {
    if (bytes % (1LL << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes % (1LL << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

outcome not_started(const std::string& why) {
    outcome o;
    o.output = why;
    o.output_size = static_cast<long long>(why.size());
    return o;
}

}  // namespace

std::string outcome::words() const {
    std::string w;
    switch (how) {
    case end::exited:
        w = "exit status " + std::to_string(code);
        break;
    case end::signalled:
        if (code == SIGSEGV || code == SIGBUS)
            w = "crashed: bad memory access";
        else if (code == SIGFPE)
            w = "crashed: division by zero";
        else if (code == SIGABRT)
            // A failed allocation under the memory limit ends this way too.
            w = output.find("std::bad_alloc") != std::string::npos ? "ran out of memory"
                                                                   : "crashed: abort or uncaught exception";
        else if (code == SIGXCPU)
            w = "ran out of CPU time";
        else if (code == SIGXFSZ)
            w = "wrote a file past the size limit";
        else if (code == SIGKILL)
            w = "killed";
        else
            w = "crashed: signal " + std::to_string(code) + " (" + strsignal(code) + ")";
        break;
    case end::out_of_time:
        w = "ran out of time";
        break;
    case end::output_cut:
        w = "stopped: too much output";
        break;
    case end::not_started:
        return "could not start: " + output;
    }
    if (output_size > static_cast<long long>(output.size()))
        w += ", output cut at " + size_words(static_cast<long long>(output.size())) + " of " +
             std::to_string(output_size) + " bytes";
    return w;
}

outcome run_sandboxed(const std::string& job, const std::vector<std::string>& command, const limits& l,
                      const std::vector<std::string>& env, const std::vector<std::string>& read_only) {
    auto start = std::chrono::steady_clock::now();
    if (command.empty()) return not_started("no command");
    char* real = realpath(job.c_str(), nullptr);
    if (!real) return not_started("no job folder " + job + ": " + std::strerror(errno));
    std::string folder = real;
    free(real);
    for (const auto& p : read_only)
        if (p.empty() || p[0] != '/') return not_started("a read-only folder must be given by its whole path: " + p);
    bool root = geteuid() == 0;

    int out[2], status[2];
    if (pipe2(out, O_CLOEXEC) != 0) return not_started(std::string("no pipe: ") + std::strerror(errno));
    if (pipe2(status, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(out[0]);
        close(out[1]);
        return not_started(std::string("no pipe: ") + std::strerror(errno));
    }
    // The status pipe's writing end is the one descriptor the sandbox inherits
    // (besides standard output and error): it is moved to 3 in the child.
    const int status_inside = 3;

    // Started by root, bubblewrap keeps only what the first program inside needs
    // to become the job's user; started by anyone else, it makes a user namespace.
    std::vector<std::string> a = {GENV_BWRAP, "--die-with-parent", "--new-session", "--cap-drop", "ALL"};
    if (root)
        a.insert(a.end(), {"--unshare-ipc", "--unshare-pid", "--unshare-net", "--unshare-uts", "--unshare-cgroup-try",
                           "--cap-add", "CAP_SETUID", "--cap-add", "CAP_SETGID"});
    else
        a.insert(a.end(), {"--unshare-all", "--unshare-user", "--disable-userns"});
    auto add = [&a](std::initializer_list<std::string> words) { a.insert(a.end(), words); };
    for (const char* p : system_paths) {
        struct stat s;
        if (lstat(p, &s) != 0) continue;
        if (S_ISLNK(s.st_mode)) {
            char target[4096];
            ssize_t n = readlink(p, target, sizeof target - 1);
            if (n > 0) add({"--symlink", std::string(target, static_cast<size_t>(n)), p});
        } else if (S_ISDIR(s.st_mode)) {
            add({"--ro-bind", p, p});
        }
    }
    // The folders that hold a mounted one are made open to all: bubblewrap
    // started by root would make them root's alone, and the job could not reach
    // its own folder or a read-only one by its path.
    auto open_parents = [&add](const std::string& path) {
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
            add({"--perms", "0755", "--dir", path.substr(0, slash)});
    };
    for (const char* p : system_etc) {
        open_parents(p);
        add({"--ro-bind-try", p, p});
    }
    add({"--proc", "/proc", "--dev", "/dev", "--size", std::to_string(private_tmp_bytes), "--perms", "1777", "--tmpfs",
         "/tmp"});
    // Folders within folders: the outer one is mounted first, so that a folder
    // keeps its own kind whatever holds it.
    std::vector<std::pair<std::string, bool>> binds{{folder, true}};
    for (const auto& p : read_only) binds.emplace_back(p, false);
    std::stable_sort(binds.begin(), binds.end(),
                     [](const auto& x, const auto& y) { return x.first.size() < y.first.size(); });
    for (const auto& [path, writable] : binds) {
        open_parents(path);
        add({writable ? "--bind" : "--ro-bind", path, path});
    }
    add({"--ro-bind", GENV_SANDBOX_INIT, init_inside, "--remount-ro", "/dev", "--remount-ro", "/", "--chdir", folder,
         "--", init_inside, std::to_string(status_inside), std::to_string(l.cpu_seconds),
         std::to_string(l.memory_bytes), std::to_string(l.file_bytes), std::to_string(l.processes)});
    a.insert(a.end(), command.begin(), command.end());

    // Everything the child needs is made before fork: the server that calls this has threads.
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> e = env;
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {out[0], out[1], status[0], status[1]}) close(fd);
        return not_started(std::string("cannot fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        setsid();  // a group of its own, so that a kill reaches all of it
        // Out of the way first, so that no dup2 below closes a pipe end that sits on a low number.
        int output = fcntl(out[1], F_DUPFD, 10), done = fcntl(status[1], F_DUPFD, 10);
        int null = open("/dev/null", O_RDONLY);
        if (output < 0 || done < 0 || null < 0 || dup2(null, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0 ||
            dup2(done, status_inside) < 0)
            _exit(126);
        uid_t user = first_job_user + static_cast<uid_t>(getpid());
        if (root && chown(folder.c_str(), user, user) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(126);
    }
    close(out[1]);
    close(status[1]);

    outcome o;
    o.how = outcome::end::exited;
    auto deadline = start + std::chrono::seconds(l.wall_seconds);
    char buffer[65536];
    bool stopped = false;
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            o.how = outcome::end::out_of_time;
            stopped = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // every process of the job has ended
        long long keep = std::max(0LL, std::min<long long>(n, l.kept_output - o.output_size));
        o.output.append(buffer, static_cast<size_t>(keep));
        o.output_size += n;
        // Output is written somewhere as a file is, and held to the same size.
        if (o.output_size > l.file_bytes) {
            o.how = outcome::end::output_cut;
            stopped = true;
            break;
        }
    }
    if (stopped) {
        kill(-pid, SIGKILL);  // bubblewrap's death takes the sandbox's every process with it
        kill(pid, SIGKILL);
    }
    close(out[0]);
    // The output can end before the job does (a program that closes it and goes
    // on): the wall time holds here too.
    int st = 0;
    for (;;) {
        pid_t w = waitpid(pid, &st, stopped ? 0 : WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) break;
        if (w == 0 && std::chrono::steady_clock::now() >= deadline) {
            o.how = outcome::end::out_of_time;
            stopped = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        } else if (w == 0) {
            usleep(2000);
        }
    }
    o.seconds = since(start);

    char line[64] = {};
    ssize_t n = stopped ? 0 : read(status[0], line, sizeof line - 1);
    close(status[0]);
    if (stopped) return o;
    int value = 0;
    if (n > 0 && std::sscanf(line, "exit %d", &value) == 1) {
        o.how = outcome::end::exited;
        o.code = value;
    } else if (n > 0 && std::sscanf(line, "signal %d", &value) == 1) {
        o.how = outcome::end::signalled;
        o.code = value;
    } else if ((WIFEXITED(st) && WEXITSTATUS(st) == 126) || o.output.rfind("bwrap: ", 0) == 0) {
        return not_started("cannot start the sandbox (" GENV_BWRAP ")" + (o.output.empty() ? "" : ": " + o.output));
    } else {
        // The first program inside ended before the command did: taken as the command's end.
        o.how = WIFSIGNALED(st) ? outcome::end::signalled : outcome::end::exited;
        o.code = WIFSIGNALED(st) ? WTERMSIG(st) : WEXITSTATUS(st);
    }
    return o;
}

}  // namespace classroom
