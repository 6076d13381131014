// The classroom's front door: one thread that holds every connection, reads each
// request whole and within bounds, and only then gives it to a worker, which
// routes it through httplib. A slow, silent or endless client costs a few bytes
// and a deadline here, never a worker; one that sends too much is refused as
// soon as it passes the bound, before it is read.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>

struct ssl_ctx_st;

namespace classroom {

// What one client may make the server hold; every number is set here.
struct gate_limits {
    int connections = 4096;               // open at once, from everyone
    int connections_per_address = 256;    // from one address (a class behind one NAT still fits)
    int head_seconds = 10;                // from a connection's readiness to its request's last header
    int request_seconds = 30;             // to the body's last byte
    int stall_seconds = 10;               // a client that takes no byte of its answer this long is dropped
    std::size_t head_bytes = 32 << 10;    // request line and headers together
    int header_count = 64;
    std::size_t uri_bytes = 8 << 10;
    std::size_t body_bytes = 1 << 20;     // with a length, chunked or without one
    // Requests that carry files (uploads: the routes say which, by method and target) may be
    // this large instead; every other request keeps body_bytes.
    std::size_t upload_bytes = 1 << 20;
    std::function<bool(const std::string& method, const std::string& target)> uploads;
    // Of one answer waiting for its client: the pages' largest (the editor) fits, so a client
    // that reads nothing holds a buffer, not a worker, until it is dropped.
    std::size_t answer_buffer = 2 << 20;
    std::size_t buffered_total = 512 << 20;  // requests and answers held for all clients together
    int workers = 64;                     // requests handled at once
    // A proxy in front carries many clients on its connections, and bounds each client
    // itself: its addresses count only towards the total.
    std::set<std::string> proxies;
};

// httplib's routing, handed requests that the gate has read.
class routed_server : public httplib::Server {
public:
    routed_server();
    ~routed_server() override;
    // Handles one request read whole from `stream`; false when the connection must close.
    bool handle(httplib::Stream& stream, bool& close);

private:
    // When the request this thread handles came to it, for the request log.
    static thread_local std::chrono::steady_clock::time_point started_;
};

class gate {
public:
    gate(routed_server& routes, gate_limits limits = {});
    ~gate();
    gate(const gate&) = delete;
    gate& operator=(const gate&) = delete;

    // Speaks HTTPS (TLS 1.2 and up) with this certificate (its chain, PEM) and key; false with
    // the reason in `error` when they cannot be used. Before listen().
    bool use_tls(const std::string& cert_file, const std::string& key_file, std::string& error);
    // Listens on host:port (0: any free port); false with errno set when it cannot.
    bool listen(const std::string& host, int port);
    int port() const { return port_; }
    // Serves until stop(); the requests under way are finished first.
    void run();
    // From any thread or a signal's thread.
    void stop();

    struct state;  // the connections, shared with the workers

private:
    routed_server& routes_;
    gate_limits limits_;
    int listener_ = -1, wake_ = -1, port_ = 0;
    ssl_ctx_st* tls_ = nullptr;  // with TLS: every connection's settings
    std::unique_ptr<state> state_;
};

}  // namespace classroom
