#include "request_log.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace classroom {
namespace {

// The lines on their way to standard error. Made once and never destroyed: the writer
// thread may still wait on it while the process ends.
struct log_queue {
    std::mutex m;
    std::condition_variable more;
    std::deque<std::string> lines;
    std::size_t dropped = 0;

    log_queue() { std::thread([this] { write_on(); }).detach(); }

    void add(std::string line) {
        {
            std::lock_guard l(m);
            if (lines.size() >= most_waiting_log_lines) {
                ++dropped;
                return;
            }
            lines.push_back(std::move(line));
        }
        more.notify_one();
    }

    void write_on() {
        for (;;) {
            std::deque<std::string> now;
            std::size_t lost = 0;
            {
                std::unique_lock l(m);
                more.wait(l, [&] { return !lines.empty() || dropped > 0; });
                now.swap(lines);
                std::swap(lost, dropped);
            }
            std::string text;
            if (lost > 0) text += "request log: " + std::to_string(lost) + " lines dropped (standard error was slow)\n";
            for (auto& line : now) text += line;
            // Whole, in as few writes as it takes; a failed write is given up, never retried
            // in a loop.
            for (std::size_t at = 0; at < text.size();) {
                ssize_t n = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
        }
    }
};

log_queue& queue() {
    static log_queue* q = new log_queue;
    return *q;
}

std::string escaped(const std::string& s, std::size_t most) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s.substr(0, most)) {
        if (c > 0x20 && c < 0x7f && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (s.size() > most) out += "…";
    return out;
}

}  // namespace

std::string logged_path(const std::string& path) {
    // Wherever it stands and however it is written: a mistyped address carries its secret too.
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t at = lower.find("/signin/");
    if (at != std::string::npos) return escaped(path.substr(0, at + 8), most_logged_path) + "…";
    return escaped(path, most_logged_path);
}

void log_request(const httplib::Request& req, const httplib::Response& res,
                 std::chrono::steady_clock::time_point started) {
    using namespace std::chrono;
    auto taken = duration_cast<milliseconds>(steady_clock::now() - started).count();
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char when[80];  // room for any int the fields could hold, as the compiler counts
    std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
    queue().add(std::string(when) + " " + escaped(req.method, 16) + " " + logged_path(req.path) + " " +
                std::to_string(res.status) + " " + std::to_string(taken) + "ms\n");
}

}  // namespace classroom
