// Feeds the input as the bytes of one connection to the classroom server: the
// requests in it are handled by the server's own routes, over a store in a
// folder of its own, one after another as keep-alive allows. No input may crash
// the server or get an answer of 500 or above: a malformed, oversized or
// unauthorised request is the client's fault and gets a 4xx with its message.
// The inputs carry a student's and the teacher's session, which every input
// finds open, so that the routes behind signing in are reached too.
#include <httplib.h>
#include <sanitizer/common_interface_defs.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "people.hpp"
#include "queue.hpp"
#include "routes.hpp"
#include "store.hpp"

namespace {

namespace fs = std::filesystem;

// The sessions the seeds' cookies name, and the student's sign-in secret.
const char* const teacher_session = "fuzz-teacher-session";
const char* const student_session = "fuzz-student-session";
const char* const student_sign_in = "fuzz-student-sign-in";

// One connection: what the client sent is read, what the server answers is dropped.
class connection final : public httplib::Stream {
public:
    connection(const std::uint8_t* data, size_t size) : data_(reinterpret_cast<const char*>(data)), left_(size) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* p, size_t n) override {
        n = std::min(n, left_);
        std::memcpy(p, data_, n);
        data_ += n;
        left_ -= n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char*, size_t n) override { return static_cast<ssize_t>(n); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 8080;
    }
    socket_t socket() const override { return INVALID_SOCKET; }
    size_t left() const { return left_; }

private:
    const char* data_;
    size_t left_;
};

// A server whose requests come from a connection made of bytes, not a socket.
class server final : public httplib::Server {
public:
    // Handles the requests in c until it closes or ends.
    void handle(connection& c) {
        bool closed = false;
        while (!closed && c.left() > 0) {
            size_t before = c.left();
            if (!process_request(c, false, closed, nullptr) || c.left() == before) break;
        }
    }
};

// The store's folder, removed at the end and when the fuzzer stops on a fault.
std::string folder;
void remove_folder() {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

struct classroom_server {
    std::unique_ptr<classroom::store> db;
    std::unique_ptr<classroom::people> who;
    std::unique_ptr<classroom::compile_queue> queue;
    std::unique_ptr<classroom::server_parts> parts;
    server http;
    classroom::id teacher = 0, student = 0;

    classroom_server() {
        // In memory where there is a memory file system: every commit is synced to the disk.
        std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
        std::string pattern = base + "/fuzz-classroom-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("fuzz_classroom: a folder for the store");
            std::abort();
        }
        folder = pattern;
        __sanitizer_set_death_callback(remove_folder);
        // A web library that compiles nothing: a compile runs the sandbox, but not em++.
        fs::create_directories(folder + "/lib");
        std::ofstream(folder + "/lib/page_flags") << "-O0\n";
        std::ofstream(folder + "/lib/libgenv.a") << "!<arch>\n";
        db = classroom::open_sqlite_store(folder);
        who = std::make_unique<classroom::people>(*db);
        teacher = db->add_person("Teacher", true, classroom::sha256_hex("fuzz-teacher-sign-in"));
        student = db->add_person("Ann", false, classroom::sha256_hex(student_sign_in));
        db->add_person("Bob", false, classroom::sha256_hex("fuzz-bob-sign-in"));
        classroom::id e = db->add_exercise({0, "Circles", "Draw three circles.", "int main() {}\n", "", ""});
        db->save(student, e, "int main() { return 1; }\n", classroom::now_millis());
        queue = std::make_unique<classroom::compile_queue>(
            classroom::compiler_setup{"/bin/true", folder + "/lib", folder + "/lib", folder}, 1, *db, "fuzz");
        parts.reset(new classroom::server_parts{*db, *who, *queue, GENV_CLASSROOM_PAGES, folder + "/no-editor.js"});
        classroom::add_routes(http, *parts);
        http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            if (res.status >= 500) {
                std::fprintf(stderr, "fuzz_classroom: %s %s was answered %d: %s\n", req.method.c_str(),
                             req.path.c_str(), res.status, res.body.c_str());
                remove_folder();
                std::abort();
            }
        });
    }

    // The seeds' sessions are open whatever an earlier input did (signed out, a new address).
    void open_sessions() {
        for (auto [secret, key] : {std::pair{teacher_session, teacher}, std::pair{student_session, student}})
            if (!who->by_session(secret)) db->add_session(classroom::sha256_hex(secret), key, classroom::now_millis());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    // Made once and kept for the whole run (its compile worker included): the store grows as inputs save.
    static classroom_server* s = [] {
        auto* made = new classroom_server;
        // At the end the worker finishes its compile before the folder goes.
        std::atexit([] {
            s->queue.reset();
            remove_folder();
        });
        return made;
    }();
    s->open_sessions();
    connection c(data, size);
    s->http.handle(c);
    return 0;
}
