// The JSON API and the pages. Every route says who may use it; every request
// that changes something proves it comes from our own page (the session's
// token in a header, and the browser's Origin and Sec-Fetch-Site); a student
// reaches only their own work.
#include "routes.hpp"
#include "project.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

namespace classroom {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using httplib::Request;
using httplib::Response;

const char* const cookie_name = "genv_session";
const std::string unavailable = "the classroom cannot reach its store just now, try again: ";

// A refusal that becomes a 4xx answer with its message.
struct refused {
    int status;
    std::string message;
};

void send(Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

std::string cookie(const Request& req) {
    std::string all = req.get_header_value("Cookie");
    std::string want = std::string(cookie_name) + "=";
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find(';', at);
        if (end == std::string::npos) end = all.size();
        size_t b = all.find_first_not_of(' ', at);
        if (b < end && all.compare(b, want.size(), want) == 0) return all.substr(b + want.size(), end - b - want.size());
        at = end + 1;
    }
    return "";
}

// A forwarded header's first value (the one the first proxy set), from a proxy of ours only.
std::string forwarded(const Request& req, const server_parts& p, const char* name) {
    if (!p.proxies.count(req.remote_addr)) return "";
    std::string v = req.get_header_value(name);
    v = v.substr(0, v.find(','));
    size_t b = v.find_first_not_of(" \t"), e = v.find_last_not_of(" \t");
    return b == std::string::npos ? "" : v.substr(b, e - b + 1);
}

// The scheme and host the browser used: the gate's own, or as a proxy of ours forwards them.
std::string scheme_of(const Request& req, const server_parts& p) {
    if (p.tls) return "https";
    std::string f = forwarded(req, p, "X-Forwarded-Proto");
    return strcasecmp(f.c_str(), "https") == 0 ? "https" : "http";
}
std::string host_of(const Request& req, const server_parts& p) {
    std::string f = forwarded(req, p, "X-Forwarded-Host");
    return f.empty() ? req.get_header_value("Host") : f;
}

// A change must come from a page of this server: a browser names the page's origin and site.
void check_same_origin(const Request& req, const server_parts& p) {
    if (req.has_header("Origin")) {
        std::string origin = req.get_header_value("Origin"), host = host_of(req, p);
        if (origin != scheme_of(req, p) + "://" + host)
            throw refused{403, "refused: the request comes from another site (" + origin + ")"};
    }
    if (req.has_header("Sec-Fetch-Site") && req.get_header_value("Sec-Fetch-Site") != "same-origin")
        throw refused{403, "refused: the request comes from another site"};
}

json body_of(const Request& req) {
    json j = json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) throw refused{400, "the request's body is not a JSON object"};
    return j;
}

std::string text_field(const json& j, const char* name, bool required = true) {
    auto f = j.find(name);
    if (f == j.end() || f->is_null()) {
        if (required) throw refused{400, std::string("missing field: ") + name};
        return "";
    }
    if (!f->is_string()) throw refused{400, std::string("not text: ") + name};
    return f->get<std::string>();
}

id number_field(const json& j, const char* name) {
    auto f = j.find(name);
    if (f == j.end() || !f->is_number_integer()) throw refused{400, std::string("missing or not a whole number: ") + name};
    return f->get<id>();
}

id number_in_path(const Request& req, int i = 1) {
    try {
        return std::stoll(req.matches[i]);
    } catch (...) {
        throw refused{404, "no such thing"};
    }
}

std::string name_field(const json& j, const char* field) {
    std::string n = text_field(j, field);
    size_t b = n.find_first_not_of(" \t\r\n");
    n = b == std::string::npos ? "" : n.substr(b, n.find_last_not_of(" \t\r\n") - b + 1);
    if (n.empty()) throw refused{400, std::string(field) + ": a name is needed"};
    if (n.size() > max_name) throw refused{413, std::string(field) + ": at most " + std::to_string(max_name) + " bytes"};
    if (n.find_first_of("\r\n") != std::string::npos) throw refused{400, std::string(field) + ": one line"};
    return n;
}

// Whom failed sign-ins are counted against: the peer, or for a proxy of ours the client it
// names last (the one it saw itself). An IPv6 client has a /64 of its own: counted as one.
std::string client_of(const Request& req, const std::set<std::string>& proxies) {
    std::string who = req.remote_addr;
    if (proxies.count(who) && req.has_header("X-Forwarded-For")) {
        std::string chain = req.get_header_value("X-Forwarded-For");
        size_t comma = chain.rfind(',');
        who = chain.substr(comma == std::string::npos ? 0 : comma + 1);
        who.erase(0, who.find_first_not_of(' '));
        who.erase(who.find_last_not_of(' ') + 1);
    }
    in6_addr a;
    if (inet_pton(AF_INET6, who.c_str(), &a) == 1) {
        std::memset(a.s6_addr + 8, 0, 8);
        char text[INET6_ADDRSTRLEN];
        if (inet_ntop(AF_INET6, &a, text, sizeof text)) who = std::string(text) + "/64";
    }
    return who;
}

json person_json(const person& p) { return {{"key", p.key}, {"name", p.name}, {"role", p.teacher ? "teacher" : "student"}}; }

// Files as the API gives them, each source's with its text.
json files_with_text(store& db, const std::vector<file_ref>& files) {
    json all = files_json(files);
    for (size_t i = 0; i < files.size(); ++i)
        if (is_source(files[i].name)) all[i]["text"] = db.blob(files[i].hash).value_or("");
    return all;
}

json exercise_json(store& db, const exercise& e, bool teacher) {
    json j{{"key", e.key},           {"title", e.title}, {"text", e.text}, {"starting_code", e.starting_code},
           {"files", files_json(e.files)}, {"check", teacher ? e.check : why_no_check(e).empty()}};
    if (teacher) {
        j["script"] = e.script;
        j["solution"] = e.solution;
        j["starting_files"] = files_with_text(db, e.starting_files);
    }
    return j;
}

// A project's sources by name, main.cpp's among them, as the compiler gets them: those the
// request named by hash read from what it brought or from the store.
std::map<std::string, std::string> sources_of(store& db, const project& p) {
    auto all = p.sources;
    for (auto& f : p.files)
        if (is_source(f.name) && !all.count(f.name)) {
            auto b = p.fresh.find(f.hash);
            all[f.name] = b != p.fresh.end() ? b->second : db.blob(f.hash).value_or("");
        }
    return all;
}

