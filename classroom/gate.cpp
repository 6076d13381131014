// The front door. One thread waits on every connection with epoll; a request is
// parsed as its bytes arrive, bounded at each step, and handed to a worker only
// when it is whole, as a plain request with its length (a chunked body decoded,
// an `Expect` answered here). The worker's answer goes into the connection's
// buffer and out as the client takes it, so a slow reader holds a buffer, not a
// worker, unless its answer is larger than the buffer.
#include "gate.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "request_log.hpp"

namespace classroom {

thread_local std::chrono::steady_clock::time_point routed_server::started_;

// httplib sends a streamed answer only while it has a listening socket of its own:
// it is given a descriptor that stands for the gate's.
routed_server::routed_server() {
    svr_sock_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // httplib calls this as the answer goes out, on the thread that handles the request.
    set_logger([](const httplib::Request& req, const httplib::Response& res) { log_request(req, res, started_); });
}

routed_server::~routed_server() {
    if (svr_sock_ >= 0) close(svr_sock_);
}

bool routed_server::handle(httplib::Stream& stream, bool& close) {
    bool closed = false;
    started_ = std::chrono::steady_clock::now();
    bool ok = process_request(stream, close, closed, [](httplib::Request&) {});
    close = close || closed || !ok;
    return ok;
}

namespace {

using clock_type = std::chrono::steady_clock;

// A refused request is still read on a little while after its answer, so that
// the client sees the answer rather than a reset; this long and this much at most.
constexpr auto linger_time = std::chrono::seconds(2);
constexpr std::size_t linger_bytes = 4 << 20;
// A chunk's size line, and the trailers after the last chunk.
constexpr std::size_t chunk_line_bytes = 1024;
constexpr std::size_t trailer_bytes = 8 << 10;
// Received in pieces of this size.
constexpr std::size_t read_piece = 64 << 10;
// With TLS, an answer is sealed in records of at most this much (TLS's own largest).
constexpr std::size_t tls_piece = 16 << 10;
// The first byte of every TLS connection (a handshake record); a plain request starts otherwise.
constexpr unsigned char tls_handshake_record = 0x16;

bool same_word(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// A refusal's status and words, answered by the gate itself.
struct refusal {
    int status = 0;
    const char* words = "";
};

const char* reason(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    }
    return "Error";
}

}  // namespace

// One client's connection. The gate's thread alone reads and parses; a worker
// writes its answer into `out` under `m`, which the gate's thread sends.
struct connection {
    int fd = -1;
    // With TLS: the connection's state, fed and drained through memory BIOs, so the gate keeps
    // the socket. Used by the gate's thread while reading and by the worker while handling, never both.
    SSL* tls = nullptr;
    bool tls_checked = false;  // its first byte was seen to be TLS's
    ~connection() { SSL_free(tls); }
    std::string address, local_address;
    int port = 0, local_port = 0;

    // The gate's thread only.
    enum class phase { reading, handling, lingering } now = phase::reading;
    std::string in;                 // received, not yet handed on
    clock_type::time_point ready;   // when it began waiting for this request
    clock_type::time_point linger_until;
    std::size_t lingered = 0;
    bool peer_done = false;         // the client sent all it will send
    bool close_after = false;       // closed once this answer is sent
    std::size_t body_bound = 0;     // the largest body this request may have
    // The request being parsed.
    std::size_t scanned = 0, head_end = 0, body_length = 0;
    bool chunked = false, chunks_done = false, continued = false;
    std::string head;               // the request line and headers passed on
    std::string body;               // a chunked body, decoded
    std::size_t chunk_left = 0;
    enum class chunk_at { size, data, data_end, trailers } chunk_now = chunk_at::size;
    std::size_t trailers = 0;
    std::size_t accounted = 0;      // of in and body, counted in the gate's total
    bool unwatched = false;         // taken out of epoll after the client hung up

