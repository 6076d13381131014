// The one place the sandbox is configured: what a job sees, what it may write,
// and its limits. A job runs as bubblewrap's command, in namespaces of its own
// (users, processes, network, IPC, host name), on a root that holds the
// system's programs and libraries read-only and nothing else of the host but
// the folders the caller names. Started by root, a job is also held as a whole:
// its memory and processes in a cgroup of its own, its folder on a file system
// of its own (sandbox_fallback() says what holds where these cannot be had).
// The system calls it is denied are listed in sandbox_init.cpp.
#include "sandbox.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace classroom {

namespace {

// A sanitizer build's programs reserve terabytes of address space for their
// shadow memory: there the programs it grades go without a limit on address
// space (0). The job's memory, which counts what is really used, holds there too.
#ifdef GENV_SANITIZED_BUILD
constexpr long long address_space(long long) { return 0; }
#else
constexpr long long address_space(long long bytes) { return bytes; }
#endif

}  // namespace

// A Run's compile takes 2 to 3 s of CPU (its compile of main.cpp 1.5 s) and 2 to 9 s of wall
// time, up to 18 s seen on two cores shared with parallel builds: its CPU is what holds a
// bomb; its wall time leaves a loaded machine room. A student queued behind another's
// compile waits one page_limits at most (docs/classroom.md, the sandbox).
//                          cpu s  job's memory  each's address space      per file    disk         processes  wall s  kept output
const limits page_limits{   10,    2LL << 30,    address_space(2LL << 30), 64LL << 20, 256LL << 20, 64,        30,     64 << 10};
const limits compile_limits{20,    2LL << 30,    address_space(2LL << 30), 64LL << 20, 256LL << 20, 64,        30,     64 << 10};
const limits run_limits{    10,    1LL << 30,    address_space(1LL << 30), 64LL << 20, 256LL << 20, 64,        30,     64 << 10};

