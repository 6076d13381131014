// The classroom's HTTP routes: the JSON API (docs/classroom.md) and the pages.
#pragma once

#include <httplib.h>

#include <optional>
#include <set>
#include <string>

#include "grading.hpp"
#include "people.hpp"
#include "queue.hpp"
#include "store.hpp"

namespace classroom {

// The largest source a save or a run takes.
constexpr size_t max_source = 256 * 1024;
// The largest request body: a source with its JSON escapes.
constexpr size_t max_request_body = 4 * max_source;
// The largest body of a request that carries a project (uploads): its sources and one new
// file of it in base64 (a page sends each new file by itself; the ones the server has go by
// their hash).
constexpr size_t max_upload_body = 24 << 20;
// Whether a request is one of those (a save, hand-in, Check, Run, an exercise's form, a Try).
bool takes_uploads(const std::string& method, const std::string& target);

struct server_parts {
    store& db;
    people& who;
    compile_queue& queue;
    std::string pages;   // the folder of the pages' HTML, CSS and JS
    std::string editor;  // the bundled editor script
    grader* grading = nullptr;  // grading hand-ins; without it the grading routes say it is not set up
    save_limits saving = {};    // how fast one person's saves are taken, and how many versions kept
    // Where students' programs are served (https://pages.example), an origin of their own; empty:
    // under the classroom's own address, each page refusing to run outside the classroom's frame.
    std::string pages_origin = {};
    // The classroom's address as students type it (the sheet's), and whether it reaches only
    // this computer (a loopback address: the sheet says so).
    std::string public_url = {};
    bool only_this_computer = false;
    // public_url was given (--public-url): it holds even behind a proxy that names another host.
    bool public_url_given = false;
    // The gate speaks HTTPS: cookies are Secure and browsers told to keep to HTTPS.
    bool tls = false;
    // Proxies in front, whose X-Forwarded-For names the client (for limiting failed sign-ins) and
    // whose X-Forwarded-Proto and X-Forwarded-Host name the address the browser used.
    std::set<std::string> proxies = {};
    int sign_in_failures = classroom::sign_in_failures;
    millis sign_in_window = classroom::sign_in_window;
    std::string manual = {};  // genv's header, shown as the manual at /manual
};

// The longest name of a student or of the class, and the most students added at once (a
// school's year, not a list that makes the store and the sheet grow without end).
constexpr size_t max_name = 200;
constexpr size_t max_names_at_once = 500;

// An origin as --pages-origin takes it: http(s)://HOST[:PORT], without a path; the
// origin as it is written in links, or nothing when it is not one.
std::optional<std::string> origin_of(const std::string& text);

void add_routes(httplib::Server& server, server_parts& parts);

}  // namespace classroom