    // Shared with the worker.
    std::mutex m;
    std::condition_variable drained;
    std::string out;
    std::size_t out_sent = 0;
    bool handling = false, broken = false;
    clock_type::time_point progress;  // the client last took a byte of its answer

    void reset_request() {
        scanned = head_end = body_length = chunk_left = trailers = 0;
        chunked = chunks_done = continued = false;
        head.clear();
        body.clear();
        chunk_now = chunk_at::size;
    }
};

struct gate::state {
    std::unordered_map<int, std::shared_ptr<connection>> all;
    std::map<std::string, int> per_address;
    std::atomic<std::size_t> held{0};  // bytes of requests and answers held
    int epoll = -1;
    std::mutex done_m;
    std::deque<std::shared_ptr<connection>> done;  // workers finished with these
    std::atomic<bool> stopping{false};
    std::unique_ptr<httplib::ThreadPool> pool;
};

namespace {

// What TLS has sealed for the client so far.
std::string tls_output(SSL* t) {
    std::string sealed;
    BIO* w = SSL_get_wbio(t);
    sealed.resize(BIO_ctrl_pending(w));
    if (!sealed.empty()) sealed.resize(std::max(0, BIO_read(w, sealed.data(), static_cast<int>(sealed.size()))));
    return sealed;
}

// The request as a worker's httplib reads it, and its answer into the connection.
class request_stream : public httplib::Stream {
public:
    request_stream(connection& c, const std::string& request, gate::state& s, const gate_limits& l)
        : c_(c), request_(request), s_(s), l_(l) {}

    bool is_readable() const override { return at_ < request_.size(); }
    bool is_writable() const override {
        std::lock_guard g(c_.m);
        return !c_.broken;
    }
    ssize_t read(char* p, size_t n) override {
        n = std::min(n, request_.size() - at_);
        std::memcpy(p, request_.data() + at_, n);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* p, size_t n) override {
        if (!c_.tls) return write_raw(p, n);
        for (size_t done = 0; done < n;) {
            size_t k = std::min(n - done, tls_piece);
            if (SSL_write(c_.tls, p + done, static_cast<int>(k)) <= 0) {
                std::lock_guard g(c_.m);
                c_.broken = true;
                return -1;
            }
            std::string sealed = tls_output(c_.tls);
            if (write_raw(sealed.data(), sealed.size()) < 0) return -1;
            done += k;
        }
        return static_cast<ssize_t>(n);
    }
    // The answer's bytes as they go on the wire (sealed, with TLS).
    ssize_t write_raw(const char* p, size_t n) {
        std::unique_lock g(c_.m);
        size_t left = n;
        while (left > 0) {
            if (c_.broken) return -1;
            size_t queued = c_.out.size() - c_.out_sent;
            if (queued == 0) {
                // Sent straight away while the client keeps up: no copy, no wait for the gate.
                c_.out.clear();
                c_.out_sent = 0;
                ssize_t k = ::send(c_.fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    c_.broken = true;
                    return -1;
                }
                if (k > 0) {
                    p += k;
                    left -= static_cast<size_t>(k);
                    c_.progress = clock_type::now();
                    continue;
                }
            }
            size_t room = queued < l_.answer_buffer ? l_.answer_buffer - queued : 0;
            size_t free_total = s_.held < l_.buffered_total ? l_.buffered_total - s_.held : 0;
            size_t take = std::min({left, room, free_total});
            if (take > 0) {
                c_.out.append(p, take);
                s_.held += take;
                p += take;
                left -= take;
                watch_output();
                continue;
            }
            // Full: the gate sends some, or the client is too slow and is dropped.
            watch_output();
            auto stall = c_.progress + std::chrono::seconds(l_.stall_seconds);
            if (c_.drained.wait_until(g, stall) == std::cv_status::timeout && clock_type::now() >= stall &&
                c_.out.size() - c_.out_sent >= queued) {
                c_.broken = true;
                return -1;
            }
        }
        return static_cast<ssize_t>(n);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.address;
        port = c_.port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.local_address;
        port = c_.local_port;
    }
    socket_t socket() const override { return c_.fd; }

private:
    // Under c_.m: the gate sends what is queued when the client can take it.
    void watch_output() {
        epoll_event e{};
        e.events = EPOLLOUT;
        e.data.fd = c_.fd;
        epoll_ctl(s_.epoll, EPOLL_CTL_MOD, c_.fd, &e);
    }