namespace {

// A job started by root runs as a user of its own, this number plus the pid of
// its bubblewrap: root's processes are never counted against a limit, and
// nothing of a student's should run as root anyway. Bubblewrap itself runs as
// root then, so that it reaches folders root alone may open.
constexpr uid_t first_job_user = 1u << 30;
// The private /tmp lives in memory: its size is held to this. With the job's
// disk, it is all a job can write (both count in the job's memory too).
constexpr long long private_tmp_bytes = 256LL << 20;
// Files and folders the job's own file system holds at most.
constexpr int job_disk_files = 16384;
// Folders within folders copied into and out of the job's file system; deeper ones are left out.
constexpr int copied_depth = 32;
// The processes of the sandbox itself in the job's cgroup: bubblewrap twice and the first program inside.
constexpr int sandbox_processes = 3;
// How long the processes left in a job's cgroup after its end may take to go.
constexpr auto cgroup_emptying = std::chrono::seconds(2);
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

std::string errno_words(const std::string& what) { return what + ": " + std::strerror(errno); }

class unique_fd {
public:
    explicit unique_fd(int fd = -1) : fd_(fd) {}
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool write_text(const std::string& path, const std::string& text) {
    unique_fd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    return fd.get() >= 0 && write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A number a cgroup file holds ("max": 0, none), or after a key ("oom_kill 3").
long long cgroup_number(const std::string& path, const std::string& key = "") {
    std::istringstream in(read_text(path));
    std::string word;
    long long n = 0;
    if (key.empty()) return in >> n ? n : 0;
    while (in >> word)
        if (word == key) return in >> n ? n : 0;
    return 0;
}

// ---- The job's cgroup -------------------------------------------------------
//
// Where jobs' cgroups are made: under the server's own cgroup, in cgroup v2 one
// folder holds a job's memory and processes; in cgroup v1 (still mounted beside
// v2 on some machines) one folder of the memory hierarchy and one of the pids
// hierarchy do. Each server makes its own folder, genv-jobs-PID, and a job's is
// job-N within it.
struct cgroup_places {
    int version = 0;                   // 0: none
    std::vector<std::string> folders;  // v2: {jobs}; v1: {memory's, pids'}
    std::string why_not;
};

struct mount_point {
    std::string root, path, type, options;
};

std::vector<mount_point> cgroup_mounts() {
    std::vector<mount_point> found;
    std::istringstream in(read_text("/proc/self/mountinfo"));
    for (std::string line; std::getline(in, line);) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream words(line);
        std::string id, parent, device, root, path, options, word, type, source, super;
        words >> id >> parent >> device >> root >> path >> options;
        while (words >> word && word != "-") {
        }
        words >> type >> source >> super;
        if (type == "cgroup2" || type == "cgroup") found.push_back({root, path, type, super});
    }
    return found;
}

// The folder of this process's cgroup in a hierarchy: its mount point and the
// path /proc/self/cgroup gives ("0::/a/b", "4:memory:/a/b").
std::string own_cgroup(const mount_point& m, const std::string& controller) {
    std::istringstream in(read_text("/proc/self/cgroup"));
    for (std::string line; std::getline(in, line);) {
        size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        if (controller.empty() ? controllers != ",," : controllers.find("," + controller + ",") == std::string::npos)
            continue;
        std::string path = line.substr(second + 1);
        if (m.root != "/" && path.rfind(m.root, 0) == 0) path = path.substr(m.root.size());
        return m.path + (path == "/" ? "" : path);
    }
    return "";
}

// Empty cgroups a server that is gone left (its own folder and its jobs').
void remove_left_over(const std::string& under) {
    DIR* d = opendir(under.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        for (std::string prefix : {"genv-jobs-", "genv-server-"}) {
            if (name.rfind(prefix, 0) != 0) continue;
            pid_t owner = std::atoi(name.c_str() + prefix.size());
            if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
            std::string folder = under + "/" + name;
            if (DIR* jobs = opendir(folder.c_str())) {
                while (dirent* j = readdir(jobs))
                    if (std::strncmp(j->d_name, "job-", 4) == 0) rmdir((folder + "/" + j->d_name).c_str());
                closedir(jobs);
            }
            rmdir(folder.c_str());
        }
    }
    closedir(d);
}

bool has_controllers(const std::string& list) {
    std::istringstream in(list);
    bool memory = false, pids = false;
    for (std::string w; in >> w;) {
        memory |= w == "memory";
        pids |= w == "pids";
    }
    return memory && pids;
}

cgroup_places find_cgroup_places() {
    cgroup_places p;
    if (geteuid() != 0) {
        p.why_not = "not root";
        return p;
    }
    const std::string mine = std::to_string(getpid());
    const mount_point *v2 = nullptr, *memory = nullptr, *pids = nullptr;
    const std::vector<mount_point> mounts = cgroup_mounts();
    for (const auto& m : mounts) {
        std::string options = "," + m.options + ",";
        if (m.type == "cgroup2" && !v2) v2 = &m;
        if (m.type == "cgroup" && options.find(",memory,") != std::string::npos) memory = &m;
        if (m.type == "cgroup" && options.find(",pids,") != std::string::npos) pids = &m;
    }
    if (v2) {
        std::string own = own_cgroup(*v2, "");
        if (!own.empty() && has_controllers(read_text(own + "/cgroup.controllers"))) {
            remove_left_over(own);
            // A cgroup other than the root that hands controllers on holds no
            // process itself: the server moves to a leaf of its own first.
            std::string leaf = own + "/genv-server-" + mine, jobs = own + "/genv-jobs-" + mine;
            bool is_root = own == v2->path;
            bool moved = is_root || ((mkdir(leaf.c_str(), 0755) == 0 || errno == EEXIST) &&
                                     write_text(leaf + "/cgroup.procs", mine));
            if (moved && write_text(own + "/cgroup.subtree_control", "+memory +pids") &&
                (mkdir(jobs.c_str(), 0755) == 0 || errno == EEXIST) &&
                write_text(jobs + "/cgroup.subtree_control", "+memory +pids")) {
                p.version = 2;
                p.folders = {jobs};
                return p;
            }
            p.why_not = errno == EBUSY ? own + " holds other processes than the server's (under systemd: Delegate=yes)"
                                       : errno_words("cannot hand memory and processes on to jobs under " + own);
            if (moved && !is_root) {
                write_text(own + "/cgroup.procs", mine);
                rmdir(leaf.c_str());
            }
            rmdir(jobs.c_str());
        }
    }
    if (memory && pids) {
        std::vector<std::string> folders;
        for (auto [m, controller] : {std::pair{memory, "memory"}, std::pair{pids, "pids"}}) {
            std::string own = own_cgroup(*m, controller);
            if (own.empty()) break;
            remove_left_over(own);
            std::string jobs = own + "/genv-jobs-" + mine;
            if (mkdir(jobs.c_str(), 0755) != 0 && errno != EEXIST) {
                p.why_not = errno_words("cannot make " + jobs);
                break;
            }
            folders.push_back(jobs);
        }
        if (folders.size() == 2) {
            p.version = 1;
            p.folders = folders;
            p.why_not.clear();
            return p;
        }
        for (const auto& f : folders) rmdir(f.c_str());
    }
    if (p.why_not.empty()) p.why_not = "no cgroup with memory and processes to make jobs' under";
    return p;
}

// The server's folders of jobs' cgroups, made at its first job and removed at its end.
struct cgroup_home {
    cgroup_places places = find_cgroup_places();
    ~cgroup_home() {
        for (const auto& f : places.folders) rmdir(f.c_str());
    }
};

const cgroup_places& places() {
    static cgroup_home home;
    return home.places;
}

std::atomic<unsigned long> jobs_made{0};

// One job's cgroup: made before its first process, read and removed after its last.
class job_cgroup {
public:
    // Empty, or why the job's cgroup could not be made (the job is then not started).
    std::string make(const limits& l) {
        const cgroup_places& p = places();
        if (p.version == 0) return "";
        std::string name = "/job-" + std::to_string(jobs_made++);
        for (const auto& f : p.folders) {
            std::string folder = f + name;
            if (mkdir(folder.c_str(), 0755) != 0) return errno_words("cannot make the job's cgroup " + folder);
            folders_.push_back(folder);
        }
        version_ = p.version;
        std::string memory = std::to_string(l.memory_bytes), processes = std::to_string(l.processes + sandbox_processes);
        const std::string &m = folders_.front(), &n = folders_.back();
        // No swap: the memory a job holds is memory.
        bool set = version_ == 2 ? write_text(m + "/memory.max", memory) &&
                                       (!exists(m + "/memory.swap.max") || write_text(m + "/memory.swap.max", "0"))
                                 : write_text(m + "/memory.limit_in_bytes", memory) &&
                                       (!exists(m + "/memory.memsw.limit_in_bytes") ||
                                        write_text(m + "/memory.memsw.limit_in_bytes", memory));
        if (!set || !write_text(n + "/pids.max", processes))
            return errno_words("cannot set the limits of the job's cgroup " + m);
        return "";
    }

