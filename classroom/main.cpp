// genv-classroom: the classroom server. Students write, run and hand in genv
// programs in a browser; the teacher sets exercises and reads the class table.
//
//   genv-classroom [--listen HOST:PORT] [--data DIR] [--store sqlite[:DIR]|ADDRESS] [--instance NAME] [--new-teacher-link]
//                  [--web-lib DIR] [--workers N] [--behind-proxy ADDR[,ADDR...]] [--pages-origin https://HOST]
//                  [--pages-budget SIZE] [--pages-unused DAYS] [--save-rate COUNT/SECONDS]
//                  [--public-url URL] [--sign-in-rate FAILURES/SECONDS] [--tls-cert FILE --tls-key FILE]
//   genv-classroom --backup FILE [--data DIR | --store sqlite:DIR]
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>

#include "gate.hpp"
#include "people.hpp"
#include "queue.hpp"
#include "routes.hpp"

namespace {

// Starts the classroom server from its command line, or copies a SQLite store to a file and exits.
// main reads the options into local variables, sending a bad one to usage before a store is
// opened, then builds the store, the people, the compile queue and the grader, hands them to the
// routes and puts the gate in front. The helpers before it parse sizes and work out the address
// students are given. Order matters: signals are blocked before those parts are built, and the
// sheet's address is worked out once the gate listens and knows its port.
int usage(const char* why) {
    std::fprintf(stderr,
                 "genv-classroom: %s\n"
                 "usage: genv-classroom [--listen HOST:PORT] [--data DIR] [--store sqlite[:DIR]|postgresql://...]"
                 " [--instance NAME] [--new-teacher-link] [--web-lib DIR] [--workers N] [--behind-proxy ADDR[,ADDR...]]\n"
                 "       [--pages-origin https://HOST] [--pages-budget SIZE] [--pages-unused DAYS] [--save-rate COUNT/SECONDS]\n"
                 "       [--public-url http://HOST[:PORT]] [--sign-in-rate FAILURES/SECONDS] [--tls-cert FILE --tls-key FILE]\n"
                 "       genv-classroom --backup FILE [--data DIR | --store sqlite:DIR]\n",
                 why);
    // Status 2 marks a wrong command line; failures while starting or serving end with 1.
    // Returning it here lets main refuse an option with a single return usage(...).
    return 2;
}

// A size in bytes, with K, M or G (of 1024) after it if it likes; 0 when it is none.
std::int64_t size_of(const std::string& s) {
    // strtod leaves end at the first character that is not part of the number, so what remains is
    // the unit: "2G" gives 2 and "G", which is 2 * 1073741824 = 2147483648 bytes. Fractions work
    // too: "1.5K" is 1536.
    char* end = nullptr;
    double n = std::strtod(s.c_str(), &end);
    std::string unit = end;
    // Only a single capital letter counts as a unit. "GB" or "m" gets scale 0, which the next line
    // turns into "no size".
    double scale = unit == "" ? 1 : unit == "K" ? 1 << 10 : unit == "M" ? 1 << 20 : unit == "G" ? 1 << 30 : 0;
    // !(n > 0) also turns away NaN, which n <= 0 would let through. The 1e18 bound stops "inf" and
    // keeps the cast within 64 bits, whose largest value is about 9.2e18.
    if (end == s.c_str() || !(n > 0) || scale == 0 || n * scale > 1e18) return 0;
    return static_cast<std::int64_t>(n * scale);
}

// With position 0, rfind can match only at the very start, so the rest of the string is not
// searched.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Both spellings of the scheme are ones libpq takes; main passes the address on whole, scheme
// included.
bool postgresql_address(const std::string& s) { return starts_with(s, "postgresql://") || starts_with(s, "postgres://"); }

// An instance's name unless given: its host, its process and a random part, so that two never share one.
std::string default_instance() {
    // The zero fill and the size less one keep a terminating null in place even when a long name
    // is cut without one being written.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "host");
    // Host and process number alone can repeat, after a restart or in containers with equal host
    // names; eight hex digits add 32 random bits.
    return std::string(host) + ":" + std::to_string(getpid()) + ":" + classroom::random_secret().substr(0, 8);
}

// Judges the text alone, without a name lookup: the whole 127 block, the IPv6 loopback address and
// the word localhost count, and another host name does not. ntohl puts the first octet in the top
// eight bits, where the shift finds it.
bool loopback(const std::string& host) {
    in6_addr a6;
    in_addr a4;
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
    return host == "localhost";
}

// This machine's first address that another machine can reach (IPv4 first), or "".
std::string first_outside_address() {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return "";
    std::string v4, v6;
    for (ifaddrs* i = all; i; i = i->ifa_next) {
        // An interface can be listed without an address, so ifa_addr is tested before the lines
        // below read its family.
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET6_ADDRSTRLEN] = {};
        // Each family keeps the first address met, yet the walk goes on to the end: an IPv4
        // address listed after an IPv6 one is still preferred.
        if (i->ifa_addr->sa_family == AF_INET && v4.empty()) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
            v4 = text;
        } else if (i->ifa_addr->sa_family == AF_INET6 && v6.empty()) {
            auto* a = &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr;
            if (IN6_IS_ADDR_LINKLOCAL(a)) continue;  // needs a zone to be typed: no use on paper
            inet_ntop(AF_INET6, a, text, sizeof text);
            // Bracketed here so that a colon and a port can follow; the caller appends them
            // without looking at the family.
            v6 = std::string("[") + text + "]";
        }
    }
    // v4 and v6 hold copies of the text, so nothing points into the list any more.
    freeifaddrs(all);
    return !v4.empty() ? v4 : v6;
}

