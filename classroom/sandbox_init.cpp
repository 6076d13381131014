// genv-sandbox-init: the first program inside a sandbox. It sets the job's
// limits there, after bubblewrap has made the sandbox's own user namespace, so
// that the process limit counts the job's processes only (set outside, it would
// count every process of the user running the server), then runs the command and
// writes how it ended ("exit N" or "signal N") to the status pipe, which the
// command itself never holds. Started as root (a sandbox that root made), it
// becomes the owner of the working folder (the job's) first: never root. Last,
// just before the command starts, it shuts off the system calls a student's job
// has no business with (denied_calls below), for the command and all it starts.
//
//   genv-sandbox-init STATUS_FD CPU_SECONDS ADDRESS_SPACE FILE_BYTES PROCESSES COMMAND ARGS...
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <initializer_list>
#include <sched.h>
#include <seccomp.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool limit(int resource, rlim_t soft, rlim_t hard) {
    rlimit r{soft, hard};
    return setrlimit(resource, &r) == 0;
}

// Denied outright (EPERM): new namespaces and mounts (a way out of the sandbox's
// view), reaching into other processes, the kernel's keys, programs and
// modules, and the machine's own settings.
const char* const denied_calls[] = {
    "unshare", "setns", "mount", "umount", "umount2", "pivot_root", "chroot",
    "fsopen", "fsconfig", "fsmount", "fspick", "move_mount", "open_tree", "mount_setattr",
    "ptrace", "process_vm_readv", "process_vm_writev", "kcmp", "pidfd_getfd",
    "keyctl", "add_key", "request_key",
    "bpf", "perf_event_open", "userfaultfd", "io_uring_setup", "io_uring_enter", "io_uring_register",
    "kexec_load", "kexec_file_load", "init_module", "finit_module", "delete_module",
    "reboot", "swapon", "swapoff", "acct", "quotactl", "quotactl_fd", "open_by_handle_at", "name_to_handle_at",
    "iopl", "ioperm", "syslog", "vm86", "vm86old", "uselib", "lookup_dcookie", "nfsservctl",
    "settimeofday", "clock_settime", "clock_adjtime", "adjtimex", "sethostname", "setdomainname",
};
// clone makes threads and processes: denied only with one of these (a new namespace).
const unsigned long namespace_flags[] = {CLONE_NEWUSER, CLONE_NEWNS,  CLONE_NEWPID,   CLONE_NEWNET,
                                         CLONE_NEWIPC,  CLONE_NEWUTS, CLONE_NEWCGROUP};
// A personality may not turn these on: data made executable, no address
// randomization, a page at address zero. The query (all 32 bits set) stays allowed.
const unsigned long personality_flags[] = {READ_IMPLIES_EXEC, ADDR_NO_RANDOMIZE, MMAP_PAGE_ZERO};

// The filter of one ABI. A call the ABI does not have is left out.
scmp_filter_ctx filter_for(uint32_t arch) {
    scmp_filter_ctx f = seccomp_init(SCMP_ACT_ALLOW);
    if (!f) return nullptr;
    bool ok = arch == seccomp_arch_native() ||
              (seccomp_arch_remove(f, SCMP_ARCH_NATIVE) == 0 && seccomp_arch_add(f, arch) == 0);
    // Rules name calls by this machine's numbers (a call it lacks by libseccomp's own).
    auto deny = [&](const char* name, int error, std::initializer_list<scmp_arg_cmp> args) {
        if (seccomp_syscall_resolve_name_arch(arch, name) < 0) return;
        ok = ok && seccomp_rule_add_array(f, SCMP_ACT_ERRNO(error), seccomp_syscall_resolve_name(name),
                                          static_cast<unsigned>(args.size()), args.begin()) == 0;
    };
    for (const char* name : denied_calls) deny(name, EPERM, {});
    for (unsigned long flag : namespace_flags) deny("clone", EPERM, {SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)});
    // clone3's flags are in memory, out of a filter's sight: "no such call", and the C library falls back on clone.
    deny("clone3", ENOSYS, {});
    // One rule can test the argument once: the flag set with any other bit clear.
    for (unsigned long flag : personality_flags)
        for (unsigned bit = 0; bit < 32; ++bit)
            if ((1ul << bit) != flag)
                deny("personality", EPERM, {SCMP_A0(SCMP_CMP_MASKED_EQ, flag | 1ul << bit, flag)});
    if (!ok) {
        seccomp_release(f);
        return nullptr;
    }
    return f;
}

// The filter for the command, on this machine's system calls and on the other
// ABIs it runs (x86-64 runs i386 and x32 programs too), so that no other ABI's
// numbers go round it. Null if it cannot be made.
scmp_filter_ctx system_call_filter() {
    scmp_filter_ctx f = filter_for(seccomp_arch_native());
    if (f && seccomp_arch_native() == SCMP_ARCH_X86_64)
        for (uint32_t arch : {SCMP_ARCH_X86, SCMP_ARCH_X32}) {
            scmp_filter_ctx other = filter_for(arch);
            if (!other || seccomp_merge(f, other) != 0) {
                if (other) seccomp_release(other);
                seccomp_release(f);
                return nullptr;
            }
        }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "genv-sandbox-init: STATUS_FD CPU ADDRESS_SPACE FILE PROCESSES COMMAND ARGS...\n");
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
    scmp_filter_ctx filter = system_call_filter();
    if (!filter) {
        std::fprintf(stderr, "genv-sandbox-init: cannot make the filter of system calls\n");
        return 125;
    }
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "genv-sandbox-init: cannot start the command: %s\n", std::strerror(errno));
        return 125;
    }
    if (child == 0) {
        close(status_fd);
        // Last: the command and everything it starts keep the filter (and can gain no privilege).
        if (int error = seccomp_load(filter); error != 0) {
            std::fprintf(stderr, "genv-sandbox-init: cannot install the filter of system calls: %s\n",
                         std::strerror(-error));
            _exit(125);
        }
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
