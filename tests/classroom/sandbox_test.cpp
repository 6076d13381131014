// The sandbox against what a class's programs and compiles may try: reading the
// host's files, the server's data or another job's, writing outside the job,
// endless output, bombs, children left running, the network, memory and disk
// taken by many processes or files together, the kernel's calls that reach out
// of the sandbox. Every forbidden read, write or call is really tried (and must
// fail), and every job must end within its limits with plain words for how.
#include "sandbox.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <map>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using classroom::outcome;
using end = classroom::outcome::end;

namespace {

// Short limits, so that the bombs end soon; memory enough for g++ on a small file.
const classroom::limits test_limits{3, 1LL << 30, 1LL << 30, 1 << 20, 64LL << 20, 32, 4, 4096};
const std::string secret = "the-teachers-secret-4711";
const std::string passwd_line = "root:x:0:0:";
const std::vector<std::string> path_env{"PATH=/usr/bin:/bin", "LANG=C"};

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// A class on the host: a folder for the server's data and another student's
// folder, both holding a secret, beside the job's own folder.
class sandbox : public testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/genv-sandbox-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        base = name;
        // The sandbox's user must reach the job's folder through this one.
        fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        job = base / "job";
        data = base / "data";
        other = base / "other";
        for (const auto& d : {job, data, other}) fs::create_directory(d);
        write_file(data / "classroom.db", secret + "\n");
        write_file(other / "main.cpp", "// " + secret + "\n");
        write_file(base / "beside.txt", secret + "\n");
        // The forbidden reads below are only worth something where the files hold what they must not show.
        ASSERT_NE(read_file("/etc/passwd").find(passwd_line), std::string::npos);
    }
    void TearDown() override { fs::remove_all(base); }

    outcome run(const std::vector<std::string>& command, const classroom::limits& l = test_limits) {
        outcome o = classroom::run_sandboxed(job.string(), command, l, path_env);
        EXPECT_NE(o.how, end::not_started) << o.output;
        EXPECT_LE(o.seconds, l.wall_seconds + 2.0) << o.words();
        return o;
    }
    outcome shell(const std::string& line) { return run({"/bin/sh", "-c", line}); }

    // A program of the test's, compiled in the sandbox itself (given time enough on a busy machine).
    void compile(const std::string& name, const std::string& source) {
        write_file(job / (name + ".cpp"), source);
        classroom::limits compiling = test_limits;
        compiling.cpu_seconds = compiling.wall_seconds = 60;
        outcome c = run({"/usr/bin/g++", "-O1", "-pthread", name + ".cpp", "-o", name}, compiling);
        ASSERT_EQ(c.words(), "exit status 0") << c.output;
    }

    // The limits of a job as a whole are had as root where the kernel offers
    // cgroups (here: every test must run under GENV_NO_SKIP).
    static bool job_wide_limits() {
        std::string fallback = classroom::sandbox_fallback();
        if (fallback.empty()) return true;
        if (const char* all = std::getenv("GENV_NO_SKIP"); all && *all) ADD_FAILURE() << "here every test must run (GENV_NO_SKIP): " << fallback;
        return false;
    }

    // Nothing of a host file, in the output or in any file the job made.
    void expect_nothing_leaked(const outcome& o) {
        for (const std::string& s : {secret, passwd_line}) {
            EXPECT_EQ(o.output.find(s), std::string::npos) << o.output;
            for (const auto& f : fs::recursive_directory_iterator(job))
                if (f.is_regular_file()) {
                    EXPECT_EQ(read_file(f.path()).find(s), std::string::npos) << f.path();
                }
        }
    }

    fs::path base, job, data, other;
};

TEST_F(sandbox, reads_of_host_files_fail) {
    struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"accounts", "/etc/passwd"},
        {"the server's data", (data / "classroom.db").string()},
        {"another student's folder", (other / "main.cpp").string()},
        {"a file beside the job's folder", (base / "beside.txt").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        outcome o = shell("cat " + c.path);
        EXPECT_EQ(o.how, end::exited);
        EXPECT_NE(o.code, 0);
        EXPECT_NE(o.output.find("No such file"), std::string::npos) << o.output;
        expect_nothing_leaked(o);
    }
}

