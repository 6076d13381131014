// The request log: one line a request on standard error, as
//   2026-03-02T09:15:04.123Z GET /api/me 200 3ms
// (the time in UTC, the method, the path, the status, the milliseconds taken).
// Never a secret: a sign-in address's path is cut after /signin/, and no query
// string, cookie, other header or body is written.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace classroom {

// Lines waiting to be written at most: past that a line is dropped (and the drop said
// later) rather than a request kept waiting on whoever reads standard error.
constexpr std::size_t most_waiting_log_lines = 4096;
// The longest path written whole; a longer one is cut.
constexpr std::size_t most_logged_path = 256;

// The path as the log shows it: after any /signin/ only "…", bytes other than printable
// ASCII as %XX, at most most_logged_path bytes of it.
std::string logged_path(const std::string& path);

// Queues the request's line; a thread of its own writes it.
void log_request(const httplib::Request& req, const httplib::Response& res,
                 std::chrono::steady_clock::time_point started);

}  // namespace classroom