    connection& c_;
    const std::string& request_;
    std::size_t at_ = 0;
    gate::state& s_;
    const gate_limits& l_;
};

std::string address_of(const sockaddr_storage& a, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    return text;
}

void set_events(int epoll, int fd, uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.fd = fd;
    epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &e);
}

// What parsing the bytes so far came to.
enum class parsed { more, whole, refused };

// Parses c.in as far as it goes: the head once, then the body by its length or its chunks.
parsed parse(connection& c, const gate_limits& l, refusal& r) {
    auto refuse = [&r](int status, const char* words) {
        r = {status, words};
        return parsed::refused;
    };
    if (c.head_end == 0) {
        size_t from = c.scanned >= 3 ? c.scanned - 3 : 0;
        size_t end = c.in.find("\r\n\r\n", from);
        if (end == std::string::npos) {
            c.scanned = c.in.size();
            if (c.in.size() > l.head_bytes) return refuse(431, "the request's headers are too large");
            // The request line alone is known before the head ends.
            size_t line = c.in.find("\r\n");
            if ((line == std::string::npos ? c.in.size() : line) > l.uri_bytes + 64)
                return refuse(414, "the request's address is too long");
            return parsed::more;
        }
        if (end + 4 > l.head_bytes) return refuse(431, "the request's headers are too large");
        c.head_end = end + 4;
        // The request line.
        size_t line_end = c.in.find("\r\n");
        std::string line = c.in.substr(0, line_end);
        size_t s1 = line.find(' '), s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
        if (s1 == 0 || s1 == std::string::npos || s2 == std::string::npos || line.find(' ', s2 + 1) != std::string::npos)
            return refuse(400, "the request line is malformed");
        std::string method = line.substr(0, s1), version = line.substr(s2 + 1);
        if (s2 - s1 - 1 > l.uri_bytes) return refuse(414, "the request's address is too long");
        c.body_bound = l.uploads && l.uploads(method, line.substr(s1 + 1, s2 - s1 - 1)) ? l.upload_bytes : l.body_bytes;
        if (version != "HTTP/1.1" && version != "HTTP/1.0") return refuse(505, "only HTTP/1.1 and 1.0 are spoken");
        c.head = line + "\r\n";
        // The headers: those about the body's framing are the gate's; the rest pass on.
        int count = 0;
        bool has_length = false;
        std::string length;
        for (size_t at = line_end + 2; at < end;) {
            size_t e = c.in.find("\r\n", at);
            std::string h = c.in.substr(at, e - at);
            at = e + 2;
            if (++count > l.header_count) return refuse(431, "the request has too many headers");
            size_t colon = h.find(':');
            if (colon == 0 || colon == std::string::npos || h[0] == ' ' || h[0] == '\t' ||
                h.find_first_of(" \t") < colon)
                return refuse(400, "a header is malformed");
            std::string name = h.substr(0, colon), value = trimmed(h.substr(colon + 1));
            if (same_word(name, "Content-Length")) {
                if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos ||
                    (has_length && value != length))
                    return refuse(400, "the request's Content-Length is malformed");
                has_length = true;
                length = value;
            } else if (same_word(name, "Transfer-Encoding")) {
                if (!same_word(value, "chunked")) return refuse(501, "only a chunked transfer encoding is understood");
                c.chunked = true;
            } else if (same_word(name, "Expect")) {
                c.continued = same_word(value, "100-continue");
            } else {
                c.head += h + "\r\n";
            }
        }
        if (c.chunked && has_length) return refuse(400, "a request has a length or chunks, not both");
        if (has_length) {
            c.body_length = std::stoull(length);
            if (c.body_length > c.body_bound) return refuse(413, "the request is too large");
        } else if (!c.chunked && (method == "POST" || method == "PUT" || method == "PATCH")) {
            // A body without a length would last until the client closes: it is not read,
            // the request is taken as empty and the connection closed after its answer.
            c.close_after = true;
        }
        if (c.continued && (c.chunked || c.body_length > 0) && c.in.size() == c.head_end)
            ::send(c.fd, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (!c.chunked) return c.in.size() >= c.head_end + c.body_length ? parsed::whole : parsed::more;

    // Chunks, decoded into c.body; what is decoded leaves c.in at once.
    size_t at = c.head_end;
    while (!c.chunks_done) {
        if (c.chunk_now == connection::chunk_at::size || c.chunk_now == connection::chunk_at::trailers) {
            size_t e = c.in.find("\r\n", at);
            if (e == std::string::npos) {
                if (c.in.size() - at > chunk_line_bytes) return refuse(400, "a chunk's size line is too long");
                break;
            }
            std::string line = c.in.substr(at, e - at);
            at = e + 2;
            if (c.chunk_now == connection::chunk_at::trailers) {
                c.trailers += line.size() + 2;
                if (c.trailers > trailer_bytes) return refuse(431, "the request's trailers are too large");
                if (line.empty()) c.chunks_done = true;
                continue;
            }
            std::string hex = trimmed(line.substr(0, line.find(';')));
            if (hex.empty() || hex.size() > 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return refuse(400, "a chunk's size is malformed");
            size_t size = std::stoull(hex, nullptr, 16);
            if (c.body.size() + size > c.body_bound) return refuse(413, "the request is too large");
            c.chunk_left = size;
            c.chunk_now = size == 0 ? connection::chunk_at::trailers : connection::chunk_at::data;
        } else if (c.chunk_now == connection::chunk_at::data) {
            size_t take = std::min(c.chunk_left, c.in.size() - at);
            if (take == 0) break;
            c.body.append(c.in, at, take);
            at += take;
            c.chunk_left -= take;
            if (c.chunk_left == 0) c.chunk_now = connection::chunk_at::data_end;
        } else {
            if (c.in.size() - at < 2) break;
            if (c.in.compare(at, 2, "\r\n") != 0) return refuse(400, "a chunk does not end where its size says");
            at += 2;
            c.chunk_now = connection::chunk_at::size;
        }
    }
    c.in.erase(c.head_end, at - c.head_end);
    return c.chunks_done ? parsed::whole : parsed::more;
}

}  // namespace

gate::gate(routed_server& routes, gate_limits limits)
    : routes_(routes), limits_(limits), state_(std::make_unique<state>()) {}

gate::~gate() {
    for (int fd : {listener_, wake_, state_->epoll})
        if (fd >= 0) close(fd);
    SSL_CTX_free(tls_);
}

bool gate::use_tls(const std::string& cert_file, const std::string& key_file, std::string& error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        unsigned long e = ERR_get_error();
        const char* why = e ? ERR_reason_error_string(e) : nullptr;
        error = why ? why : "cannot set up TLS";
        ERR_clear_error();
        SSL_CTX_free(ctx);
        return false;
    }
    // An idle connection keeps no buffers of its own: thousands may wait at once.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_free(tls_);
    tls_ = ctx;
    return true;
}

bool gate::listen(const std::string& host, int port) {
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        errno = EADDRNOTAVAIL;
        return false;
    }
    for (addrinfo* a = found; a && listener_ < 0; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // A class's pages asking at one moment fit in the queue of connections not yet accepted.
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1024) == 0) {
            listener_ = fd;
        } else {
            int e = errno;
            close(fd);
            errno = e;
        }
    }
    freeaddrinfo(found);
    if (listener_ < 0) return false;
    sockaddr_storage bound{};
    socklen_t n = sizeof bound;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &n);
    address_of(bound, port_);
    state_->epoll = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state_->epoll < 0 || wake_ < 0) return false;
    for (int fd : {listener_, wake_}) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        epoll_ctl(state_->epoll, EPOLL_CTL_ADD, fd, &e);
    }
    return true;
}

