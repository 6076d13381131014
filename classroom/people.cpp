// Secrets, their hashes and sessions.
#include "people.hpp"

#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace classroom {
namespace {

std::string hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

std::string random_secret() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("no random numbers from the kernel");
        got += static_cast<size_t>(n);
    }
    return hex(bytes, sizeof bytes);
}

std::string sha256_hex(const std::string& s) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
    return hex(digest, sizeof digest);
}

std::string csrf_token(const std::string& session_secret) { return sha256_hex("csrf:" + session_secret); }

millis now_millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string people::new_teacher_secret() {
    std::string secret = random_secret();
    if (auto t = store_.teacher()) {
        // A new address is made when the old one may be known to others: whoever used it is signed out.
        store_.set_sign_in(t->key, sha256_hex(secret));
        store_.remove_sessions_of(t->key);
    } else {
        store_.add_person("Teacher", true, sha256_hex(secret));
    }
    return secret;
}

std::vector<std::pair<person, std::string>> people::add_students(const std::string& class_list) {
    std::vector<std::pair<person, std::string>> added;
    size_t start = 0;
    while (start <= class_list.size()) {
        size_t end = class_list.find('\n', start);
        if (end == std::string::npos) end = class_list.size();
        std::string name = trim(class_list.substr(start, end - start));
        start = end + 1;
        if (name.empty()) continue;
        std::string secret = random_secret();
        id key = store_.add_person(name, false, sha256_hex(secret));
        added.push_back({person{key, name, false}, secret});
    }
    return added;
}

std::optional<std::string> people::new_student_secret(id student) {
    auto p = store_.person_by_key(student);
    if (!p || p->teacher) return std::nullopt;
    std::string secret = random_secret();
    store_.set_sign_in(student, sha256_hex(secret));
    store_.remove_sessions_of(student);
    return secret;
}

std::optional<std::pair<person, std::string>> people::sign_in(const std::string& secret) {
    auto p = store_.person_by_sign_in(sha256_hex(secret));
    if (!p) return std::nullopt;
    std::string session = random_secret() + random_secret();
    millis now = now_millis();
    store_.remove_sessions_before(now - session_lifetime);
    store_.add_session(sha256_hex(session), p->key, now);
    return std::make_pair(*p, session);
}

std::optional<person> people::by_session(const std::string& session_secret) {
    if (session_secret.empty()) return std::nullopt;
    return store_.session_person(sha256_hex(session_secret), now_millis() - session_lifetime);
}

void people::sign_out(const std::string& session_secret) { store_.remove_session(sha256_hex(session_secret)); }

}  // namespace classroom
