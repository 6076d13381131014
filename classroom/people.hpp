// People and their secrets: the teacher's and each student's sign-in address,
// and the session a sign-in opens. Secrets are random and kept only as hashes.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store.hpp"

namespace classroom {

std::string random_secret();                   // 128 random bits from the kernel, as 32 hex digits
// A student's sign-in code: 50 random bits as 10 characters of code_alphabet, to be typed from
// paper. The alphabet has no O, I, L or U; one typed (for 0 or 1) is read as the digit it looks like.
constexpr const char* code_alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t code_length = 10;
std::string random_code();
// A code as typed (any case, dashes and spaces anywhere) in its one form; nullopt when it is not one.
std::optional<std::string> code_of(const std::string& typed);
// A code grouped for reading: ABCDE-FGHJK.
std::string grouped_code(const std::string& code);
std::string sha256_hex(const std::string& s);  // the hash a secret is stored as
// The token a session's page sends back on every change: derived from the session's
// secret, so it is never stored and a page of another site cannot know it.
std::string csrf_token(const std::string& session_secret);
millis now_millis();

// A session ends this long after its sign-in: a school day and its evening's
// homework, so a student signs in once a day; a session left open on a shared
// school computer does not last into the next day. Signing in again is opening
// one's address again.
constexpr millis session_lifetime = 12LL * 60 * 60 * 1000;

class people {
public:
    explicit people(store& s) : store_(s) {}
    // The teacher's sign-in secret: a new one replaces any earlier (made at the first start and on
    // request) and ends the teacher's sessions.
    std::string new_teacher_secret();
    bool has_teacher() { return store_.teacher().has_value(); }
    // A student per non-blank line of the class list, each with their sign-in code.
    std::vector<std::pair<person, std::string>> add_students(const std::string& class_list);
    // The names of a class list that some student has already (or that it has twice).
    std::vector<std::string> namesakes(const std::string& class_list);
    // A new sign-in code for one student: the old one (code or address) stops working and the
    // student's sessions end.
    std::optional<std::string> new_student_code(id student);
    // Takes a student off the class list (their work stays; they are signed out and cannot
    // sign in), or brings one back. False when there is no such student.
    bool set_removed(id student, bool removed);
    // A sign-in secret or code opens a session: its person and the session's secret (the cookie).
    // A removed student's is refused.
    std::optional<std::pair<person, std::string>> sign_in(const std::string& secret);
    // The person of a session that has not ended.
    std::optional<person> by_session(const std::string& session_secret);
    void sign_out(const std::string& session_secret);

private:
    store& store_;
};

// The names the class table, the students' list and grading show: a second student of a
// name (by key) is "Name (2)", a third "Name (3)", so that namesakes are told apart.
std::map<id, std::string> shown_names(const std::vector<person>& students);

// Failed sign-ins allowed from one client within a window; past them the client waits for
// the window's end. The clients are kept in a table of at most sign_in_clients_tracked: when it
// is full of live windows, every further client shares one window, so that an attacker with
// many addresses still gets no more than (sign_in_clients_tracked + 1) * failures a window.
constexpr int sign_in_failures = 10;
constexpr millis sign_in_window = 60'000;
constexpr std::size_t sign_in_clients_tracked = 10'000;

class sign_in_limiter {
public:
    sign_in_limiter(int failures = sign_in_failures, millis window = sign_in_window)
        : failures_(failures), window_(window) {}
    // How long the client must wait before trying again; 0 when it may try now.
    millis wait(const std::string& client, millis now);
    void failed(const std::string& client, millis now);
    int failures() const { return failures_; }
    millis window() const { return window_; }

private:
    struct span {
        millis start = 0;
        int failed = 0;
    };
    std::string counted_as(const std::string& client, millis now);  // under m_
    int failures_;
    millis window_;
    std::mutex m_;
    std::map<std::string, span> clients_;
};

}  // namespace classroom
