// genv-run: one job in the sandbox, from the command line (tools/grade.py's way).
//
//   genv-run [--compile|--run] [--time S] --job DIR [--ro DIR]... [--env K=V]... -- COMMAND ARGS...
//
// Prints one JSON line, {"how", "code", "words", "output_size", "seconds"}, and
// writes the output's kept part to DIR/output.txt. --compile takes the
// compilers' limits, --run (the default) a graded program's; --time S holds
// both its CPU and its wall time to S seconds.
#include "sandbox.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: genv-run [--compile|--run] [--time S] --job DIR [--ro DIR]... [--env K=V]... "
                         "-- COMMAND ARGS...\n");
    return 2;
}

std::string json_string(const std::string& s) {
    std::string j = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            j += '\\';
            j += static_cast<char>(c);
        } else if (c < 0x20) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", c);
            j += e;
        } else {
            j += static_cast<char>(c);
        }
    }
    return j + "\"";
}

const char* how_name(classroom::outcome::end how) {
    switch (how) {
    case classroom::outcome::end::exited: return "exited";
    case classroom::outcome::end::signalled: return "signalled";
    case classroom::outcome::end::out_of_time: return "out_of_time";
    case classroom::outcome::end::output_cut: return "output_cut";
    case classroom::outcome::end::not_started: return "not_started";
    }
    return "";
}

// The job could leave anything under the output's name (a link out of the
// folder, a FIFO): it is removed and the file made anew, never followed.
bool write_output(const std::string& job, const std::string& text) {
    std::string path = job + "/output.txt";
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    classroom::limits l = classroom::run_limits;
    std::string job;
    std::vector<std::string> read_only, env, command;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--compile") {
            l = classroom::compile_limits;
        } else if (a == "--run") {
            l = classroom::run_limits;
        } else if (i + 1 >= argc) {
            return usage();
        } else if (a == "--job") {
            job = argv[++i];
        } else if (a == "--ro") {
            read_only.push_back(argv[++i]);
        } else if (a == "--env") {
            env.push_back(argv[++i]);
        } else if (a == "--time") {
            char* end = nullptr;
            long s = std::strtol(argv[++i], &end, 10);
            if (*end || s <= 0) return usage();
            l.cpu_seconds = l.wall_seconds = static_cast<int>(s);
        } else {
            return usage();
        }
    }
    command.assign(argv + i, argv + argc);
    if (job.empty() || command.empty()) return usage();

    classroom::outcome o = classroom::run_sandboxed(job, command, l, env, read_only);
    bool written = o.how == classroom::outcome::end::not_started || write_output(job, o.output);
    std::printf("{\"how\": \"%s\", \"code\": %d, \"words\": %s, \"output_size\": %lld, \"seconds\": %.3f}\n",
                how_name(o.how), o.code, json_string(o.words()).c_str(), o.output_size, o.seconds);
    if (!written) {
        std::fprintf(stderr, "genv-run: cannot write %s/output.txt: %s\n", job.c_str(), std::strerror(errno));
        return 1;
    }
    return o.how == classroom::outcome::end::not_started ? 1 : 0;
}
