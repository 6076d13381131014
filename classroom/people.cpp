// Secrets, their hashes and sessions.
#include "people.hpp"

#include <openssl/sha.h>
#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <stdexcept>

namespace classroom {
namespace {

// Makes and checks what people sign in with: random secrets and typed codes, the sessions that
// follow, and a limit on failed attempts. A secret or code is handed out in clear once, while the
// store gets its SHA-256 hash; signing in hashes what was typed, finds the person and opens a
// session kept the same way. New credentials or a removal also end the person's sessions. The
// limiter keeps its own table under a mutex, apart from the store.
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
    // The text holds at least one other character here, so find_last_not_of cannot fail.
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

void random_bytes(unsigned char* bytes, size_t size) {
    size_t got = 0;
    while (got < size) {
        // getrandom may fill only part of the buffer or be interrupted by a signal, so the loop
        // goes on from where it got to. A real error throws rather than leave guessable bytes.
        ssize_t n = getrandom(bytes + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("no random numbers from the kernel");
        got += static_cast<size_t>(n);
    }
}

// The non-blank lines of a class list, trimmed.
std::vector<std::string> names_in(const std::string& class_list) {
    std::vector<std::string> names;
    size_t start = 0;
    // A last line without a newline counts too: end becomes the list's size, and start = end + 1
    // then ends the loop. The \r of Windows line ends goes in trim.
    while (start <= class_list.size()) {
        size_t end = class_list.find('\n', start);
        if (end == std::string::npos) end = class_list.size();
        std::string name = trim(class_list.substr(start, end - start));
        start = end + 1;
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

// What a sign-in secret or code is looked up by: a code's hash in its one form, so that
// however it was typed it is found.
std::string sign_in_hash(const std::string& typed) {
    // A secret from random_secret has 32 characters, too many for a code, so code_of gives nullopt
    // and it is hashed exactly as typed.
    auto code = code_of(typed);
    return sha256_hex(code ? *code : typed);
}

}  // namespace

// 16 bytes, so 128 random bits written as 32 hex digits.
std::string random_secret() {
    unsigned char bytes[16];
    random_bytes(bytes, sizeof bytes);
    return hex(bytes, sizeof bytes);
}

std::string random_code() {
    // 10 characters of 5 bits each, from 50 of 56 random bits.
    unsigned char bytes[7];
    random_bytes(bytes, sizeof bytes);
    unsigned long long bits = 0;
    for (unsigned char b : bytes) bits = bits << 8 | b;
    std::string code;
    // Takes the lowest five bits and shifts them out. 32 values map evenly onto 32 characters, so
    // none is likelier than another.
    for (size_t i = 0; i < code_length; ++i, bits >>= 5) code += code_alphabet[bits & 31];
    return code;
}

std::optional<std::string> code_of(const std::string& typed) {
    std::string code;
    for (char c : typed) {
        if (c == '-' || c == ' ') continue;
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (c == 'O') c = '0';
        if (c == 'I' || c == 'L') c = '1';
        // strchr also finds the terminating null, so a zero character has to be refused by itself.
        // The size test turns away a character too many before it is added.
        if (c == 0 || !std::strchr(code_alphabet, c) || code.size() == code_length) return std::nullopt;
        code += c;
    }
    if (code.size() != code_length) return std::nullopt;
    return code;
}

// Expects a code in its one form; code_of drops the dash again when it is typed back.
std::string grouped_code(const std::string& code) { return code.substr(0, 5) + "-" + code.substr(5); }

std::string sha256_hex(const std::string& s) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
    return hex(digest, sizeof digest);
}

// Derived from the session's secret, so it needs no storing. The prefix makes it differ from the
// session hash the store holds.
std::string csrf_token(const std::string& session_secret) { return sha256_hex("csrf:" + session_secret); }

millis now_millis() {
    using namespace std::chrono;
    // The system clock, not a steady one: session times are stored and compared after a restart.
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
    for (auto& name : names_in(class_list)) {
        std::string code = random_code();
        id key = store_.add_person(name, false, sha256_hex(code));
        // The code is in clear only in this result; equal names still get a person and a code
        // each.
        added.push_back({person{key, name, false}, code});
    }
    return added;
}

std::vector<std::string> people::namesakes(const std::string& class_list) {
    std::set<std::string> known, again;
    for (auto& p : store_.students()) known.insert(p.name);
    std::vector<std::string> out;
    for (auto& name : names_in(class_list)) {
        // again lets each name be reported once. With Ann known, the list Ann, Bo, Bo, Ann gives
        // Ann and Bo.
        if (known.count(name) && again.insert(name).second) out.push_back(name);
        known.insert(name);
    }
    return out;
}

// Gives nullopt for an unknown key or the teacher's. The new hash replaces the old code's, and
// sessions opened with that code end.
std::optional<std::string> people::new_student_code(id student) {
    auto p = store_.person_by_key(student);
    if (!p || p->teacher) return std::nullopt;
    std::string code = random_code();
    store_.set_sign_in(student, sha256_hex(code));
    store_.remove_sessions_of(student);
    return code;
}

bool people::set_removed(id student, bool removed) {
    auto p = store_.person_by_key(student);
    if (!p || p->teacher) return false;
    store_.set_removed(student, removed);
    // sign_in refuses removed people, but open sessions must be ended here. Bringing a student
    // back does not restore them.
    if (removed) store_.remove_sessions_of(student);
    return true;
}

std::optional<std::pair<person, std::string>> people::sign_in(const std::string& secret) {
    auto p = store_.person_by_sign_in(sign_in_hash(secret));
    if (!p || p->removed) return std::nullopt;
    std::string session = random_secret() + random_secret();
    millis now = now_millis();
    // Expired sessions are cleared at each sign-in, so they do not pile up.
    store_.remove_sessions_before(now - session_lifetime);
    store_.add_session(sha256_hex(session), p->key, now);
    return std::make_pair(*p, session);
}

std::optional<person> people::by_session(const std::string& session_secret) {
    if (session_secret.empty()) return std::nullopt;
    return store_.session_person(sha256_hex(session_secret), now_millis() - session_lifetime);
}

void people::sign_out(const std::string& session_secret) { store_.remove_session(sha256_hex(session_secret)); }

std::map<id, std::string> shown_names(const std::vector<person>& students) {
    std::map<std::string, int> seen;
    std::map<id, std::string> shown;
    for (auto& s : students) {
        // Depends on the order given: the first Ann stays "Ann", the second becomes "Ann (2)".
        int n = ++seen[s.name];
        shown[s.key] = n == 1 ? s.name : s.name + " (" + std::to_string(n) + ")";
    }
    return shown;
}

// Call with m_ held. Bounds the table: a new client finding it full first has expired spans swept
// out, and if that frees nothing it shares the entry "". Clients already in the table keep their
// own.
std::string sign_in_limiter::counted_as(const std::string& client, millis now) {
    if (clients_.count(client) || clients_.size() < sign_in_clients_tracked) return client;
    for (auto i = clients_.begin(); i != clients_.end();)
        i = now - i->second.start >= window_ && !i->first.empty() ? clients_.erase(i) : std::next(i);
    return clients_.size() < sign_in_clients_tracked ? client : "";  // "": everyone past the table's bound
}

// Milliseconds until another attempt is allowed, 0 for now. With 10 failures allowed in 60000 ms
// and a span begun at 1000, the tenth failure makes a call at 31000 return 30000.
millis sign_in_limiter::wait(const std::string& client, millis now) {
    std::lock_guard l(m_);
    auto i = clients_.find(counted_as(client, now));
    if (i == clients_.end() || now - i->second.start >= window_ || i->second.failed < failures_) return 0;
    return i->second.start + window_ - now;
}

void sign_in_limiter::failed(const std::string& client, millis now) {
    std::lock_guard l(m_);
    span& s = clients_[counted_as(client, now)];
    // The window runs from the span's first failure and does not slide; a failure after it has
    // passed opens a new span and counts as 1.
    if (now - s.start >= window_) s = span{now, 0};
    ++s.failed;
}

}  // namespace classroom
