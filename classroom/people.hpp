// People and their secrets: the teacher's and each student's sign-in address,
// and the session a sign-in opens. Secrets are random and kept only as hashes.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store.hpp"

namespace classroom {

std::string random_secret();                   // 128 random bits from the kernel, as 32 hex digits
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
    // A student per non-blank line of the class list, each with their sign-in secret.
    std::vector<std::pair<person, std::string>> add_students(const std::string& class_list);
    // A new sign-in secret for one student: the old one stops working and the student's sessions end.
    std::optional<std::string> new_student_secret(id student);
    // A sign-in secret opens a session: its person and the session's secret (the cookie).
    std::optional<std::pair<person, std::string>> sign_in(const std::string& secret);
    // The person of a session that has not ended.
    std::optional<person> by_session(const std::string& session_secret);
    void sign_out(const std::string& session_secret);

private:
    store& store_;
};

}  // namespace classroom