    // Puts a process (before it starts the job) in the job's cgroup.
    bool enter(pid_t pid) {
        for (const auto& f : folders_)
            if (!write_text(f + "/cgroup.procs", std::to_string(pid))) return false;
        return true;
    }

    // Whatever is left of the job is killed (nothing should be: bubblewrap's end
    // takes its pid namespace with it); then what held the job is read back as the
    // kernel holds it, and the cgroup removed.
    void end(outcome* o = nullptr) {
        if (folders_.empty()) return;
        auto deadline = std::chrono::steady_clock::now() + cgroup_emptying;
        for (;;) {
            bool empty = true;
            for (const auto& f : folders_) {
                std::istringstream in(read_text(f + "/cgroup.procs"));
                for (long pid; in >> pid;) {
                    empty = false;
                    kill(static_cast<pid_t>(pid), SIGKILL);
                }
            }
            if (empty || std::chrono::steady_clock::now() >= deadline) break;
            usleep(5000);
        }
        if (o) read(*o);
        for (const auto& f : folders_) rmdir(f.c_str());
        folders_.clear();
    }

    ~job_cgroup() { end(); }

private:
    void read(outcome& o) const {
        const std::string &m = folders_.front(), &n = folders_.back();
        o.memory_limit = cgroup_number(m + (version_ == 2 ? "/memory.max" : "/memory.limit_in_bytes"));
        o.process_limit = cgroup_number(n + "/pids.max");
        o.memory_peak = cgroup_number(m + (version_ == 2 ? "/memory.peak" : "/memory.max_usage_in_bytes"));
        o.out_of_memory =
            cgroup_number(m + (version_ == 2 ? "/memory.events" : "/memory.oom_control"), "oom_kill") > 0;
    }