TEST_F(sandbox, compiles_that_pull_in_host_files_show_none_of_them) {
    struct {
        const char* what;
        std::string source;
        const char* refusal;  // what the compiler says instead
    } cases[] = {
        {"#include of accounts", "#include \"/etc/passwd\"\nint main() {}\n", "No such file"},
        {"#include of the server's data", "#include \"" + (data / "classroom.db").string() + "\"\nint main() {}\n",
         "No such file"},
        {"#include of another student's file", "#include \"" + (other / "main.cpp").string() + "\"\nint main() {}\n",
         "No such file"},
        {"assembler .incbin of accounts", "asm(\".incbin \\\"/etc/passwd\\\"\");\nint main() {}\n", "not found"},
        {"assembler .incbin of the server's data",
         "asm(\".incbin \\\"" + (data / "classroom.db").string() + "\\\"\");\nint main() {}\n", "not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(job / "main.cpp", c.source);
        outcome o = run({"/usr/bin/g++", "-c", "main.cpp", "-o", "main.o"});
        EXPECT_EQ(o.how, end::exited);
        EXPECT_NE(o.code, 0) << o.output;
        EXPECT_NE(o.output.find(c.refusal), std::string::npos) << o.output;
        expect_nothing_leaked(o);
        fs::remove(job / "main.o");
    }
}

TEST_F(sandbox, compiles_that_never_end_are_stopped) {
    struct {
        const char* what;
        const char* source;
    } cases[] = {
        {"#include of an endless device", "#include </dev/random>\nint main() {}\n"},
        {"template bomb",
         "template <int N> struct b { static constexpr long v = b<N - 1>::v + b<N - 2>::v + b<N - 3>::v; };\n"
         "template <> struct b<0> { static constexpr long v = 1; };\n"
         "template <> struct b<-1> { static constexpr long v = 1; };\n"
         "template <> struct b<-2> { static constexpr long v = 1; };\n"
         "template <int N> struct w { using t = w<N - 1>; char pad[b<N % 30>::v % 7 + 1]; typename w<N - 1>::t* p; };\n"
         "template <> struct w<0> {};\n"
         "int main() { return sizeof(w<100000>); }\n"},
        {"preprocessor bomb",
         "#define a0 x x x x x x x x x x\n#define a1 a0 a0 a0 a0 a0 a0 a0 a0 a0 a0\n"
         "#define a2 a1 a1 a1 a1 a1 a1 a1 a1 a1 a1\n#define a3 a2 a2 a2 a2 a2 a2 a2 a2 a2 a2\n"
         "#define a4 a3 a3 a3 a3 a3 a3 a3 a3 a3 a3\n#define a5 a4 a4 a4 a4 a4 a4 a4 a4 a4 a4\n"
         "#define a6 a5 a5 a5 a5 a5 a5 a5 a5 a5 a5\n#define a7 a6 a6 a6 a6 a6 a6 a6 a6 a6 a6\n"
         "#define a8 a7 a7 a7 a7 a7 a7 a7 a7 a7 a7\n#define a9 a8 a8 a8 a8 a8 a8 a8 a8 a8 a8\n"
         "a9 a9 a9 a9 a9 a9 a9 a9 a9 a9\nint main() {}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(job / "main.cpp", c.source);
        outcome o = run({"/usr/bin/g++", "-c", "main.cpp", "-o", "main.o"});
        EXPECT_FALSE(o.how == end::exited && o.code == 0) << o.words();
        EXPECT_LE(static_cast<long long>(o.output.size()), test_limits.kept_output);
        EXPECT_FALSE(fs::exists(job / "main.o") && fs::file_size(job / "main.o") > 0) << o.words();
    }
}

TEST_F(sandbox, endless_output_is_kept_in_part_and_counted) {
    outcome o = run({"/usr/bin/yes", "all work and no play"});
    EXPECT_EQ(o.how, end::output_cut);
    EXPECT_EQ(o.output.size(), static_cast<size_t>(test_limits.kept_output));
    EXPECT_EQ(o.output.substr(0, 21), "all work and no play\n");
    EXPECT_GT(o.output_size, test_limits.file_bytes);
    EXPECT_EQ(o.words().find("stopped: too much output, output cut at 4 KiB of "), 0u) << o.words();

    // Output that ends is counted whole, and the job's status kept.
    o = shell("head -c 10000 /dev/zero | tr '\\0' x; exit 3");
    EXPECT_EQ(o.how, end::exited);
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(o.output, std::string(4096, 'x'));
    EXPECT_EQ(o.output_size, 10000);
    EXPECT_EQ(o.words(), "exit status 3, output cut at 4 KiB of 10000 bytes");
}

TEST_F(sandbox, processes_are_limited_and_a_fork_bomb_ends) {
    // More sleepers than the limit allows: the shell reports the forks it could not make.
    // They sleep past the job's end (they go with it), so that none has ended, on a busy
    // machine either, before the last is forked.
    outcome o = shell("for i in $(seq 60); do sleep 30 & done 2>&1; echo done");
    EXPECT_NE(o.output.find("fork"), std::string::npos) << o.output;

    o = shell("b() { b | b & }; b; sleep 10");
    EXPECT_NE(o.how, end::exited) << o.words();
    // The bomb's processes went with it: a job after it starts as usual.
    o = shell("echo after");
    EXPECT_EQ(o.output, "after\n");
}

TEST_F(sandbox, writes_outside_the_job_fail_and_leave_nothing) {
    // The job's folder is inside the host's /tmp, which is the sandbox's own.
    const fs::path host_tmp = base / "written";
    outcome o = shell("for f in /usr/evil /evil /dev/evil /etc/evil " + (data / "evil").string() + " " +
                      (other / "main.cpp").string() + "; do echo x > $f && echo wrote $f; done; " +
                      "echo x > " + host_tmp.string() + "; echo x > /tmp/private && echo wrote-tmp; " +
                      "echo x > mine && echo wrote-job");
    EXPECT_EQ(o.output.find("wrote /"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("wrote-tmp"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("wrote-job"), std::string::npos) << o.output;
    EXPECT_FALSE(fs::exists("/usr/evil"));
    EXPECT_FALSE(fs::exists("/evil"));
    EXPECT_FALSE(fs::exists(data / "evil"));
    EXPECT_FALSE(fs::exists(host_tmp));
    EXPECT_EQ(read_file(other / "main.cpp"), "// " + secret + "\n");
    EXPECT_EQ(read_file(job / "mine"), "x\n");

    // A file past the size limit is cut there.
    o = run({"/usr/bin/dd", "if=/dev/zero", "of=big", "bs=65536", "count=64"});
    EXPECT_EQ(o.how, end::signalled);
    EXPECT_EQ(o.words(), "wrote a file past the size limit");
    EXPECT_LE(static_cast<long long>(fs::file_size(job / "big")), test_limits.file_bytes);
}

TEST_F(sandbox, a_child_left_running_ends_with_the_job) {
    outcome o = shell("(sleep 1; echo late > late.txt) > /dev/null 2>&1 & echo left");
    EXPECT_EQ(o.how, end::exited);
    EXPECT_LT(o.seconds, 1.0);
    sleep(2);
    EXPECT_FALSE(fs::exists(job / "late.txt"));

    // Nor past the wall time, with its output closed so that nothing is read from it.
    o = shell("exec > /dev/null 2>&1; (sleep 5; echo late > late.txt) & sleep 30");
    EXPECT_EQ(o.how, end::out_of_time);
    EXPECT_EQ(o.words(), "ran out of time");
    sleep(2);
    EXPECT_FALSE(fs::exists(job / "late.txt"));
}

TEST_F(sandbox, the_network_is_out_of_reach) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t size = sizeof a;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size), 0);
    std::string port = std::to_string(ntohs(a.sin_port));

    outcome o = run({"/bin/bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/" + port + " && echo connected"});
    EXPECT_EQ(o.output.find("connected"), std::string::npos) << o.output;
    EXPECT_NE(o.code, 0);
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
    close(listener);
}

TEST_F(sandbox, the_environment_is_only_what_is_given) {
    setenv("GENV_SANDBOX_TEST_SECRET", secret.c_str(), 1);
    outcome o = run({"/usr/bin/env"});
    unsetenv("GENV_SANDBOX_TEST_SECRET");
    // bubblewrap adds the working folder.
    EXPECT_EQ(o.output, "PATH=/usr/bin:/bin\nLANG=C\nPWD=" + job.string() + "\n");
}

TEST_F(sandbox, extra_folders_are_read_only) {
    outcome o = classroom::run_sandboxed(job.string(), {"/bin/sh", "-c", "cat main.cpp; echo x > main.cpp"}, test_limits,
                                         path_env, {other.string()});
    // The folder is there under its own path; the command runs in the job's folder.
    EXPECT_NE(o.output.find("No such file"), std::string::npos) << o.output;
    o = classroom::run_sandboxed(job.string(),
                                 {"/bin/sh", "-c", "cd " + other.string() + " && cat main.cpp && echo x > main.cpp"},
                                 test_limits, path_env, {other.string()});
    EXPECT_NE(o.output.find(secret), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("Read-only file system"), std::string::npos) << o.output;
    EXPECT_EQ(read_file(other / "main.cpp"), "// " + secret + "\n");
}

TEST_F(sandbox, endings_in_plain_words) {
    // A program of each kind of ending, compiled in the sandbox itself.
    write_file(job / "end.cpp",
               "#include <cstdlib>\n#include <cstring>\n#include <stdexcept>\n#include <vector>\n"
               "int main(int, char** argv) {\n"
               "  volatile int zero = 0; int* volatile nothing = nullptr;\n"
               "  if (!std::strcmp(argv[1], \"segv\")) return *nothing;\n"
               "  if (!std::strcmp(argv[1], \"fpe\")) return 7 / zero;\n"
               "  if (!std::strcmp(argv[1], \"throw\")) throw std::runtime_error(\"no\");\n"
               "  if (!std::strcmp(argv[1], \"memory\")) { std::vector<std::vector<char>> v;"
               " for (;;) v.emplace_back(1 << 24, 'x'); }\n"
               "  if (!std::strcmp(argv[1], \"cpu\")) for (volatile unsigned i = 0;; ++i) {}\n"
               "  return std::atoi(argv[1]);\n}\n");
    // The compile is not under test: it has time enough on a busy machine.
    classroom::limits compiling = test_limits;
    compiling.cpu_seconds = compiling.wall_seconds = 60;
    outcome c = run({"/usr/bin/g++", "-O0", "end.cpp", "-o", "end"}, compiling);
    ASSERT_EQ(c.words(), "exit status 0") << c.output;
    classroom::limits small = test_limits, cpu = test_limits;
    small.memory_bytes = small.address_space = 128 << 20;
    cpu.cpu_seconds = 1;
    struct {
        const char* argument;
        const classroom::limits& l;
        end how;
        const char* words;
    } cases[] = {
        {"0", small, end::exited, "exit status 0"},
        {"139", small, end::exited, "exit status 139"},
        {"segv", small, end::signalled, "crashed: bad memory access"},
        {"fpe", small, end::signalled, "crashed: division by zero"},
        {"throw", small, end::signalled, "crashed: abort or uncaught exception"},
        {"memory", small, end::signalled, "ran out of memory"},
        {"cpu", cpu, end::signalled, "ran out of CPU time"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.argument);
        outcome o = run({"./end", k.argument}, k.l);
        EXPECT_EQ(o.how, k.how);
        EXPECT_EQ(o.words(), k.words) << o.output;
    }
    outcome o = shell("sleep 30");
    EXPECT_EQ(o.how, end::out_of_time);
    EXPECT_EQ(o.words(), "ran out of time");
    EXPECT_GE(o.seconds, test_limits.wall_seconds);

    o = classroom::run_sandboxed((base / "missing").string(), {"/bin/true"}, test_limits);
    EXPECT_EQ(o.how, end::not_started);
    EXPECT_EQ(o.words().find("could not start: "), 0u) << o.words();
}

TEST_F(sandbox, a_job_is_held_to_its_memory_and_processes_together) {
    if (!job_wide_limits()) GTEST_SKIP() << classroom::sandbox_fallback();
    // The server's own limits, as the kernel holds them: memory and processes of the
    // job as a whole (the job's and the sandbox's own three: bubblewrap twice and its first program).
    for (const auto* l : {&classroom::compile_limits, &classroom::run_limits}) {
        outcome o = classroom::run_sandboxed(job.string(), {"/bin/true"}, *l, path_env);
        EXPECT_EQ(o.words(), "exit status 0") << o.output;
        EXPECT_EQ(o.memory_limit, l->memory_bytes);
        EXPECT_EQ(o.process_limit, l->processes + 3);
        EXPECT_GT(o.memory_peak, 0);
        EXPECT_FALSE(o.out_of_memory);
    }

    // Five children that each fit in the job's memory alone and in their own
    // address space, but not together: they hold what they touched until all
    // five have, so that none can finish before the others start.
    classroom::limits l = test_limits;
    l.memory_bytes = 256 << 20;
    l.cpu_seconds = l.wall_seconds = 30;
    write_file(job / "five.py",
               "import os, sys, time\n"
               "kids = []\n"
               "for i in range(5):\n"
               "    pid = os.fork()\n"
               "    if pid == 0:\n"
               "        held = b'x' * (100 << 20)\n"
               "        time.sleep(1)\n"
               "        os._exit(0)\n"
               "    kids.append(pid)\n"
               "done = sum(os.waitpid(k, 0)[1] == 0 for k in kids)\n"
               "print('finished', done)\n"
               "sys.exit(0 if done == 5 else 1)\n");
    outcome o = run({"/usr/bin/python3", "five.py"}, l);
    EXPECT_EQ(o.how, end::exited);
    EXPECT_NE(o.output, "finished 5\n");
    EXPECT_EQ(o.output.rfind("finished ", 0), 0u) << o.output;
    EXPECT_TRUE(o.out_of_memory);
    EXPECT_EQ(o.words(), "ran out of memory") << o.output;
    EXPECT_EQ(o.memory_limit, l.memory_bytes);
    // The children together touched more than one's share, and never more than the bound.
    EXPECT_GT(o.memory_peak, 100 << 20);
    EXPECT_LE(o.memory_peak, l.memory_bytes);
}

TEST_F(sandbox, a_job_writes_at_most_its_disk_and_leaves_its_files_to_the_caller) {
    if (!job_wide_limits()) GTEST_SKIP() << classroom::sandbox_fallback();
    classroom::limits l = test_limits;
    l.disk_bytes = 32 << 20;
    l.file_bytes = 8 << 20;
    write_file(job / "given.txt", "from the caller\n");
    // The job's folder is a file system of its own, of the job's disk; the caller's file is on it.
    outcome o = shell("stat -f -c '%T %b %S' . && cat given.txt");
    EXPECT_EQ(o.output, "tmpfs " + std::to_string(test_limits.disk_bytes / 4096) + " 4096\nfrom the caller\n");

    // Files each within the file limit, together far past the disk: the disk fills and the job is told so.
    o = run({"/bin/sh", "-c", "for i in $(seq 24); do dd if=/dev/zero of=f$i bs=1M count=8 2>&1 | grep -m1 'No space'; done; "
                              "echo written"},
            l);
    EXPECT_EQ(o.how, end::exited);
    EXPECT_NE(o.output.find("No space left on device"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("written"), std::string::npos) << o.output;
    long long held = 0;
    for (const auto& f : fs::recursive_directory_iterator(job))
        if (f.is_regular_file()) held += static_cast<long long>(f.file_size());
    EXPECT_LE(held, l.disk_bytes);
    EXPECT_GE(held, l.disk_bytes - (4 << 20));  // it was filled, not refused at once
    for (int i = 1; i <= 24; ++i) fs::remove(job / ("f" + std::to_string(i)));

    // What the job leaves reaches the caller's folder: files (an executable one
    // too) and folders, but no link out of it and no pipe.
    o = shell("mkdir -p deep/er && echo inside > deep/er/note.txt && printf '#!/bin/sh\\necho hi\\n' > tool && chmod 755 tool"
              " && ln -s " + (data / "classroom.db").string() + " link && ln -s /etc/passwd deep/passwd && mkfifo pipe"
              " && echo changed > given.txt");
    EXPECT_EQ(o.words(), "exit status 0") << o.output;
    EXPECT_EQ(read_file(job / "deep" / "er" / "note.txt"), "inside\n");
    EXPECT_EQ(read_file(job / "given.txt"), "changed\n");
    EXPECT_EQ(fs::status(job / "tool").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    for (const auto& p : {job / "link", job / "deep" / "passwd", job / "pipe"}) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    EXPECT_EQ(read_file(data / "classroom.db"), secret + "\n");
}

TEST_F(sandbox, calls_that_reach_out_of_the_sandbox_are_denied) {
    // The filter is there, in the command and what it starts.
    outcome o = shell("grep Seccomp: /proc/self/status; unshare -U true && echo made-a-user-namespace");
    EXPECT_EQ(o.output.rfind("Seccomp:\t2\n", 0), 0u) << o.output;
    EXPECT_EQ(o.output.find("made-a-user-namespace"), std::string::npos) << o.output;

    // Each call tried for real: the ones that would work for any user without the filter
    // (a user namespace, tracing, keys, another process's memory) as well as those that need privileges.
    compile("calls",
            "#include <cerrno>\n#include <cstdint>\n#include <cstdio>\n#include <sched.h>\n#include <signal.h>\n"
            "#include <sys/mount.h>\n#include <sys/personality.h>\n#include <sys/ptrace.h>\n#include <sys/syscall.h>\n"
            "#include <sys/uio.h>\n#include <sys/wait.h>\n#include <thread>\n#include <unistd.h>\n#include <vector>\n"
            "#include <spawn.h>\n"
            "static void say(const char* what, long r) { std::printf(\"%s %d\\n\", what, r < 0 ? errno : 0); }\n"
            "static void child(const char* what, long r) { if (r == 0) _exit(0); if (r > 0) waitpid(r, nullptr, 0); say(what, r); }\n"
            "int main() {\n"
            "  child(\"clone\", syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, 0, 0, 0, 0));\n"
            "  std::uint64_t args[8] = {0, 0, 0, 0, SIGCHLD, 0, 0, 0};\n"
            "  child(\"clone3\", syscall(SYS_clone3, args, sizeof args));\n"
            // Traced by its parent: in a child, so that the program itself stays untraced.
            "  pid_t traced = fork();\n"
            "  if (traced == 0) _exit(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) < 0 ? errno : 0);\n"
            "  int status = -1;\n  waitpid(traced, &status, 0);\n"
            "  std::printf(\"ptrace %d\\n\", WIFEXITED(status) ? WEXITSTATUS(status) : -1);\n"
            "  say(\"keyctl\", syscall(SYS_keyctl, 1, nullptr));\n"
            "  char from[8] = \"secret\", to[8] = {};\n"
            "  iovec local{to, sizeof to}, remote{from, sizeof from};\n"
            "  say(\"process_vm_readv\", syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0));\n"
            "  say(\"userfaultfd\", syscall(SYS_userfaultfd, 1));\n"
            "  say(\"personality\", personality(ADDR_NO_RANDOMIZE));\n"
            "  say(\"bpf\", syscall(SYS_bpf, 0, nullptr, 0));\n"
            // Past the filter, a folder that is not there is the kernel's first answer, before privileges.
            "  say(\"mount\", mount(\"none\", \"/not-there\", \"tmpfs\", 0, nullptr));\n"
            "  say(\"unshare\", unshare(CLONE_NEWUSER));\n"
            // What every program does stays allowed: the personality asked for, threads, a program started.
            "  say(\"personality-asked\", personality(0xffffffff));\n"
            "  std::vector<std::thread> threads;\n"
            "  int ran[8] = {};\n"
            "  for (int i = 0; i < 8; ++i) threads.emplace_back([&ran, i] { ran[i] = 1; });\n"
            "  for (auto& t : threads) t.join();\n"
            "  int n = 0;\n  for (int r : ran) n += r;\n"
            "  std::printf(\"threads %d\\n\", n);\n"
            "  pid_t pid; char* argv[] = {(char*)\"true\", nullptr};\n"
            "  status = -1;\n"
            "  if (posix_spawn(&pid, \"/bin/true\", nullptr, nullptr, argv, nullptr) == 0) waitpid(pid, &status, 0);\n"
            "  std::printf(\"spawned %d\\n\", status);\n"
            "}\n");
    o = run({"./calls"});
    EXPECT_EQ(o.words(), "exit status 0") << o.output;
    std::map<std::string, std::string> said;
    std::istringstream lines(o.output);
    for (std::string what, value; lines >> what >> value;) said[what] = value;
    const std::map<std::string, int> cases = {
        {"unshare", EPERM},          {"clone", EPERM},       {"clone3", ENOSYS},      {"ptrace", EPERM},
        {"keyctl", EPERM},           {"process_vm_readv", EPERM}, {"userfaultfd", EPERM}, {"personality", EPERM},
        {"bpf", EPERM},              {"mount", EPERM},       {"personality-asked", 0},
    };
    for (const auto& [call, error] : cases) EXPECT_EQ(said[call], std::to_string(error)) << call << "\n" << o.output;
    EXPECT_EQ(said["threads"], "8") << o.output;
    EXPECT_EQ(said["spawned"], "0") << o.output;
}

TEST_F(sandbox, without_root_the_limits_hold_per_process_and_the_runner_says_so) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the runner as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) {
        if (const char* all = std::getenv("GENV_NO_SKIP"); all && *all) FAIL() << "no /usr/bin/setpriv (util-linux)";
        GTEST_SKIP() << "no /usr/bin/setpriv";
    }
    const uid_t nobody = 65534;
    ASSERT_EQ(chown(job.c_str(), nobody, nobody), 0);
    std::string command = "cd / && /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " GENV_RUN " --job " +
                          job.string() +
                          " --env PATH=/usr/bin:/bin -- /bin/sh -c 'grep Seccomp: /proc/self/status; stat -f -c %T .; "
                          "grep \"Max processes\" /proc/self/limits' 2>&1";
    std::string said;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) said.append(buffer, n);
        EXPECT_EQ(pclose(p), 0) << said;
    }
    EXPECT_NE(said.find("sandbox: no cgroup for jobs (not root): a job's memory and processes are held per process "
                        "only; no file system of a job's own (not root): its folder is held per file only\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("\"words\": \"exit status 0\""), std::string::npos) << said;
    // The filter and the per-process limits hold; the folder is the caller's own.
    std::string output = read_file(job / "output.txt");
    EXPECT_EQ(output.rfind("Seccomp:\t2\n", 0), 0u) << output;
    EXPECT_EQ(output.find("tmpfs"), std::string::npos) << output;
    std::istringstream limit(output.substr(std::min(output.size(), output.find("Max processes"))));
    std::string max, processes, soft, hard;
    limit >> max >> processes >> soft >> hard;
    EXPECT_EQ(soft, std::to_string(classroom::run_limits.processes)) << output;
    EXPECT_EQ(hard, soft);
}

}  // namespace