// The address the sheet gives students: the one the server listens on, unless that is every
// address of the machine (then its first one others reach). Loopback: only this computer.
std::pair<std::string, bool> sheet_address(std::string host, int port, const std::string& scheme) {
    // An IPv6 host arrives in brackets from --listen, while the comparisons below and inet_pton in
    // loopback want it bare.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || host == "0.0.0.0" || host == "::") {
        std::string outside = first_outside_address();
        if (!outside.empty()) return {scheme + "://" + outside + ":" + std::to_string(port), false};
        // With no address others can reach, the sheet falls back to loopback, and the last line
        // then reports true, for "only this computer".
        host = "127.0.0.1";
    }
    // The port has been cut off already, so a colon can only belong to an IPv6 address: "::1" with
    // port 8080 is written [::1]:8080.
    bool v6 = host.find(':') != std::string::npos;
    return {scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port), loopback(host)};
}

}  // namespace

// Options are read left to right. A repeated one replaces the earlier value, except
// --behind-proxy, whose addresses add up.
int main(int argc, char** argv) {
    // The default host is loopback, so other machines reach the server only after --listen says
    // so. Empty strings stand for "not given" in the checks further down.
    std::string listen = "127.0.0.1:8080", data = "classroom-data", web_lib = GENV_WEB_LIB, store = "sqlite",
                instance, pages_origin, public_url, tls_cert, tls_key;
    int sign_in_failures = classroom::sign_in_failures;
    classroom::millis sign_in_window = classroom::sign_in_window;
    bool new_teacher = false;
    std::string backup;
    std::set<std::string> proxies;
    std::int64_t pages_budget = classroom::default_pages_budget;
    classroom::millis pages_unused = classroom::default_pages_unused;
    classroom::save_limits saving;
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. The same
    // number goes to the compile queue and to the grader as its jobs.
    int workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read a value as an
        // option. It gives nullptr when the option came last.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--new-teacher-link") {
            new_teacher = true;
        } else if (a == "--sign-in-rate") {
            int count = 0, seconds = 0;
            char rest = 0;
            // The %c is there to catch anything after the second number: "10/60" fills two fields
            // and passes, "10/60s" fills three and is refused.
            if (!(v = value()) || std::sscanf(v, "%d/%d%c", &count, &seconds, &rest) != 2 || count < 1 ||
                seconds < 1 || seconds > 24 * 3600)
                return usage("--sign-in-rate wants FAILURES/SECONDS, as 10/60");
            sign_in_failures = count;
            sign_in_window = seconds * 1000LL;
        } else if (a == "--public-url") {
            // A missing value and one origin_of turns down both end as nullopt, so one message
            // serves for the two.
            auto o = (v = value()) ? classroom::origin_of(v) : std::nullopt;
            if (!o) return usage("--public-url wants the address students type, as http://classroom.school.example:8080");
            public_url = *o;
        } else if (a == "--pages-budget" || a == "--pages-unused" || a == "--save-rate") {
            // These three share the fetching of the value; each block below then tests for its own
            // name.
            if (!(v = value())) return usage((a + " needs a value").c_str());
            std::string s = v;
            if (a == "--pages-budget" && (pages_budget = size_of(s)) == 0)
                return usage("--pages-budget wants a size, as 2G, 500M or 100000");
            if (a == "--pages-unused") {
                char* end = nullptr;
                double days = std::strtod(v, &end);
                // An empty value leaves *end at the terminating null but reads as 0 days, so the
                // second test refuses it. For 30 days the line below gives 30 * 24 * 3600 * 1000 =
                // 2592000000 ms.
                if (*end || !(days > 0) || days > 36500) return usage("--pages-unused wants a number of days, as 30");
                pages_unused = static_cast<classroom::millis>(days * 24 * 3600 * 1000);
            }
            if (a == "--save-rate") {
                int count = 0, seconds = 0;
                char rest = 0;
                if (std::sscanf(v, "%d/%d%c", &count, &seconds, &rest) != 2 || count < 1 || seconds < 1 ||
                    seconds > 24 * 3600)
                    return usage("--save-rate wants COUNT/SECONDS, as 60/60");
                saving.saves = count;
                saving.per = seconds * 1000LL;
            }
        } else if (a == "--tls-cert" || a == "--tls-key") {
            // An empty file name is refused because an empty tls_cert later means plain HTTP.
            if (!(v = value()) || !*v) return usage((a + " wants a PEM file").c_str());
            (a == "--tls-cert" ? tls_cert : tls_key) = v;
        } else if (a == "--backup") {
            if (!(v = value()) || !*v) return usage("--backup wants the file to write the copy to");
            backup = v;
        } else if (a == "--listen" || a == "--data" || a == "--web-lib" || a == "--workers" || a == "--store" ||
                   a == "--instance" || a == "--behind-proxy" || a == "--pages-origin") {
            if (!(v = value())) return usage((a + " needs a value").c_str());
            if (a == "--store") store = v;
            // Empty is refused because an empty instance means "none given" below, where a name is
            // made up.
            if (a == "--instance" && (instance = v).empty()) return usage("--instance needs a name");
            if (a == "--listen") listen = v;
            if (a == "--pages-origin") {
                auto o = classroom::origin_of(v);
                if (!o) return usage("--pages-origin wants an origin, as https://pages.example");
                pages_origin = *o;
            }
            if (a == "--data") data = v;
            if (a == "--web-lib") web_lib = v;
            if (a == "--behind-proxy") {
                std::string list = v;
                // The <= lets the loop look at an empty last item too, so an empty list or a
                // trailing comma yields "" and is refused by inet_pton. std::min turns "no more
                // commas" into the end of the list.
                for (size_t at = 0; at <= list.size();) {
                    size_t end = std::min(list.find(',', at), list.size());
                    in6_addr parsed;
                    std::string one = list.substr(at, end - at);
                    if (inet_pton(AF_INET, one.c_str(), &parsed) != 1 && inet_pton(AF_INET6, one.c_str(), &parsed) != 1)
                        return usage("--behind-proxy wants the proxies' addresses, as 10.0.0.5,10.0.0.6");
                    // The address is kept as typed; parsed served only to check its form.
                    proxies.insert(one);
                    at = end + 1;
                }
            }
            // atoi gives 0 for text that does not start with a number, so words fall under the
            // same bound.
            if (a == "--workers" && (workers = std::atoi(v)) < 1) return usage("--workers needs a number from 1");
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }
    // The last colon parts host and port, since an IPv6 host has colons of its own: "[::1]:8080"
    // gives "[::1]" and 8080. Without a colon the port is 0, and the check returns before the host
    // is cut out.
    size_t colon = listen.rfind(':');
    int port = colon == std::string::npos ? 0 : std::atoi(listen.c_str() + colon + 1);
    if (port <= 0 || port > 65535) return usage("--listen wants HOST:PORT, as 127.0.0.1:8080");
    std::string host = listen.substr(0, colon);
    // True when exactly one of the two was given.
    if (tls_cert.empty() != tls_key.empty()) return usage("--tls-cert and --tls-key go together");
    const std::string scheme = tls_cert.empty() ? "http" : "https";
    // sqlite:DIR: the SQLite file in DIR, which instances on one machine may share.
    std::string sqlite_folder = store == "sqlite" ? data : starts_with(store, "sqlite:") ? store.substr(7) : "";
    // "sqlite:" with nothing after it leaves the folder empty and is refused here too. Past this
    // point an empty sqlite_folder means PostgreSQL.
    if (sqlite_folder.empty() && !postgresql_address(store))
        return usage("--store wants sqlite, sqlite:DIR or a postgresql://... address");
    if (instance.empty()) instance = default_instance();
    // The copy is made and the process ends before folders are created or a port is opened.
    if (!backup.empty()) {
        if (sqlite_folder.empty())
            return usage("--backup copies a SQLite store; a PostgreSQL one is backed up with pg_dump (docs/classroom.md)");
        try {
            std::int64_t size = classroom::backup_sqlite_store(sqlite_folder, backup);
            std::printf("genv-classroom: %s/classroom.sqlite backed up to %s (%lld bytes)\n", sqlite_folder.c_str(),
                        backup.c_str(), static_cast<long long>(size));
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "genv-classroom: %s\n", e.what());
            return 1;
        }
    }

    // SIGINT and SIGTERM stop the server between requests; the store is consistent at any moment anyway.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Threads inherit this mask, so it must be set before the store, queue, grader or gate can
    // start one. In a thread that left them unblocked, SIGINT or SIGTERM would end the process at
    // once, and sigwait below would not get them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a connection the browser has closed then fails with EPIPE instead of killing the
    // whole server.
    signal(SIGPIPE, SIG_IGN);

    try {
        // Needed with PostgreSQL as well: the queue and the grader are given this folder whatever
        // the store is.
        std::filesystem::create_directories(data);
        // SQLite in a folder (the data folder unless given), or a PostgreSQL shared by instances.
        if (!sqlite_folder.empty()) std::filesystem::create_directories(sqlite_folder);
        // Made first and so destroyed last: the people, the queue and the grader all hold on to
        // this store, and the grader's destructor gives unfinished work back to it.
        auto db = !sqlite_folder.empty() ? classroom::open_sqlite_store(sqlite_folder)
                                         : classroom::open_postgresql_store(store);
        classroom::people who(*db);
        std::string teacher_secret;
        // Stays empty on an ordinary start. The store gets only the secret's hash, so the printout
        // further down is the one chance to read it.
        if (!who.has_teacher() || new_teacher) teacher_secret = who.new_teacher_secret();
        // Only a warning: the server still starts without the library.
        if (!std::filesystem::exists(web_lib + "/libgenv.a") || !std::filesystem::exists(web_lib + "/page_flags"))
            std::fprintf(stderr, "genv-classroom: no web library in %s (build it with ./scripts/web.sh --lib): Run "
                                 "will report that nothing compiles\n", web_lib.c_str());
        classroom::compile_queue queue(
            {"/usr/bin/em++", web_lib, GENV_CLASSROOM_INCLUDES, data, pages_budget, pages_unused}, workers, *db,
            instance);
        // The remaining fields keep their defaults from grading_setup: 10 seconds a program and
        // clang++ as the compiler.
        classroom::grader grading({GENV_PYTHON, GENV_GRADE, GENV_RUN, GENV_BUILD, data, workers}, *db, instance);
        classroom::server_parts parts{*db, who, queue, GENV_CLASSROOM_PAGES, GENV_CLASSROOM_EDITOR, &grading, saving,
                                      pages_origin};
        parts.proxies = proxies;
        parts.sign_in_failures = sign_in_failures;
        parts.sign_in_window = sign_in_window;
        parts.manual = GENV_CLASSROOM_INCLUDES "/genv/graphics.hpp";
        classroom::routed_server server;
        classroom::add_routes(server, parts);
        // Every connection the gate holds is a descriptor: as many as the system lets this process have.
        rlimit files{};
        // A process may raise its soft limit up to the hard one without privileges. If the call
        // fails, the old limit simply stays.
        if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
        }
        classroom::gate_limits limits;
        limits.body_bytes = classroom::max_request_body;
        limits.upload_bytes = classroom::max_upload_body;
        limits.uploads = classroom::takes_uploads;
        limits.proxies = proxies;
        classroom::gate door(server, limits);
        std::string tls_error;
        // The certificate and key are tried before the port is opened, so a bad pair ends the
        // start before a browser can connect.
        if (!tls_cert.empty() && !door.use_tls(tls_cert, tls_key, tls_error)) {
            std::fprintf(stderr, "genv-classroom: cannot use %s and %s for HTTPS: %s\n", tls_cert.c_str(),
                         tls_key.c_str(), tls_error.c_str());
            return 1;
        }
        parts.tls = !tls_cert.empty();
        if (!door.listen(host, port)) {
            std::fprintf(stderr, "genv-classroom: cannot listen on %s: %s\n", listen.c_str(), std::strerror(errno));
            return 1;
        }
        if (!public_url.empty()) {
            parts.public_url = public_url;
            parts.public_url_given = true;
        } else {
            // door.port() is asked rather than the option, so this has to come after listen has
            // succeeded.
            auto [url, local] = sheet_address(host, door.port(), scheme);
            parts.public_url = url;
            parts.only_this_computer = local;
            if (local)
                std::printf("genv-classroom: the sheet's addresses work only on this computer (%s): --listen 0.0.0.0:%d "
                            "or --public-url gives one the class can reach\n", url.c_str(), door.port());
        }
        // The terminal shows the public address if one was given, else the --listen text as typed.
        std::string here = public_url.empty() ? scheme + "://" + listen : public_url;
        std::printf("genv-classroom: serving %s/ with its data in %s\n", here.c_str(), data.c_str());
        if (tls_cert.empty() && proxies.empty() && !loopback(host))
            std::printf("genv-classroom: warning: without HTTPS, sign-in addresses and sessions travel in the clear "
                        "on the network: give --tls-cert and --tls-key, or put a proxy that speaks HTTPS in front "
                        "(--behind-proxy)\n");
        if (!teacher_secret.empty())
            std::printf("genv-classroom: the teacher signs in at %s/signin/%s\n", here.c_str(), teacher_secret.c_str());
        else
            std::printf("genv-classroom: the teacher's sign-in address was printed at the first start; "
                        "--new-teacher-link makes a new one\n");
        // Into a pipe or a log file stdout is buffered in blocks; without the flush the sign-in
        // address could stay unseen while run blocks below.
        std::fflush(stdout);
        // sigwait takes the blocked signals in an ordinary thread, so door.stop() runs outside a
        // signal handler, where few functions may be called.
        std::thread stopper([&] {
            int s;
            sigwait(&stop_signals, &s);
            door.stop();
        });
        stopper.detach();
        // Holds the main thread until the door is stopped; leaving the block then destroys the
        // parts in reverse order.
        door.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "genv-classroom: %s\n", e.what());
        return 1;
    }
    return 0;
}