    int version_ = 0;
    std::vector<std::string> folders_;
};

// ---- The job's disk ---------------------------------------------------------
//
// The job's folder is a file system of its own, held to disk_bytes: a tmpfs
// made detached (fsopen, fsmount), the caller's files copied in, mounted over
// the folder's path in the job's mount namespace alone (the host never sees it
// mounted), and what the job left there copied back after its end.

int make_disk(const limits& l) {
    unique_fd context(fsopen("tmpfs", FSOPEN_CLOEXEC));
    if (context.get() < 0) return -1;
    std::string size = std::to_string(l.disk_bytes), files = std::to_string(job_disk_files);
    if (fsconfig(context.get(), FSCONFIG_SET_STRING, "size", size.c_str(), 0) != 0 ||
        fsconfig(context.get(), FSCONFIG_SET_STRING, "nr_inodes", files.c_str(), 0) != 0 ||
        fsconfig(context.get(), FSCONFIG_SET_STRING, "mode", "0755", 0) != 0 ||
        fsconfig(context.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0)
        return -1;
    return fsmount(context.get(), FSMOUNT_CLOEXEC, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV);
}

bool disks_available() {
    static const bool available = [] {
        if (geteuid() != 0) return false;
        unique_fd context(fsopen("tmpfs", FSOPEN_CLOEXEC));
        return context.get() >= 0;
    }();
    return available;
}

// Copies the regular files and folders of one open folder into another, with
// their permissions (never a set-user-ID bit, nor writable by others) and the
// given owner (-1: the writer's). Links, devices and pipes are left out, and so is what lies deeper
// than copied_depth; a file of the same name is replaced, never written through.
bool copy_tree(int from, int to, uid_t owner, int depth, std::string& error) {
    int listed = openat(from, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listed < 0 ? nullptr : fdopendir(listed);
    if (!d) {
        if (listed >= 0) close(listed);
        error = errno_words("cannot list a folder");
        return false;
    }
    bool ok = true;
    while (dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        struct stat s;
        if (fstatat(from, name, &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
        mode_t mode = s.st_mode & 0755;
        if (S_ISDIR(s.st_mode) && depth < copied_depth) {
            struct stat there;
            if (fstatat(to, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(there.st_mode)) unlinkat(to, name, 0);
            mkdirat(to, name, 0700);
            unique_fd inner_from(openat(from, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            unique_fd inner_to(openat(to, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner_from.get() < 0 || inner_to.get() < 0 || fchmod(inner_to.get(), mode) != 0 ||
                (owner != static_cast<uid_t>(-1) && fchown(inner_to.get(), owner, owner) != 0)) {
                error = errno_words(std::string("cannot copy the folder ") + name);
                ok = false;
                break;
            }
            if (!copy_tree(inner_from.get(), inner_to.get(), owner, depth + 1, error)) {
                ok = false;
                break;
            }
        } else if (S_ISREG(s.st_mode)) {
            unlinkat(to, name, 0);
            unique_fd in(openat(from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            unique_fd out(openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            char buffer[1 << 14];
            bool copied = in.get() >= 0 && out.get() >= 0;
            for (ssize_t n; copied && (n = read(in.get(), buffer, sizeof buffer)) != 0;)
                copied = n > 0 && write(out.get(), buffer, static_cast<size_t>(n)) == n;
            if (!copied || fchmod(out.get(), mode) != 0 ||
                (owner != static_cast<uid_t>(-1) && fchown(out.get(), owner, owner) != 0)) {
                error = errno_words(std::string("cannot copy ") + name);
                ok = false;
                break;
            }
        }
    }
    closedir(d);
    return ok;
}

}  // namespace

std::string sandbox_fallback() {
    std::string words;
    const cgroup_places& p = places();
    if (p.version == 0)
        words = "no cgroup for jobs (" + p.why_not + "): a job's memory and processes are held per process only";
    if (!disks_available())
        words += std::string(words.empty() ? "" : "; ") +
                 "no file system of a job's own (" + (geteuid() == 0 ? "no tmpfs" : "not root") +
                 "): its folder is held per file only";
    return words;
}

std::string outcome::words() const {
    std::string w;
    // The kernel ended a process for the job's memory, and the job failed: however it failed, that is why.
    if (out_of_memory && ((how == end::exited && code != 0) || how == end::signalled)) {
        w = "ran out of memory";
    } else {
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
    static std::once_flag said;
    std::call_once(said, [] {
        std::string fallback = sandbox_fallback();
        if (!fallback.empty()) std::fprintf(stderr, "sandbox: %s\n", fallback.c_str());
    });

    // The job's cgroup and disk are made before its first process: a limit once found is never left out.
    job_cgroup group;
    std::string why = group.make(l);
    if (!why.empty()) return not_started(why);
    unique_fd disk(disks_available() ? make_disk(l) : -1);
    if (disks_available() && disk.get() < 0) return not_started(errno_words("cannot make the job's file system"));

    int out[2], status[2], go[2];
    if (pipe2(out, O_CLOEXEC) != 0) return not_started(std::string("no pipe: ") + std::strerror(errno));
    if (pipe2(status, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(out[0]);
        close(out[1]);
        return not_started(std::string("no pipe: ") + std::strerror(errno));
    }
    // A socket pair, not a pipe: a child gone before the go is no SIGPIPE (send's MSG_NOSIGNAL).
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0) {
        for (int fd : {out[0], out[1], status[0], status[1]}) close(fd);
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
         std::to_string(l.address_space), std::to_string(l.file_bytes), std::to_string(l.processes)});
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
        for (int fd : {out[0], out[1], status[0], status[1], go[0], go[1]}) close(fd);
        return not_started(std::string("cannot fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        setsid();  // a group of its own, so that a kill reaches all of it
        // Held until the parent has put this process in the job's cgroup and filled the job's disk.
        close(go[1]);
        char ready = 0;
        while (read(go[0], &ready, 1) < 0 && errno == EINTR) {
        }
        if (ready != 1) _exit(126);
        // The job's disk over its folder, in a mount namespace of this process's
        // own (that bubblewrap starts from), the host's mounts untouched.
        if (disk.get() >= 0 && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                move_mount(disk.get(), "", AT_FDCWD, folder.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0))
            _exit(126);
        // Out of the way first, so that no dup2 below closes a pipe end that sits on a low number.
        int output = fcntl(out[1], F_DUPFD, 10), done = fcntl(status[1], F_DUPFD, 10);
        int null = open("/dev/null", O_RDONLY);
        if (output < 0 || done < 0 || null < 0 || dup2(null, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0 ||
            dup2(done, status_inside) < 0)
            _exit(126);
        uid_t user = first_job_user + static_cast<uid_t>(getpid());
        if (root && disk.get() < 0 && chown(folder.c_str(), user, user) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(126);
    }
    close(out[1]);
    close(status[1]);
    close(go[0]);
    // The job's own: its disk and the caller's files on it (the job's folder is the disk's root).
    uid_t user = first_job_user + static_cast<uid_t>(pid);
    unique_fd from(disk.get() < 0 ? -1 : open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    unique_fd to(disk.get() < 0 ? -1 : openat(disk.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (disk.get() >= 0) {
        if (from.get() < 0 || to.get() < 0 || fchown(to.get(), user, user) != 0)
            why = errno_words("cannot open the job's folder");
        else
            copy_tree(from.get(), to.get(), user, 0, why);
        if (!why.empty()) why = "cannot put the job's files on its disk (" + size_words(l.disk_bytes) + "): " + why;
    }
    if (why.empty() && !group.enter(pid)) why = errno_words("cannot put the job in its cgroup");
    const char ready = 1;
    if (why.empty() && send(go[1], &ready, 1, MSG_NOSIGNAL) != 1) why = errno_words("cannot start the job");
    close(go[1]);
    if (!why.empty()) {
        // The child sees its go closed and ends.
        close(out[0]);
        close(status[0]);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return not_started(why);
    }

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
    int value = 0;
    bool started = true;
    if (stopped) {
        // Ended by the sandbox: how is already said.
    } else if (n > 0 && std::sscanf(line, "exit %d", &value) == 1) {
        o.how = outcome::end::exited;
        o.code = value;
    } else if (n > 0 && std::sscanf(line, "signal %d", &value) == 1) {
        o.how = outcome::end::signalled;
        o.code = value;
    } else if ((WIFEXITED(st) && WEXITSTATUS(st) == 126) || o.output.rfind("bwrap: ", 0) == 0) {
        started = false;
    } else {
        // The first program inside ended before the command did: taken as the command's end.
        o.how = WIFSIGNALED(st) ? outcome::end::signalled : outcome::end::exited;
        o.code = WIFSIGNALED(st) ? WTERMSIG(st) : WEXITSTATUS(st);
    }
    group.end(&o);
    // What the job left on its disk, back in the caller's folder (the job has ended: nothing changes it now).
    if (disk.get() >= 0) {
        unique_fd left(openat(disk.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        unique_fd back(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (left.get() < 0 || back.get() < 0 || !copy_tree(left.get(), back.get(), static_cast<uid_t>(-1), 0, why)) {
            std::string note = "\nsandbox: cannot copy the job's files back: " + why + "\n";
            o.output += note;
            o.output_size += static_cast<long long>(note.size());
        }
    }
    if (!started)
        return not_started("cannot start the sandbox (" GENV_BWRAP ")" + (o.output.empty() ? "" : ": " + o.output));
    return o;
}

}  // namespace classroom