json optional_millis(const std::optional<millis>& m) { return m ? json(*m) : json(nullptr); }

json hand_in_json(const std::optional<hand_in>& h) {
    return h ? json{{"version", h->version}, {"at", h->at}, {"number", h->number}} : json(nullptr);
}

json compiled_json(const std::optional<bool>& c) { return c ? json(*c) : json(nullptr); }

json status_json(const std::string& job, const compile_status& s, const std::string& pages_origin) {
    static const char* states[] = {"queued", "running", "done"};
    json d = json::array();
    for (auto& x : s.diagnostics)
        d.push_back({{"file", x.file}, {"line", x.line}, {"column", x.column}, {"severity", x.severity}, {"text", x.text}});
    json j{{"job", job},         {"state", states[static_cast<int>(s.now)]}, {"position", s.position},
           {"diagnostics", d}, {"messages", s.messages},                  {"words", s.words}};
    if (s.now == compile_status::state::done) j["compiled"] = s.compiled;
    if (s.compiled) j["page"] = pages_origin + "/run/" + s.page + "/page.html";
    return j;
}

std::string read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw refused{404, "no such page"};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A compiled page's files are sent from the disk in pieces of stream_piece as the client takes
// them, never read whole. One larger than large_download holds one of most_large_downloads
// places while it is sent (and one of the server's threads): beyond, 503. A class's Runs
// load their pages in moments each; a flood of downloads waits.
constexpr size_t stream_piece = 64 * 1024;
constexpr off_t large_download = 1 << 20;
constexpr int most_large_downloads = 16;
std::atomic<int> large_downloads{0};

// A file open for sending, closed (and its place given back) when the answer is done with it.
struct open_file {
    int fd = -1;
    bool large = false;
    std::vector<char> piece;
    ~open_file() {
        if (fd >= 0) ::close(fd);
        if (large) --large_downloads;
    }
};

// Sends a regular file as the client reads it; false when there is none at the path.
bool stream_file(Response& res, const std::string& path, const char* type) {
    auto f = std::make_shared<open_file>();
    f->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (f->fd < 0 || ::fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_size > large_download) {
        if (++large_downloads > most_large_downloads) {
            --large_downloads;
            res.set_header("Retry-After", "1");
            throw refused{503, "the server is sending as many large files as it may at once: try again"};
        }
        f->large = true;
    }
    res.set_content_provider(static_cast<size_t>(st.st_size), type,
                             [f](size_t offset, size_t length, httplib::DataSink& sink) {
                                 f->piece.resize(stream_piece);
                                 ssize_t n = ::pread(f->fd, f->piece.data(), std::min(length, stream_piece),
                                                     static_cast<off_t>(offset));
                                 return n > 0 && sink.write(f->piece.data(), static_cast<size_t>(n));
                             });
    return true;
}

// Bytes already in memory (a stored file), sent as the client reads them: one larger than
// large_download holds a place of the large downloads' meanwhile, as a file from the disk does.
struct held_bytes {
    std::string bytes;
    bool large = false;
    ~held_bytes() {
        if (large) --large_downloads;
    }
};

void send_bytes(Response& res, std::optional<std::string> bytes, const char* type) {
    auto held = std::make_shared<held_bytes>();
    if (!bytes) throw refused{404, "no such file"};
    held->bytes = std::move(*bytes);
    if (held->bytes.size() > static_cast<size_t>(large_download)) {
        if (++large_downloads > most_large_downloads) {
            --large_downloads;
            res.set_header("Retry-After", "1");
            throw refused{503, "the server is sending as many large files as it may at once: try again"};
        }
        held->large = true;
    }
    res.set_content_provider(held->bytes.size(), type, [held](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(held->bytes.data() + offset, std::min(length, stream_piece));
    });
}