void gate::stop() {
    state_->stopping = true;
    uint64_t one = 1;
    if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) {
        // The gate wakes within its sweep's interval anyway.
    }
}

void gate::run() {
    state& s = *state_;
    const gate_limits& l = limits_;
    s.pool = std::make_unique<httplib::ThreadPool>(static_cast<size_t>(l.workers));
    auto wake = [this] {
        uint64_t one = 1;
        if (::write(wake_, &one, sizeof one) < 0) {
            // The sweep finds the finished connection within its interval.
        }
    };

    // Keeps the total of held bytes in step with what a connection's buffers hold.
    auto account = [&](connection& c) {
        size_t now = c.in.size() + c.body.size();
        s.held += now;
        s.held -= c.accounted;
        c.accounted = now;
    };
    auto close_now = [&](const std::shared_ptr<connection>& c) {
        epoll_ctl(s.epoll, EPOLL_CTL_DEL, c->fd, nullptr);
        {
            std::lock_guard g(c->m);
            s.held -= c->out.size() - c->out_sent;
            c->out.clear();
            c->out_sent = 0;
            c->broken = true;
        }
        s.held -= c->accounted;
        c->accounted = 0;
        close(c->fd);
        if (--s.per_address[c->address] == 0) s.per_address.erase(c->address);
        s.all.erase(c->fd);
    };
    // The answer is sent: read on for a moment (discarding) so the client sees it, then close.
    // Bytes TLS sealed outside an answer (its handshake, its close): sent as they can go, the
    // rest queued. A few kilobytes: they never wait for a worker.
    auto send_sealed = [&](const std::shared_ptr<connection>& c) {
        std::string sealed = tls_output(c->tls);
        if (sealed.empty()) return true;
        std::lock_guard g(c->m);
        size_t sent = 0;
        if (c->out_sent == c->out.size()) {
            ssize_t k = ::send(c->fd, sealed.data(), sealed.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            sent = k > 0 ? static_cast<size_t>(k) : 0;
        }
        if (sent < sealed.size()) {
            c->out.append(sealed, sent);
            s.held += sealed.size() - sent;
            set_events(s.epoll, c->fd, EPOLLIN | EPOLLOUT | EPOLLRDHUP);
        }
        return true;
    };
    auto linger = [&](const std::shared_ptr<connection>& c) {
        if (c->tls && SSL_is_init_finished(c->tls)) {
            SSL_shutdown(c->tls);  // its close_notify: the client knows the answer was not cut
            send_sealed(c);
        }
        shutdown(c->fd, SHUT_WR);
        c->in = std::string();
        c->body = std::string();
        account(*c);
        c->now = connection::phase::lingering;
        c->linger_until = clock_type::now() + linger_time;
        set_events(s.epoll, c->fd, EPOLLIN | EPOLLRDHUP);
    };
    auto refuse = [&](const std::shared_ptr<connection>& c, const refusal& r) {
        std::string body = std::string("{\"error\": \"") + r.words + "\"}";
        std::string answer = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
        if (c->tls) {
            if (!SSL_is_init_finished(c->tls) || SSL_write(c->tls, answer.data(), static_cast<int>(answer.size())) <= 0)
                return close_now(c);
            SSL_shutdown(c->tls);
            answer = tls_output(c->tls);
        }
        // A few hundred bytes: they fit in any socket's buffer.
        if (::send(c->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) return close_now(c);
        linger(c);
    };
    auto hand_on = [&](const std::shared_ptr<connection>& c) {
        std::string request;
        if (c->chunked) {
            request = c->head + "Content-Length: " + std::to_string(c->body.size()) + "\r\n\r\n" + c->body;
            c->body = std::string();
            c->in.erase(0, c->head_end);
        } else {
            request = c->head + "Content-Length: " + std::to_string(c->body_length) + "\r\n\r\n";
            request.append(c->in, c->head_end, c->body_length);
            c->in.erase(0, c->head_end + c->body_length);
        }
        account(*c);
        s.held += request.size();
        c->reset_request();
        c->now = connection::phase::handling;
        bool close = c->close_after || c->peer_done;
        {
            std::lock_guard g(c->m);
            c->handling = true;
            c->progress = clock_type::now();
            set_events(s.epoll, c->fd, 0);
        }
        s.pool->enqueue([this, c, request = std::move(request), close, &s, &l, wake]() mutable {
            request_stream stream(*c, request, s, l);
            bool closing = close;
            routes_.handle(stream, closing);
            s.held -= request.size();
            request = std::string();
            // The gate's thread marks it done when it takes it from here: until then no
            // other event of the connection moves it on.
            {
                std::lock_guard g(s.done_m);
                c->close_after = c->close_after || closing;  // read by the gate after it takes c from done
                s.done.push_back(c);
            }
            wake();
        });
    };
    // Parses what a reading connection holds; hands on, refuses, or waits for more.
    auto advance = [&](const std::shared_ptr<connection>& c) {
        refusal r;
        parsed p = parse(*c, l, r);
        account(*c);
        switch (p) {
        case parsed::whole: return hand_on(c);
        case parsed::refused: return refuse(c, r);
        case parsed::more:
            if (c->peer_done) close_now(c);  // the client ended in the middle of its request
            return;
        }
    };
    // After an answer is sent whole: the next request, or the end.
    auto answered = [&](const std::shared_ptr<connection>& c) {
        if (c->close_after || c->peer_done) return linger(c);
        c->now = connection::phase::reading;
        c->ready = clock_type::now();
        set_events(s.epoll, c->fd, EPOLLIN | EPOLLRDHUP);
        if (!c->in.empty()) advance(c);  // a request sent before the answer
    };
    auto send_queued = [&](const std::shared_ptr<connection>& c) {
        bool all_sent, handling;
        {
            std::lock_guard g(c->m);
            while (c->out_sent < c->out.size()) {
                ssize_t k = ::send(c->fd, c->out.data() + c->out_sent, c->out.size() - c->out_sent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
                if (k > 0) {
                    c->out_sent += static_cast<size_t>(k);
                    s.held -= static_cast<size_t>(k);
                    c->progress = clock_type::now();
                } else if (k < 0 && errno == EINTR) {
                    continue;
                } else {
                    if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) c->broken = true;
                    break;
                }
            }
            all_sent = c->out_sent == c->out.size();
            if (all_sent) {
                c->out.clear();
                c->out_sent = 0;
            }
            handling = c->handling;
            if (handling && all_sent && !c->unwatched) set_events(s.epoll, c->fd, 0);
            if (!handling && !all_sent && !c->unwatched) set_events(s.epoll, c->fd, EPOLLOUT);
            c->drained.notify_all();
            if (c->broken && !handling) all_sent = true;  // nothing more can go out
        }
        if (!handling && all_sent) {
            bool broken;
            {
                std::lock_guard g(c->m);
                broken = c->broken;
            }
            if (broken) return close_now(c);
            if (c->now == connection::phase::reading) {
                // TLS's handshake went out: the request is still awaited, within its deadline.
                set_events(s.epoll, c->fd, EPOLLIN | EPOLLRDHUP);
                return;
            }
            answered(c);
        }
    };
    bool accept_paused = false;
    auto accept_all = [&] {
        for (;;) {
            sockaddr_storage from{};
            socklen_t n = sizeof from;
            int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&from), &n, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE) {
                    // Out of descriptors: accepting waits for the next sweep, rather than spin.
                    epoll_ctl(s.epoll, EPOLL_CTL_DEL, listener_, nullptr);
                    accept_paused = true;
                }
                return;
            }
            auto c = std::make_shared<connection>();
            c->fd = fd;
            c->address = address_of(from, c->port);
            // Past either bound, the newcomer is closed at once: those already served go on.
            bool proxy = l.proxies.count(c->address) > 0;
            if (static_cast<int>(s.all.size()) >= l.connections ||
                (!proxy && s.per_address[c->address] >= l.connections_per_address)) {
                if (s.per_address[c->address] == 0) s.per_address.erase(c->address);
                close(fd);
                continue;
            }
            sockaddr_storage local{};
            n = sizeof local;
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n);
            c->local_address = address_of(local, c->local_port);
            // An answer goes out in a few writes (its head, its body; with TLS, a record each):
            // Nagle's wait for the client's delayed acknowledgement would hold each one back ~40 ms.
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            if (tls_) {
                c->tls = SSL_new(tls_);
                BIO* in = BIO_new(BIO_s_mem());
                BIO* out = BIO_new(BIO_s_mem());
                if (!c->tls || !in || !out) {
                    BIO_free(in);
                    BIO_free(out);
                    close(fd);
                    continue;
                }
                SSL_set_bio(c->tls, in, out);
                SSL_set_accept_state(c->tls);
            }
            c->ready = clock_type::now();
            ++s.per_address[c->address];
            s.all[fd] = c;
            epoll_event e{};
            e.events = EPOLLIN | EPOLLRDHUP;
            e.data.fd = fd;
            epoll_ctl(s.epoll, EPOLL_CTL_ADD, fd, &e);
        }
    };
    auto receive = [&](const std::shared_ptr<connection>& c) {
        char piece[read_piece];
        for (;;) {
            ssize_t k = recv(c->fd, piece, sizeof piece, 0);
            if (k < 0 && errno == EINTR) continue;
            if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (k <= 0) {
                if (c->now == connection::phase::lingering || k < 0) return close_now(c);
                c->peer_done = true;
                // Nothing more comes: the request is whole or never will be.
                if (c->in.empty()) return close_now(c);
                return advance(c);
            }
            if (c->now == connection::phase::lingering) {
                c->lingered += static_cast<size_t>(k);
                if (c->lingered > linger_bytes) return close_now(c);
                continue;
            }
            if (s.held + static_cast<size_t>(k) > l.buffered_total)
                return refuse(c, {503, "the server is busy: try again in a moment"});
            if (c->tls && !c->tls_checked) {
                c->tls_checked = true;
                if (static_cast<unsigned char>(piece[0]) != tls_handshake_record) {
                    // Plain HTTP to the HTTPS port: told so in plain words. A redirect could not
                    // name a port that speaks both.
                    SSL_free(c->tls);
                    c->tls = nullptr;
                    return refuse(c, {400, "this server speaks HTTPS only: type https:// before its address"});
                }
            }
            if (c->tls) {
                if (BIO_write(SSL_get_rbio(c->tls), piece, static_cast<int>(k)) != k) return close_now(c);
                for (;;) {
                    char plain[tls_piece];
                    int got = SSL_read(c->tls, plain, sizeof plain);
                    if (got > 0) {
                        c->in.append(plain, static_cast<size_t>(got));
                        continue;
                    }
                    int e = SSL_get_error(c->tls, got);
                    if (!send_sealed(c)) return close_now(c);
                    if (e == SSL_ERROR_WANT_READ) break;
                    ERR_clear_error();
                    if (e != SSL_ERROR_ZERO_RETURN || c->in.empty()) return close_now(c);
                    c->peer_done = true;  // closed by the client after its request
                    break;
                }
            } else {
                c->in.append(piece, static_cast<size_t>(k));
            }
            account(*c);
            advance(c);
            if (!s.all.count(c->fd) || c->now != connection::phase::reading) return;
        }
    };
    auto sweep = [&] {
        auto now = clock_type::now();
        if (accept_paused && !s.stopping) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.fd = listener_;
            epoll_ctl(s.epoll, EPOLL_CTL_ADD, listener_, &e);
            accept_paused = false;
        }
        std::vector<std::shared_ptr<connection>> late;
        for (auto& [fd, c] : s.all) {
            if (c->now == connection::phase::lingering) {
                if (now >= c->linger_until) late.push_back(c);
            } else if (c->now == connection::phase::reading) {
                bool head = c->head_end == 0;
                if (now >= c->ready + std::chrono::seconds(head ? l.head_seconds : l.request_seconds))
                    late.push_back(c);
            } else {
                std::lock_guard g(c->m);
                if (c->out_sent < c->out.size() && now >= c->progress + std::chrono::seconds(l.stall_seconds)) {
                    // Too slow to take its answer: the worker (if any) stops writing, the gate closes it when done.
                    c->broken = true;
                    c->drained.notify_all();
                    if (!c->handling) late.push_back(c);
                }
            }
        }
        for (auto& c : late) {
            if (c->now == connection::phase::reading && !c->in.empty())
                refuse(c, {408, "the request took too long to arrive"});
            else
                close_now(c);
        }
    };

    auto stop_deadline = clock_type::time_point::max();
    epoll_event events[256];
    auto last_sweep = clock_type::now();
    for (;;) {
        if (s.stopping && stop_deadline == clock_type::time_point::max()) {
            // No new connection; requests under way get a while to finish.
            epoll_ctl(s.epoll, EPOLL_CTL_DEL, listener_, nullptr);
            stop_deadline = clock_type::now() + std::chrono::seconds(10);
        }
        if (s.stopping) {
            bool busy = false;
            for (auto& [fd, c] : s.all) busy = busy || c->now == connection::phase::handling;
            if (!busy || clock_type::now() >= stop_deadline) break;
        }
        int n = epoll_wait(s.epoll, events, 256, 200);
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == listener_) {
                accept_all();
                continue;
            }
            if (fd == wake_) {
                uint64_t count;
                while (::read(wake_, &count, sizeof count) > 0) {
                }
                std::deque<std::shared_ptr<connection>> done;
                {
                    std::lock_guard g(s.done_m);
                    done.swap(s.done);
                }
                for (auto& c : done) {
                    {
                        std::lock_guard g(c->m);
                        c->handling = false;
                    }
                    auto still = s.all.find(c->fd);
                    if (still != s.all.end() && still->second == c) send_queued(c);
                }
                continue;
            }
            auto found = s.all.find(fd);
            if (found == s.all.end()) continue;
            auto c = found->second;
            if (c->now == connection::phase::handling && (events[i].events & (EPOLLHUP | EPOLLERR))) {
                // Gone while its request is handled: reported at every wait until it is taken out.
                std::lock_guard g(c->m);
                c->broken = true;
                c->drained.notify_all();
                epoll_ctl(s.epoll, EPOLL_CTL_DEL, fd, nullptr);
                c->unwatched = true;
                continue;
            }
            if (events[i].events & EPOLLOUT) {
                send_queued(c);
                if (!s.all.count(fd)) continue;
            }
            if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR) &&
                (c->now == connection::phase::reading || c->now == connection::phase::lingering))
                receive(c);
        }
        if (clock_type::now() - last_sweep >= std::chrono::milliseconds(200)) {
            sweep();
            last_sweep = clock_type::now();
        }
    }
    // Whatever still waits is cut: its worker's writes fail at once.
    for (auto& [fd, c] : s.all) {
        std::lock_guard g(c->m);
        c->broken = true;
        c->drained.notify_all();
    }
    s.pool->shutdown();
    while (!s.all.empty()) close_now(s.all.begin()->second);
}

}  // namespace classroom