// The font a program in the classroom finds where Debian keeps it (fonts-dejavu-core).
const std::string served_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class api {
public:
    explicit api(server_parts& p) : p_(p) {}

    enum class access { anyone, person, teacher };

    // A route: who may use it, and whether it changes something.
    template <class F>
    httplib::Server::Handler route(access a, bool changes, F f) {
        return [this, a, changes, f](const Request& req, Response& res) {
            try {
                if (changes) check_same_origin(req, p_);
                std::optional<person> me;
                if (a != access::anyone) {
                    std::string session = cookie(req);
                    me = p_.who.by_session(session);
                    if (!me) throw refused{401, "not signed in: open your sign-in address"};
                    if (a == access::teacher && !me->teacher) throw refused{403, "only the teacher may do this"};
                    if (changes && req.get_header_value("X-CSRF-Token") != csrf_token(session))
                        throw refused{403, "refused: the request lacks this session's token (X-CSRF-Token)"};
                }
                f(req, res, me ? *me : person{});
            } catch (const refused& r) {
                send(res, {{"error", r.message}}, r.status);
            } catch (const project_refused& r) {
                send(res, {{"error", r.why}}, r.status);
            } catch (const unknown_file& u) {
                send(res, {{"error", u.what()}}, 409);
            } catch (const too_many_saves& t) {
                // The page keeps the text and saves it again after a while.
                millis seconds = (t.wait + 999) / 1000;
                res.set_header("Retry-After", std::to_string(seconds));
                send(res, {{"error", "too many saves: at most " + std::to_string(p_.saving.saves) + " in " +
                                         std::to_string(p_.saving.per / 1000) + " s are kept; try again in " +
                                         std::to_string(seconds) + " s"}},
                     429);
            } catch (const json::exception& e) {
                send(res, {{"error", std::string("malformed request: ") + e.what()}}, 400);
            } catch (const out_of_room& e) {
                // The store is full: the page keeps its text and says so.
                send(res, {{"error", std::string("the server could not store this (its disk may be full): ") + e.what()}}, 507);
            } catch (const std::exception& e) {
                // The store is out of reach (its database restarting, say): the page tries again.
                res.set_header("Retry-After", "2");
                send(res, {{"error", unavailable + e.what()}}, 503);
            }
        };
    }

    // Whose work a request means: one's own, or, for the teacher, any student's (?student=N).
    id owner(const Request& req, const person& me) {
        if (!req.has_param("student")) return me.key;
        if (!me.teacher) throw refused{403, "a student sees only their own work"};
        id s;
        try {
            s = std::stoll(req.get_param_value("student"));
        } catch (...) {
            throw refused{400, "student: not a number"};
        }
        if (!p_.db.person_by_key(s)) throw refused{404, "no such student"};
        return s;
    }

    exercise existing_exercise(id key) {
        auto e = p_.db.exercise_by_key(key);
        if (!e) throw refused{404, "no such exercise"};
        return *e;
    }

    // A student's project for an exercise as a request sends it, checked.
    project project_in(const json& j, const exercise& e) {
        return read_project(j, e.files, [this](const std::string& h) { return p_.db.blob_size(h); }, max_source);
    }
    // The project on a student's screen as a version: the latest if it is that already, else saved now.
    version saved(const person& me, const exercise& e, const json& j) {
        project w = project_in(j, e);
        auto v = p_.db.latest(me.key, e.key);
        if (v && v->source == w.source && v->files == w.files) return *v;
        return p_.db.save_project(me.key, e.key, w.source, w.files, w.fresh, now_millis(), p_.saving);
    }

    std::string site(const Request& req) {
        // A proxy of ours names the address the class uses, unless one was given.
        bool named = p_.proxies.count(req.remote_addr) &&
                     (req.has_header("X-Forwarded-Host") || req.has_header("X-Forwarded-Proto"));
        if (p_.public_url.empty() || (!p_.public_url_given && named)) return scheme_of(req, p_) + "://" + host_of(req, p_);
        return p_.public_url;
    }
    std::string address(const Request& req, const std::string& secret) { return site(req) + "/signin/" + secret; }

    // A student with a new code, as the sheet shows them.
    json with_code(const Request& req, const person& s, const std::string& code) {
        json j = student_json(s, shown_names(p_.db.students()));
        j["code"] = grouped_code(code);
        j["address"] = address(req, code);
        return j;
    }
    static json student_json(const person& s, const std::map<id, std::string>& shown) {
        json j = person_json(s);
        auto i = shown.find(s.key);
        j["label"] = i == shown.end() ? s.name : i->second;
        j["removed"] = s.removed;
        return j;
    }
    person existing_student(id key) {
        auto s = p_.db.person_by_key(key);
        if (!s || s->teacher) throw refused{404, "no such student"};
        return *s;
    }

    server_parts& p_;
};

void serve_file(Response& res, const std::string& path, const char* type) {
    res.set_content(read_file(path), type);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether a request is for the pages' own origin (its Host is that origin's).
bool for_pages_origin(const Request& req, const std::string& pages_origin) {
    if (pages_origin.empty()) return false;
    return lower(req.get_header_value("Host")) == pages_origin.substr(pages_origin.find("://") + 3);
}

// A student's program under the classroom's own address runs only in the classroom's
// frame: opened by itself it could show anything (a sign-in form, say) under that address.
// A browser names where a page goes (Sec-Fetch-Dest) to secure origins only, and
// not at all if it is old: the page itself stops before the program when it is not in
// a frame. Its first script, before the program's script is even read.
const std::string not_the_classroom =
    "<title>A student program</title></head><body><p>This is a program written by a student, not a page of the "
    "classroom: it runs only inside the classroom page.</p></body>";
const std::string frame_only_script = "<script>if (window.parent === window) { window.stop(); "
                                      "document.documentElement.innerHTML = '<head>" +
                                      not_the_classroom + "'; }</script>";
const std::string opened_by_itself =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">" + not_the_classroom + "</html>\n";

bool framed(const Request& req) {
    return !req.has_header("Sec-Fetch-Dest") || req.get_header_value("Sec-Fetch-Dest") == "iframe";
}

// The page's HTML with frame_only_script first in its head.
std::string frame_only(std::string html) {
    size_t head = html.find("<head>");
    html.insert(head == std::string::npos ? 0 : head + 6, frame_only_script);
    return html;
}

// A title as part of a file's name: letters, digits and dashes, at most file_title_letters of them.
// ascii: the letters of Latin alphabets without their accents (for the filename= that old programs read);
// else letters of the Latin, Greek and Cyrillic alphabets as they are.
constexpr size_t file_title_letters = 60;
std::string file_title(const std::string& title, bool ascii) {
    // U+00C0 to U+017F without their accents; '-' for the two that are not letters (U+00D7, U+00F7).
    static const char* const plain =
        "AAAAAAACEEEEIIIIDNOOOOO-OUUUUYTsaaaaaaaceeeeiiiidnooooo-ouuuuyty"
        "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiIiJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
    std::string out;
    size_t letters = 0;
    auto dash = [&out] {
        if (!out.empty() && out.back() != '-') out += '-';
    };
    for (size_t k = 0; k < title.size() && letters < file_title_letters;) {
        auto c = static_cast<unsigned char>(title[k]);
        size_t n = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 1;
        if (k + n > title.size()) n = 1;
        unsigned point = n == 1 ? c : c & (0x7F >> n);
        for (size_t i = 1; i < n; ++i) point = point << 6 | (static_cast<unsigned char>(title[k + i]) & 0x3F);
        std::string piece = title.substr(k, n);
        k += n;
        if (point < 0x80 && std::isalnum(static_cast<int>(point))) {
            out += static_cast<char>(point);
        } else if (point >= 0xC0 && point <= 0x17F && plain[point - 0xC0] != '-') {
            if (ascii) out += plain[point - 0xC0];
            else out += piece;
        } else if (!ascii && ((point >= 0x180 && point <= 0x24F) || (point >= 0x386 && point <= 0x3FF && point != 0x387) ||
                              (point >= 0x400 && point <= 0x481) || (point >= 0x48A && point <= 0x52F))) {
            out += piece;
        } else {
            dash();
            continue;
        }
        ++letters;
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out.empty() ? "exercise" : out;
}

// A file's name as RFC 5987 writes it in filename*=UTF-8''.
std::string percent_encoded(const std::string& name) {
    std::string out;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.') {
            out += ch;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string utc_date(millis ms) {
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char s[16];
    std::strftime(s, sizeof s, "%Y-%m-%d", &tm);
    return s;
}

// genv's header as a page: its text preformatted, each section's one-line comment standing
// alone between blank lines ("// Window") a heading.
std::string manual_page(const std::string& header) {
    std::string html =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>genv manual</title>"
        "<meta name=\"viewport\" content=\"width=device-width\"><link rel=\"stylesheet\" href=\"/style.css\">"
        "</head><body class=\"manual\"><header><h1>genv manual: genv/graphics.hpp</h1></header><main><pre>";
    std::vector<std::string> lines;
    std::istringstream in(header);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        bool heading = l.rfind("// ", 0) == 0 && l.size() < 40 && i > 0 && lines[i - 1].empty() &&
                       i + 1 < lines.size() && lines[i + 1].empty();
        if (heading)
            html += "</pre><h2>" + escaped(l.substr(3)) + "</h2><pre>";
        else
            html += escaped(l) + "\n";
    }
    return html + "</pre></main></body></html>\n";
}

}  // namespace

std::optional<std::string> origin_of(const std::string& text) {
    std::string o = lower(text);
    if (!o.empty() && o.back() == '/') o.pop_back();
    size_t host = o.rfind("https://", 0) == 0 ? 8 : o.rfind("http://", 0) == 0 ? 7 : 0;
    if (host == 0 || host == o.size()) return std::nullopt;
    for (size_t i = host; i < o.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(o[i])) && !std::strchr(".-:[]", o[i])) return std::nullopt;
    return o;
}

bool takes_uploads(const std::string& method, const std::string& target) {
    static const std::regex work(R"(/api/work/\d+/(save|hand-in|check))"), exercise(R"(/api/exercises/\d+)");
    std::string path = target.substr(0, target.find('?'));
    if (method == "PUT") return std::regex_match(path, exercise);
    return method == "POST" && (std::regex_match(path, work) || path == "/api/run" || path == "/api/compiled" ||
                                path == "/api/exercises" || path == "/api/exercises/try");
}

void add_routes(httplib::Server& server, server_parts& parts) {
    auto a = std::make_shared<api>(parts);
    using ac = api::access;
    server_parts& p = parts;

    server.set_payload_max_length(max_upload_body);
    // A Range is ignored, as HTTP allows: every file is sent whole. Honoured, one small
    // request naming a large file's whole length many times over made an answer of
    // all those copies in memory.
    server.set_pre_routing_handler([&p](const Request& req, Response& res) {
        const_cast<Request&>(req).ranges.clear();  // the request is the server's own, read and not yet routed
        // The pages' origin serves the programs and nothing of the classroom's.
        if (for_pages_origin(req, p.pages_origin) && req.path.rfind("/run/", 0) != 0) {
            send(res, {{"error", "this address serves students' programs only"}}, 404);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Over HTTPS, browsers are told to keep to it for a year: a later plain address typed is not used.
    server.set_post_routing_handler([&p](const Request& req, Response& res) {
        if (scheme_of(req, p) == "https") res.set_header("Strict-Transport-Security", "max-age=31536000");
    });
    server.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
        send(res, {{"error", "the request could not be handled"}}, 400);
    });
    server.set_error_handler([](const Request&, Response& res) {
        if (!res.body.empty()) return;
        std::string what = res.status == 404 ? "no such address" : res.status == 413 ? "the request is too large"
                                                                                     : "the request was refused";
        send(res, {{"error", what}}, res.status);
    });

    // The health check, for a load balancer: no session, nothing but whether the store answers.
    server.Get("/healthz", [&p](const Request&, Response& res) {
        bool up = p.db.ping();
        send(res, {{"store", up ? "answers" : "away"}}, up ? 200 : 503);
    });

    // Signing in and out.
    // Failed sign-ins are limited per client, so that guessing a code is hopeless.
    auto limiter = std::make_shared<sign_in_limiter>(p.sign_in_failures, p.sign_in_window);
    server.Post("/api/signin", a->route(ac::anyone, true, [&p, limiter](const Request& req, Response& res,
                                                                       const person&) {
        std::string client = client_of(req, p.proxies);
        if (millis wait = limiter->wait(client, now_millis())) {
            millis seconds = (wait + 999) / 1000;
            res.set_header("Retry-After", std::to_string(seconds));
            throw refused{429, "too many wrong codes from this computer: wait " + std::to_string(seconds) +
                                   " s, then type your code again carefully"};
        }
        json j = body_of(req);
        auto s = p.who.sign_in(text_field(j, "secret"));
        if (!s) {
            limiter->failed(client, now_millis());
            throw refused{403, "this sign-in code or address is not (or no longer) valid: check it, or ask your "
                               "teacher for a new one"};
        }
        // Secure over HTTPS: the browser never sends the session in the clear.
        res.set_header("Set-Cookie", std::string(cookie_name) + "=" + s->second + "; Path=/; HttpOnly; SameSite=Strict; " +
                                         (scheme_of(req, p) == "https" ? "Secure; " : "") + "Max-Age=" +
                                         std::to_string(session_lifetime / 1000));
        json me = person_json(s->first);
        me["csrf"] = csrf_token(s->second);
        send(res, me);
    }));
    server.Post("/api/signout", a->route(ac::person, true, [&p](const Request& req, Response& res, const person&) {
        p.who.sign_out(cookie(req));
        res.set_header("Set-Cookie", std::string(cookie_name) + "=; Path=/; HttpOnly; SameSite=Strict; " +
                                         (scheme_of(req, p) == "https" ? "Secure; " : "") + "Max-Age=0");
        send(res, {{"signed_out", true}});
    }));
    server.Get("/api/me", a->route(ac::person, false, [](const Request& req, Response& res, const person& me) {
        json j = person_json(me);
        j["csrf"] = csrf_token(cookie(req));
        send(res, j);
    }));

    // Exercises.
    server.Get("/api/exercises", a->route(ac::person, false, [&p](const Request&, Response& res, const person& me) {
        json all = json::array();
        for (auto& e : p.db.exercises()) all.push_back(exercise_json(p.db, e, me.teacher));
        send(res, all);
    }));
    // An exercise from the teacher's form, with the bytes of its files new to the store.
    auto exercise_from = [&p](const json& j, blobs& fresh) {
        exercise e{0, text_field(j, "title"), text_field(j, "text", false), text_field(j, "starting_code", false),
                   text_field(j, "script", false), text_field(j, "solution", false)};
        if (e.title.empty()) throw refused{400, "an exercise needs a title"};
        for (auto* s : {&e.starting_code, &e.solution, &e.script, &e.text})
            if (s->size() > max_source) throw refused{413, "a field is larger than 256 KiB"};
        auto known = [&p](const std::string& hash) { return p.db.blob_size(hash); };
        if (j.contains("files")) {
            project given = read_files(j["files"], known);
            e.files = std::move(given.files);
            fresh.merge(given.fresh);
        }
        if (j.contains("starting_files")) {
            // Sources beside main.cpp, as a student's project has them; no name of the given files'.
            json start = j["starting_files"];
            if (!start.is_array()) throw refused{400, "\"starting_files\" must be a list"};
            for (auto& f : start)
                if (!f.is_object() || !f.contains("text") || !f.contains("name") || !f["name"].is_string() ||
                    !is_source(f["name"].get<std::string>()))
                    throw refused{400, "each starting file is a source (.cpp, .hpp, .h) with its \"name\" and \"text\""};
            project starting = read_project({{"source", e.starting_code}, {"files", start}}, e.files, known, max_source);
            e.starting_files = std::move(starting.files);
            fresh.merge(starting.fresh);
        }
        if (j.contains("check")) {
            if (!j["check"].is_boolean()) throw refused{400, "\"check\" is true or false"};
            e.check = j["check"].get<bool>();
        }
        return e;
    };
    server.Post("/api/exercises",
                a->route(ac::teacher, true, [&p, exercise_from](const Request& req, Response& res, const person&) {
                    blobs fresh;
                    exercise e = exercise_from(body_of(req), fresh);
                    send(res, {{"key", p.db.add_exercise(e, fresh)}});
                }));
    server.Put(R"(/api/exercises/(\d+))",
               a->route(ac::teacher, true, [&p, exercise_from](const Request& req, Response& res, const person&) {
                   json j = body_of(req);
                   id key = number_in_path(req);
                   auto before = p.db.exercise_by_key(key);
                   if (!before) throw refused{404, "no such exercise"};
                   blobs fresh;
                   exercise e = exercise_from(j, fresh);
                   e.key = key;
                   // A form that says nothing of them keeps them as they are.
                   if (!j.contains("files")) e.files = before->files;
                   if (!j.contains("starting_files")) e.starting_files = before->starting_files;
                   if (!j.contains("check")) e.check = before->check;
                   if (!p.db.update_exercise(e, fresh)) throw refused{404, "no such exercise"};
                   send(res, {{"key", e.key}});
               }));

    // Try: the form's reference solution run under its script (saved or not) as a grading runs it.
    server.Post("/api/exercises/try", a->route(ac::teacher, true, [&p](const Request& req, Response& res,
                                                                     const person& me) {
        if (!p.grading) throw refused{404, "grading is not set up on this server"};
        json j = body_of(req);
        std::string solution = text_field(j, "solution"), script = text_field(j, "script", false);
        if (solution.size() > max_source || script.size() > max_source)
            throw refused{413, "a field is larger than 256 KiB"};
        if (solution.find_first_not_of(" \t\r\n") == std::string::npos)
            throw refused{400, "there is no reference solution to try"};
        try {
            // The form's files as they are on it, saved or not: the new ones by their bytes.
            project given;
            if (j.contains("files"))
                given = read_files(j["files"], [&p](const std::string& h) { return p.db.blob_size(h); });
            send(res, p.grading->try_reference(me.key, solution, script, given.files, given.fresh));
        } catch (const grader::try_busy& b) {
            res.set_header("Retry-After", "5");
            throw refused{429, b.why};
        }
    }));

    // One's work on an exercise (the teacher: any student's, with ?student=N).
    server.Get(R"(/api/work/(\d+))", a->route(ac::person, false, [&p, a](const Request& req, Response& res,
                                                                           const person& me) {
        exercise e = a->existing_exercise(number_in_path(req));
        id owner = a->owner(req, me);
        auto v = p.db.latest(owner, e.key);
        send(res, {{"exercise", e.key},
                   {"owner", owner},
                   {"source", v ? v->source : e.starting_code},
                   {"files", files_with_text(p.db, v ? v->files : e.starting_files)},
                   {"exercise_files", files_json(e.files)},
                   {"check", why_no_check(e).empty()},
                   {"version", v ? json(v->key) : json(nullptr)},
                   {"number", v ? json(v->number) : json(nullptr)},
                   {"saved", v ? json(v->saved) : json(nullptr)},
                   {"handed_in", hand_in_json(p.db.handed_in(owner, e.key))}});
    }));
    server.Post(R"(/api/work/(\d+)/save)", a->route(ac::person, true, [&p, a](const Request& req, Response& res,
                                                                                const person& me) {
        exercise e = a->existing_exercise(number_in_path(req));
        project w = a->project_in(body_of(req), e);
        version v = p.db.save_project(me.key, e.key, w.source, w.files, w.fresh, now_millis(), p.saving);
        send(res, {{"version", v.key}, {"number", v.number}, {"saved", v.saved}, {"size", v.size},
                   {"files", files_json(v.files)}});
    }));
    server.Get(R"(/api/work/(\d+)/versions)", a->route(ac::person, false, [&p, a](const Request& req, Response& res,
                                                                                    const person& me) {
        exercise e = a->existing_exercise(number_in_path(req));
        json all = json::array();
        for (auto& v : p.db.versions(a->owner(req, me), e.key))
            all.push_back({{"key", v.key}, {"number", v.number}, {"saved", v.saved}, {"size", v.size}});
        send(res, all);
    }));
    server.Get(R"(/api/versions/(\d+))", a->route(ac::person, false, [&p](const Request& req, Response& res,
                                                                          const person& me) {
        auto v = p.db.version_by_key(number_in_path(req));
        // Another's version is not there at all, for a student.
        if (!v || (!me.teacher && v->owner != me.key)) throw refused{404, "no such version"};
        send(res, {{"key", v->key}, {"owner", v->owner}, {"exercise", v->exercise}, {"saved", v->saved},
                   {"number", v->number}, {"source", v->source}, {"files", files_with_text(p.db, v->files)}});
    }));
    server.Post(R"(/api/work/(\d+)/hand-in)", a->route(ac::person, true, [&p, a](const Request& req, Response& res,
                                                                                   const person& me) {
        exercise e = a->existing_exercise(number_in_path(req));
        json j = body_of(req);
        std::optional<version> v;
        if (j.contains("source")) {
            // The project on the student's screen, handed in as it is: saved first unless it is the
            // latest version already, so a save still on its way cannot be handed in in its place.
            v = a->saved(me, e, j);
        } else {
            v = p.db.version_by_key(number_field(j, "version"));
        }
        if (!v || v->owner != me.key || v->exercise != e.key) throw refused{404, "no such version of your work"};
        hand_in h = p.db.hand_in_version(me.key, e.key, v->key, now_millis());
        send(res, hand_in_json(h));
    }));
    // Check: the project on screen, saved, graded against the exercise's reference as a grading
    // would grade it, while the student still works on it.
    server.Post(R"(/api/work/(\d+)/check)", a->route(ac::person, true, [&p, a](const Request& req, Response& res,
                                                                                 const person& me) {
        exercise e = a->existing_exercise(number_in_path(req));
        if (!p.grading) throw refused{404, "grading is not set up on this server"};
        // Refused before the project is saved.
        if (std::string why = why_no_check(e); !why.empty()) throw refused{409, why};
        version v = a->saved(me, e, body_of(req));
        try {
            send(res, p.grading->check(me.key, e, v));
        } catch (const grader::check_busy& b) {
            if (b.status == 503) res.set_header("Retry-After", "10");
            throw refused{b.status, b.why};
        }
    }));
    // Whether a source compiled when it was last run: true, false, or null when it was never
    // run (or its result is long forgotten). The page asks before a hand-in.
    server.Post("/api/compiled", a->route(ac::person, true, [&p](const Request& req, Response& res, const person&) {
        project w = read_project(body_of(req), {}, [&p](const std::string& h) { return p.db.blob_size(h); }, max_source);
        send(res, {{"compiled", compiled_json(p.queue.compiled(sources_of(p.db, w)))}});
    }));

    // Runs: the compile is queued; the page asks after it until it is done.
    server.Post("/api/run", a->route(ac::person, true, [&p, a](const Request& req, Response& res, const person& me) {
        json j = body_of(req);
        std::optional<exercise> ex;
        if (j.contains("exercise")) ex = a->existing_exercise(number_field(j, "exercise"));
        id e = ex ? ex->key : 0;
        auto sources = sources_of(p.db, read_project(j, ex ? ex->files : std::vector<file_ref>{},
                                                     [&p](const std::string& h) { return p.db.blob_size(h); }, max_source));
        std::string job;
        try {
            // A student's Run waits for their previous one; the teacher's runs are the class's to
            // check, and no class table shows them.
            job = me.teacher ? p.queue.submit(sources) : p.queue.submit(sources, me.key, e);
        } catch (const compile_queue::busy& b) {
            auto s = p.queue.status(b.job);
            std::string where = s && s->now == compile_status::state::queued
                                    ? "waits at place " + std::to_string(s->position) + " in the queue"
                                    : "is compiling";
            res.set_header("Retry-After", "2");
            throw refused{429, "your previous Run " + where + ": press Run again when it has finished"};
        }
        auto s = p.queue.status(job);
        if (!s) throw std::runtime_error("the run just queued is not in the store");
        send(res, status_json(job, *s, p.pages_origin));
    }));
    // A run's job: its name while it is queued, or the key of a source whose result was known.
    server.Get(R"(/api/run/([0-9a-f]{32}|[0-9a-f]{64}))", a->route(ac::person, false, [&p](const Request& req, Response& res,
                                                                             const person&) {
        auto s = p.queue.status(req.matches[1]);
        if (!s) throw refused{404, "no such run"};
        send(res, status_json(req.matches[1], *s, p.pages_origin));
    }));

    // The teacher's class.
    server.Get("/api/students", a->route(ac::teacher, false, [&p, a](const Request&, Response& res, const person&) {
        auto students = p.db.students();
        auto shown = shown_names(students);
        json all = json::array();
        for (auto& s : students) all.push_back(a->student_json(s, shown));
        send(res, all);
    }));
    // A name already on the list is added again only when the teacher says it is another student.
    server.Post("/api/students", a->route(ac::teacher, true, [&p, a](const Request& req, Response& res,
                                                                     const person&) {
        json j = body_of(req);
        std::string names = text_field(j, "names");
        size_t count = 0;
        for (size_t at = 0; at <= names.size();) {
            size_t end = std::min(names.find('\n', at), names.size());
            size_t b = names.find_first_not_of(" \t\r", at), e = names.find_last_not_of(" \t\r", end - 1);
            at = end + 1;
            if (b == std::string::npos || b >= end) continue;  // a blank line
            if (++count > max_names_at_once)
                throw refused{413, "at most " + std::to_string(max_names_at_once) + " students are added at once"};
            if (e - b + 1 > max_name)
                throw refused{413, "a name is longer than " + std::to_string(max_name) + " bytes"};
        }
        auto again = p.who.namesakes(names);
        if (!again.empty() && !j.value("duplicates", false)) {
            send(res, {{"error", "already on the class list: " + again.front() + (again.size() > 1 ? " and others" : "") +
                                     "; add them again only if they are other students of the same name"},
                       {"duplicates", again}},
                 409);
            return;
        }
        json all = json::array();
        for (auto& [s, code] : p.who.add_students(names)) all.push_back(a->with_code(req, s, code));
        send(res, all);
    }));
    server.Put(R"(/api/students/(\d+))", a->route(ac::teacher, true, [&p, a](const Request& req, Response& res,
                                                                            const person&) {
        person s = a->existing_student(number_in_path(req));
        p.db.rename_person(s.key, name_field(body_of(req), "name"));
        auto students = p.db.students();
        send(res, a->student_json(*p.db.person_by_key(s.key), shown_names(students)));
    }));
    // Removed, a student's work stays and shows as theirs; they cannot sign in until brought back.
    server.Post(R"(/api/students/(\d+)/(remove|restore))", a->route(ac::teacher, true, [&p, a](const Request& req,
                                                                                             Response& res,
                                                                                             const person&) {
        person s = a->existing_student(number_in_path(req));
        p.who.set_removed(s.key, req.matches[2] == "remove");
        send(res, a->student_json(*p.db.person_by_key(s.key), shown_names(p.db.students())));
    }));
    server.Post(R"(/api/students/(\d+)/new-address)", a->route(ac::teacher, true, [&p, a](const Request& req,
                                                                                          Response& res,
                                                                                          const person&) {
        person s = a->existing_student(number_in_path(req));
        auto code = p.who.new_student_code(s.key);
        if (!code) throw refused{404, "no such student"};
        send(res, a->with_code(req, s, *code));
    }));
    // The class's name and the address the sheet gives.
    server.Get("/api/class-name", a->route(ac::teacher, false, [&p, a](const Request& req, Response& res,
                                                                       const person&) {
        send(res, {{"name", p.db.setting("class_name").value_or("")},
                   {"site", a->site(req)},
                   {"only_this_computer", p.only_this_computer}});
    }));
    server.Put("/api/class-name", a->route(ac::teacher, true, [&p](const Request& req, Response& res, const person&) {
        json j = body_of(req);
        std::string name = text_field(j, "name");
        if (!name.empty()) name = name_field(j, "name");
        p.db.set_setting("class_name", name);
        send(res, {{"name", name}});
    }));
    // The sheet of sign-in codes. Codes are kept only as hashes, so a sheet printed again has new
    // ones: the old codes of those on it stop working. For the students named, else for all on the list.
    server.Post("/api/sheet", a->route(ac::teacher, true, [&p, a](const Request& req, Response& res,
                                                                  const person&) {
        json j = body_of(req);
        std::vector<person> on_sheet;
        if (j.contains("students")) {
            if (!j["students"].is_array()) throw refused{400, "students: a list of keys"};
            for (auto& k : j["students"]) {
                if (!k.is_number_integer()) throw refused{400, "students: a list of keys"};
                person s = a->existing_student(k.get<id>());
                if (s.removed) throw refused{409, s.name + " is removed from the class list: bring them back first"};
                on_sheet.push_back(s);
            }
        } else {
            for (auto& s : p.db.students())
                if (!s.removed) on_sheet.push_back(s);
        }
        json rows = json::array();
        for (auto& s : on_sheet)
            if (auto code = p.who.new_student_code(s.key)) rows.push_back(a->with_code(req, s, *code));
        send(res, {{"name", p.db.setting("class_name").value_or("")},
                   {"site", a->site(req)},
                   {"only_this_computer", p.only_this_computer},
                   {"students", rows}});
    }));
    server.Get(R"(/api/class/(\d+))", a->route(ac::teacher, false, [&p, a](const Request& req, Response& res,
                                                                           const person&) {
        exercise e = a->existing_exercise(number_in_path(req));
        json rows = json::array();
        auto shown = shown_names(p.db.students());
        for (auto& r : p.db.class_table(e.key)) {
            json run = r.last_run ? json{{"compiled", r.last_run->compiled}, {"words", r.last_run->words},
                                         {"at", r.last_run->at}}
                                  : json(nullptr);
            rows.push_back({{"student", a->student_json(r.student, shown)},
                            {"last_saved", optional_millis(r.last_saved)},
                            {"last_run", run},
                            {"handed_in", hand_in_json(r.handed_in)}});
        }
        send(res, rows);
    }));

    // Grading: the teacher's alone, its results and every file of them.
    auto grading = [&p]() -> grader& {
        if (!p.grading) throw refused{404, "grading is not set up on this server"};
        return *p.grading;
    };
    server.Post(R"(/api/grading/(\d+))", a->route(ac::teacher, true, [a, grading](const Request& req, Response& res,
                                                                                 const person&) {
        exercise e = a->existing_exercise(number_in_path(req));
        grading().start(e);
        send(res, grading().status(e.key));
    }));
    server.Get(R"(/api/grading/(\d+))", a->route(ac::teacher, false, [a, grading](const Request& req, Response& res,
                                                                                 const person&) {
        send(res, grading().status(a->existing_exercise(number_in_path(req)).key));
    }));
    // ?separator=semicolon: the table a spreadsheet in most European languages opens in columns.
    server.Get(R"(/api/grading/(\d+)/results\.csv)", a->route(ac::teacher, false, [a, grading](const Request& req,
                                                                                             Response& res,
                                                                                             const person&) {
        exercise e = a->existing_exercise(number_in_path(req));
        std::string separator = req.has_param("separator") ? req.get_param_value("separator") : "comma";
        if (separator != "comma" && separator != "semicolon")
            throw refused{400, "separator: comma or semicolon"};
        auto csv = grading().csv(e.key, separator == "comma" ? ',' : ';');
        if (!csv) throw refused{404, "this exercise has no finished grading"};
        std::string name = "-grading-" + utc_date(csv->started) + ".csv";
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Disposition", "attachment; filename=\"" + file_title(e.title, true) + name +
                                                  "\"; filename*=UTF-8''" +
                                                  percent_encoded(file_title(e.title, false) + name));
        res.set_content(csv->text, "text/csv; charset=utf-8");
    }));
    server.Get(R"(/api/grading/(\d+)/files/(.+))", a->route(ac::teacher, false, [grading](const Request& req,
                                                                                       Response& res,
                                                                                       const person&) {
        std::string path = req.matches[2];
        auto content = grading().file(number_in_path(req), path);
        if (!content) throw refused{404, "no such file in the latest grading"};
        std::string ending = path.substr(path.size() - std::min<size_t>(4, path.size()));
        for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        res.set_content(*content, ending == ".png" ? "image/png" : ending == ".bmp" ? "image/bmp"
                                                                                    : "application/octet-stream");
        // A student's program made the file: shown as a picture, never as a page of this server.
        res.set_header("Content-Security-Policy", "sandbox");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Cache-Control", "no-store");
    }));

    // The pages. A sign-in address opens a page that signs in by the API.
    auto page = [&p](const char* file, const char* type) {
        return [&p, file, type](const Request&, Response& res) {
            try {
                serve_file(res, p.pages + "/" + file, type);
                // No other site frames the pages, to trick a click on Hand in or on a form.
                res.set_header("X-Frame-Options", "DENY");
                res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
                res.set_header("X-Content-Type-Options", "nosniff");
            } catch (const refused& r) {
                send(res, {{"error", r.message}}, r.status);
            }
        };
    };
    server.Get("/", page("index.html", "text/html; charset=utf-8"));
    server.Get(R"(/signin/[0-9A-Za-z-]+)", page("signin.html", "text/html; charset=utf-8"));
    server.Get("/signed-out", page("signedout.html", "text/html; charset=utf-8"));
    server.Get("/student", page("student.html", "text/html; charset=utf-8"));
    server.Get("/teacher", page("teacher.html", "text/html; charset=utf-8"));
    server.Get("/style.css", page("style.css", "text/css"));
    server.Get("/common.js", page("common.js", "text/javascript"));
    server.Get("/student.js", page("student.js", "text/javascript"));
    server.Get("/teacher.js", page("teacher.js", "text/javascript"));
    // The scripted runs' documentation, beside the script on the teacher's form: Markdown reads as text.
    server.Get("/help/scripted-runs", page("../../docs/scripted-runs.md", "text/plain; charset=utf-8"));
    server.Get("/classlist.js", page("classlist.js", "text/javascript"));
    server.Get("/qr.js", page("qr.js", "text/javascript"));
    server.Get("/markdown.js", page("markdown.js", "text/javascript"));
    server.Get("/manual", [&p](const Request&, Response& res) {
        try {
            res.set_content(manual_page(read_file(p.manual)), "text/html; charset=utf-8");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
        } catch (const refused& r) {
            send(res, {{"error", "the manual is not there: " + r.message}}, 404);
        }
    });
    server.Get("/editor.js", [&p](const Request&, Response& res) {
        try {
            serve_file(res, p.editor, "text/javascript");
            res.set_header("X-Content-Type-Options", "nosniff");
        } catch (const refused& r) {
            send(res, {{"error", "the editor was not built: " + r.message}}, 404);
        }
    });
    // A compiled program, named by its hash. It runs in an iframe of its own
    // origin (sandboxed), so its script and WebAssembly are fetched across origins.
    server.Get(R"(/run/([0-9a-f]{64})/page\.(html|js|wasm))", [&p](const Request& req, Response& res) {
        std::string kind = req.matches[2];
        try {
            const char* type = kind == "html" ? "text/html; charset=utf-8"
                               : kind == "js" ? "text/javascript"
                                              : "application/wasm";
            bool own_origin = !p.pages_origin.empty();
            if (own_origin && !for_pages_origin(req, p.pages_origin))
                throw refused{404, "a program's page is served at " + p.pages_origin};
            if (kind == "html") {
                // Small, and changed on its way when the classroom serves it itself: sent whole.
                auto file = p.queue.page_file(req.matches[1], "page.html");
                if (!file) throw refused{404, "no such page"};
                if (!own_origin && !framed(req)) {
                    res.status = 403;
                    res.set_content(opened_by_itself, "text/html; charset=utf-8");
                    res.set_header("Content-Security-Policy", "sandbox");
                    res.set_header("Cache-Control", "no-store");
                    return;
                }
                serve_file(res, *file, type);
                if (!own_origin) {
                    res.body = frame_only(std::move(res.body));
                    res.set_header("Vary", "Sec-Fetch-Dest");  // a cache keeps the frame's answer for the frame
                }
            } else {
                // Evicted from this instance's folder between finding and opening it: fetched again.
                bool sent = false;
                for (int tries = 0; tries < 2 && !sent; ++tries) {
                    auto file = p.queue.page_file(req.matches[1], "page." + kind);
                    if (!file) throw refused{404, "no such page"};
                    sent = stream_file(res, *file, type);
                }
                if (!sent) throw refused{404, "no such page"};
            }
            // A student's program is the student's own script: opened by itself, not in
            // the frame, it still gets no origin, so it cannot act for whoever opens it.
            res.set_header("Content-Security-Policy", "sandbox allow-scripts");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Access-Control-Allow-Origin", "*");
            res.set_header("Cache-Control", "public, max-age=31536000, immutable");
        } catch (const refused& r) {
            send(res, {{"error", r.message}}, r.status);
        } catch (const std::exception& e) {
            send(res, {{"error", unavailable + e.what()}}, 503);
        }
    });
    // The files a program loads (the exercise's and the project's), fetched by its page before it
    // starts: from the page's origin (the pages' own, when there is one) or the classroom's (the
    // student's page shows them). Whoever knows a file's hash may have it, as whoever knows a
    // page's may run it; it is always a download, never a page of either origin.
    server.Get(R"(/run/files/([0-9a-f]{64}))", [&p](const Request& req, Response& res) {
        // A page of no origin reads the answer, a refusal too.
        res.set_header("Access-Control-Allow-Origin", "*");
        try {
            send_bytes(res, p.db.blob(req.matches[1]), "application/octet-stream");
            res.set_header("Content-Disposition", "attachment");
            res.set_header("Content-Security-Policy", "sandbox");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Cache-Control", "public, max-age=31536000, immutable");
        } catch (const refused& r) {
            send(res, {{"error", r.message}}, r.status);
        } catch (const std::exception& e) {
            send(res, {{"error", unavailable + e.what()}}, 503);
        }
    });
    // The font the classroom's programs find at served_font, as on a desktop with Debian's.
    server.Get("/run/font/DejaVuSans.ttf", [](const Request&, Response& res) {
        res.set_header("Access-Control-Allow-Origin", "*");
        try {
            if (!stream_file(res, served_font, "font/ttf")) throw refused{404, "the server has no " + served_font};
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Cache-Control", "public, max-age=86400");
        } catch (const refused& r) {
            send(res, {{"error", r.message}}, r.status);
        }
    });
}

}  // namespace classroom
