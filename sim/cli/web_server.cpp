/*
 * Serves the board page through civetweb and passes messages between its worker threads and the
 * simulation thread. Handlers put events and download requests into Shared and write to the
 * eventfd; the simulation thread drains them with takeEvents() and serveDownloads(). In the other
 * direction send() only appends to a page's queue, which that page's own thread writes out. A page
 * moves from pages to closedPages when its connection closes, and its thread is joined by
 * takeEvents() or the destructor. Call takeEvents() before serveDownloads(), since it resets the
 * eventfd: a download queued after that reset leaves it readable.
 */
#include "cli/web_server.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "cli/civetweb_library.h"
#include "cli/control_api.h"
#include "cli/output_file.h"
#include "cli/web_assets.h"

namespace tavrel::cli {

namespace {

constexpr auto kDownloadWait = std::chrono::seconds(10);
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr unsigned short kPolicyViolation = 1008;  // WebSocket close code

std::string lower(std::string text) {
    // tolower is undefined for negative values other than EOF, which a plain char above 0x7F can
    // be, hence the cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string header(const mg_connection* conn, const char* name) {
    // An absent header becomes an empty string, which matches none of the names allowed below.
    const char* value = civetweb().mg_get_header(conn, name);
    return value ? value : "";
}

}  // namespace

// One open page: its messages wait in `queue` for its sender thread.
struct WebServer::Page {
    std::uint64_t id = 0;
    mg_connection* conn = nullptr;

    std::mutex queueMutex;  // guards queue, queued, overflowed, ended
    std::condition_variable wake;
    std::deque<std::string> queue;
    std::size_t queued = 0;   // bytes in queue
    bool overflowed = false;  // the page took too little: it is closed
    bool ended = false;       // the connection is over

    std::mutex writeMutex;  // held while writing; civetweb frees the connection once `closed` is set under it
    bool closed = false;
    std::thread sender;

    // The message being received (its frames), in civetweb's thread.
    std::string assembling;
    // Total bytes received for the message, including those past the limit that are not kept in
    // assembling.
    std::size_t length = 0;
    bool binary = false;

    // Runs on the sender thread until the page ends, overflows or a write fails. It takes the
    // whole queue in one swap under queueMutex and writes under writeMutex alone, so send() never
    // waits for the network.
    void sendQueued() {
        for (;;) {
            std::deque<std::string> batch;
            bool closeNow = false;
            {
                std::unique_lock lock(queueMutex);
                wake.wait(lock, [&] { return !queue.empty() || overflowed || ended; });
                if (ended) return;
                batch.swap(queue);
                // What is swapped out no longer counts towards kBacklogLimit; only messages queued
                // after this do.
                queued = 0;
                closeNow = overflowed;
            }
            const std::lock_guard lock(writeMutex);
            // The connection may have closed between the swap and this lock, and conn must not be
            // used after that.
            if (closed) return;
            if (closeNow) {
                // A close frame starts with its status code in network byte order: 1008 is 0x03F0,
                // sent as 0x03, 0xF0.
                const char code[2] = {char(kPolicyViolation >> 8), char(kPolicyViolation & 0xFF)};
                civetweb().mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, code, sizeof code);
                return;
            }
            for (const std::string& message : batch)
                if (civetweb().mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, message.data(), message.size()) <= 0)
                    return;
        }
    }
};

// A download of the waveforms, waiting for the simulation thread.
struct WebServer::Download {
    std::mutex mutex;
    std::condition_variable answered;
    // Also set without waveforms when the server stops; fd is -1 then.
    bool done = false;
    Waveforms waveforms;
    ~Download() {
        // The last owner closes the file. The queue and the request's thread share the Download,
        // so an answer that comes after the wait has timed out is still released.
        if (waveforms.fd >= 0) ::close(waveforms.fd);
    }
};

// State that civetweb's threads and the simulation thread share. Where a Download's mutex is held
// at the same time, this one is locked first.
struct WebServer::Shared {
    std::mutex mutex;  // guards everything below
    std::vector<Event> events;
    std::map<std::uint64_t, std::shared_ptr<Page>> pages;
    std::vector<std::shared_ptr<Page>> closedPages;  // their sender threads still to join
    std::deque<std::shared_ptr<Download>> downloads;
    // Ids only count up, so a late send() to a closed page cannot reach a newer one.
    std::uint64_t nextPage = 1;
    bool stopping = false;
};

WebServer::WebServer(std::uint16_t port) : shared_(std::make_unique<Shared>()) {
    try {
        // Called here for its exception alone: a library that cannot be had is reported with the
        // option's name.
        civetweb();
    } catch (const SetupError& e) {
        throw SetupError(std::string("--web: ") + e.what());
    }
    // Non-blocking, so takeEvents() may read it when nothing was posted.
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) throw SetupError("--web: eventfd failed");
    civetweb().mg_init_library(MG_FEATURES_WEBSOCKET);
    const std::string listening = "127.0.0.1:" + std::to_string(port);
    const std::string threads = std::to_string(kMaxPages + 8);  // each page holds one; the rest serve requests
    const char* options[] = {"listening_ports", listening.c_str(), "num_threads", threads.c_str(), "request_timeout_ms",
                             "10000",
                             // An idle page is pinged, so a page that stays open without a word stays connected.
                             "websocket_timeout_ms", "10000", "enable_websocket_ping_pong", "yes", nullptr};
    mg_callbacks callbacks{};
    // A non-zero return tells civetweb that the message is dealt with, so it does not log it
    // itself.
    callbacks.log_message = [](const mg_connection*, const char*) { return 1; };  // nothing on stderr
    mg_init_data init{&callbacks, this, options};
    char error[256] = "";
    mg_error_data errorData{nullptr, error, sizeof error};
    context_ = civetweb().mg_start2(&init, &errorData);
    // The destructor does not run when the constructor throws, so the eventfd and the library are
    // released by hand.
    if (!context_) {
        ::close(wake_);
        civetweb().mg_exit_library();
        throw SetupError(std::string("--web: cannot listen on ") + listening + (error[0] ? ": " : "") + error);
    }
    mg_server_port ports[1]{};
    // With port 0 the system picks the port, so the real one is asked for; hostAllowed() and
    // originAllowed() compare against port_.
    if (civetweb().mg_get_server_ports(context_, 1, ports) == 1) port_ = static_cast<std::uint16_t>(ports[0].port);
    civetweb().mg_set_request_handler(context_, "/", &WebServer::onRequest, this);
    civetweb().mg_set_websocket_handler(context_, "/ws", &WebServer::onWebSocketConnect, &WebServer::onWebSocketReady,
                                        &WebServer::onWebSocketData, &WebServer::onWebSocketClose, this);
}

// Shuts down in a fixed order: waiting downloads are released, civetweb is stopped, then the
// sender threads are joined. mg_stop() waits for the worker threads, so a handler still waiting in
// serveWaveforms() would hold it up for as long as kDownloadWait.
WebServer::~WebServer() {
    {
        // Downloads waiting are answered with nothing, so civetweb's threads end.
        const std::lock_guard lock(shared_->mutex);
        // Makes serveWaveforms() answer later requests at once instead of queueing them where
        // nobody would take them.
        shared_->stopping = true;
        for (const auto& download : shared_->downloads) {
            const std::lock_guard done(download->mutex);
            download->done = true;
            download->answered.notify_all();
        }
        shared_->downloads.clear();
    }
    civetweb().mg_stop(context_);  // closes every page (their close handlers run)
    std::vector<std::shared_ptr<Page>> pages;
    {
        const std::lock_guard lock(shared_->mutex);
        pages = std::move(shared_->closedPages);
        // Pages still listed as open are joined as well.
        for (auto& [id, page] : shared_->pages) pages.push_back(page);
    }
    for (const auto& page : pages) {
        {
            const std::lock_guard lock(page->queueMutex);
            // Set under queueMutex, so a sender between testing its condition and going to sleep
            // cannot miss the wake-up.
            page->ended = true;
        }
        page->wake.notify_all();
        if (page->sender.joinable()) page->sender.join();
    }
    civetweb().mg_exit_library();
    ::close(wake_);
}

void WebServer::post(Event event) {
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->events.push_back(std::move(event));
    }
    // The event is stored first, so the woken thread finds it.
    wakeSimulation();
}

void WebServer::wakeSimulation() {
    // An eventfd adds each written value to its counter, so several wake-ups before the next read
    // merge into one.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

std::vector<WebServer::Event> WebServer::takeEvents() {
    std::uint64_t count;
    // Reading sets the counter to zero and comes before the swap: an event posted in between is
    // taken now and at worst causes one empty wake-up. In the opposite order its wake-up would be
    // lost while the event stayed behind.
    [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
    std::vector<Event> events;
    std::vector<std::shared_ptr<Page>> closed;
    {
        const std::lock_guard lock(shared_->mutex);
        events.swap(shared_->events);
        closed.swap(shared_->closedPages);
    }
    // Joined after the lock is released, so handlers that need it are not held up.
    for (const auto& page : closed) page->sender.join();  // it ends once its page ended
    return events;
}

void WebServer::send(std::uint64_t id, const std::string& message) {
    std::shared_ptr<Page> page;
    {
        const std::lock_guard lock(shared_->mutex);
        const auto it = shared_->pages.find(id);
        if (it == shared_->pages.end()) return;
        page = it->second;
    }
    {
        const std::lock_guard lock(page->queueMutex);
        if (page->overflowed || page->ended) return;
        page->queue.push_back(message);
        page->queued += message.size();
        // The limit is on bytes the sender has not picked up: with 8388600 queued, 20 more make
        // 8388620, above 8388608, and the page is given up. Exactly 8388608 would still be kept.
        if (page->queued > kBacklogLimit) {
            std::fprintf(stderr, "tavrel-sim: web: a page did not take its messages; it is closed\n");
            // The backlog is dropped; the sender then finds overflowed set and sends a close frame
            // instead.
            page->queue.clear();
            page->overflowed = true;
        }
    }
    page->wake.notify_all();
}

// The list is taken in one swap, so snapshot() runs with neither lock held. Each download gets a
// snapshot of its own because its destructor closes the descriptor it was given.
void WebServer::serveDownloads(const std::function<Waveforms()>& snapshot) {
    std::deque<std::shared_ptr<Download>> downloads;
    {
        const std::lock_guard lock(shared_->mutex);
        downloads.swap(shared_->downloads);
    }
    for (const auto& download : downloads) {
        Waveforms waveforms = snapshot();
        const std::lock_guard lock(download->mutex);
        download->waveforms = std::move(waveforms);
        download->done = true;
        download->answered.notify_all();
    }
}

// ---------------------------------------------------------------- checks

// The Host header names this listener: 127.0.0.1 or localhost, with its port.
bool WebServer::hostAllowed(const mg_connection* conn) const {
    // Host names ignore case, so with port 8080 both "localhost:8080" and "LOCALHOST:8080" pass.
    const std::string host = lower(header(conn, "Host"));
    const std::string port = ":" + std::to_string(port_);
    return host == "127.0.0.1" + port || host == "localhost" + port;
}

// The Origin is this page's own: http:// and the Host it was loaded from.
bool WebServer::originAllowed(const mg_connection* conn) const {
    // A request without an Origin gives an empty string and is refused.
    const std::string origin = lower(header(conn, "Origin"));
    const std::string port = ":" + std::to_string(port_);
    return origin == "http://127.0.0.1" + port || origin == "http://localhost" + port;
}

// ---------------------------------------------------------------- HTTP

int WebServer::onRequest(mg_connection* conn, void* self) {
    WebServer& server = *static_cast<WebServer*>(self);
    const mg_request_info* request = civetweb().mg_get_request_info(conn);
    // Comes first, so that neither the assets nor the waveforms are served under another host
    // name.
    if (!server.hostAllowed(conn)) {
        std::fprintf(stderr, "tavrel-sim: web: refused a request for Host '%s'\n", header(conn, "Host").c_str());
        civetweb().mg_send_http_error(conn, 403, "tavrel-sim serves only 127.0.0.1:%u and localhost:%u\n",
                                      unsigned(server.port_), unsigned(server.port_));
        return 403;
    }
    const std::string method = request->request_method ? request->request_method : "";
    if (method != "GET" && method != "HEAD") {
        civetweb().mg_send_http_error(conn, 405, "only GET and HEAD are served\n");
        return 405;
    }
    const std::string uri = request->local_uri ? request->local_uri : "";
    if (uri == "/waveforms.vcd") {
        server.serveWaveforms(conn);
        // A non-zero return tells civetweb the request was handled; serveWaveforms() has already
        // sent its own status, 200 or 503.
        return 200;
    }
    const auto assets = webAssets();
    const auto asset = std::find_if(assets.begin(), assets.end(), [&](const WebAsset& a) { return a.path == uri; });
    if (asset == assets.end()) {
        civetweb().mg_send_http_error(conn, 404, "no such page\n");
        return 404;
    }
    // This Host has passed hostAllowed(), so only one of the two accepted names gets into the
    // policy.
    const std::string host = header(conn, "Host");
    const std::string policy =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "connect-src 'self' ws://" +
        host + "; img-src 'self' data:; frame-ancestors 'none'";
    civetweb().mg_response_header_start(conn, 200);
    // contentType is a string_view, so its length is passed along; the -1 used below stands for a
    // null-terminated string.
    civetweb().mg_response_header_add(conn, "Content-Type", asset->contentType.data(), int(asset->contentType.size()));
    civetweb().mg_response_header_add(conn, "Content-Length", std::to_string(asset->bytes.size()).c_str(), -1);
    civetweb().mg_response_header_add(conn, "Cache-Control", "no-store", -1);
    civetweb().mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
    civetweb().mg_response_header_add(conn, "Referrer-Policy", "no-referrer", -1);
    civetweb().mg_response_header_add(conn, "Content-Security-Policy", policy.c_str(), -1);
    civetweb().mg_response_header_send(conn);
    // HEAD gets the same headers, Content-Length included, but no body.
    if (method == "GET") civetweb().mg_write(conn, asset->bytes.data(), asset->bytes.size());
    return 200;
}

// Runs on a civetweb thread, which blocks until the simulation thread answers. The file part and
// then the tail go out under a Content-Length that is fixed before the first byte is read.
void WebServer::serveWaveforms(mg_connection* conn) {
    auto download = std::make_shared<Download>();
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->stopping)
            download->done = true;  // the run is over: nothing to give
        else
            shared_->downloads.push_back(download);
    }
    wakeSimulation();
    std::unique_lock lock(download->mutex);
    // The predicate covers an answer that came before the wait began, and spurious wake-ups. After
    // 10 seconds without an answer fd is still -1 and the 503 below is sent.
    download->answered.wait_for(lock, kDownloadWait, [&] { return download->done; });
    const Waveforms& waves = download->waveforms;
    if (waves.fd < 0) {
        civetweb().mg_send_http_error(conn, 503, "the waveforms are not at hand now\n");
        return;
    }
    civetweb().mg_response_header_start(conn, 200);
    civetweb().mg_response_header_add(conn, "Content-Type", "text/plain; charset=us-ascii", -1);
    civetweb().mg_response_header_add(conn, "Content-Disposition", "attachment; filename=\"tavrel-sim.vcd\"", -1);
    civetweb().mg_response_header_add(conn, "Content-Length", std::to_string(waves.size + waves.tail.size()).c_str(),
                                      -1);
    civetweb().mg_response_header_add(conn, "Cache-Control", "no-store", -1);
    civetweb().mg_response_header_send(conn);
    if (std::string(civetweb().mg_get_request_info(conn)->request_method) == "HEAD") return;
    std::vector<char> chunk(kReadChunk);
    for (std::size_t sent = 0; sent < waves.size;) {
        // pread takes its own offset and leaves the descriptor's file position alone. With 150000
        // bytes to send, the chunks are 65536, 65536 and 18928.
        const ssize_t n = ::pread(waves.fd, chunk.data(), std::min(chunk.size(), waves.size - sent), off_t(sent));
        // Shorter than promised (a board reset started the file again): the
        // connection ends early, and the browser reports the download failed.
        if (n <= 0 || civetweb().mg_write(conn, chunk.data(), std::size_t(n)) <= 0) return;
        sent += std::size_t(n);
    }
    civetweb().mg_write(conn, waves.tail.data(), waves.tail.size());
}

// ---------------------------------------------------------------- WebSocket

int WebServer::onWebSocketConnect(const mg_connection* conn, void* self) {
    WebServer& server = *static_cast<WebServer*>(self);
    // Refused with a status the browser shows in its console, before civetweb drops the connection.
    auto refuse = [conn](int status, const std::string& why) {
        std::fprintf(stderr, "tavrel-sim: web: refused a WebSocket %s\n", why.c_str());
        // (civetweb's error reply leaves out the status line here, so it is written whole.)
        const std::string body = "tavrel-sim refused the WebSocket " + why + "\n";
        civetweb().mg_printf(
            const_cast<mg_connection*>(conn),
            "HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n%s", status,
            status == 403 ? "Forbidden" : "Service Unavailable", body.size(), body.c_str());
        return 1;
    };
    if (!server.hostAllowed(conn)) return refuse(403, "for Host '" + header(conn, "Host") + "'");
    if (!server.originAllowed(conn))
        return refuse(403, "from Origin '" + header(conn, "Origin") + "': not this page's");
    const std::lock_guard lock(server.shared_->mutex);
    if (server.shared_->pages.size() >= kMaxPages)
        return refuse(503, "for a page: " + std::to_string(kMaxPages) + " are open already");
    // civetweb takes 0 as leave to go on with the handshake and anything else as a refusal.
    return 0;
}

void WebServer::onWebSocketReady(mg_connection* conn, void* self) {
    WebServer& server = *static_cast<WebServer*>(self);
    auto page = std::make_shared<Page>();
    page->conn = conn;
    {
        const std::lock_guard lock(server.shared_->mutex);
        page->id = server.shared_->nextPage++;
        // Registered before Opened is posted, so send() finds the page as soon as the simulation
        // thread hears of it.
        server.shared_->pages[page->id] = page;
    }
    // civetweb holds only a raw pointer; the shared_ptr in pages, later in closedPages, owns the
    // Page.
    civetweb().mg_set_user_connection_data(conn, page.get());
    page->sender = std::thread([raw = page.get()] { raw->sendQueued(); });
    server.post({Event::Kind::Opened, page->id, {}});
}

// Gathers the frames of a message in the Page and posts one event at the last of them. Returning 0
// ends the connection, 1 keeps it open.
int WebServer::onWebSocketData(mg_connection* conn, int flags, char* data, std::size_t length, void* self) {
    WebServer& server = *static_cast<WebServer*>(self);
    Page* page = static_cast<Page*>(civetweb().mg_get_user_connection_data(conn));
    // The low four bits are the opcode and the top bit marks the last frame: 0x81 is a whole text
    // message, 0x01 the first part of a longer one.
    const int opcode = flags & 0x0F;
    const bool final = (flags & 0x80) != 0;
    switch (opcode) {
    case MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE: return 0;
    case MG_WEBSOCKET_OPCODE_PING:
    case MG_WEBSOCKET_OPCODE_PONG: return 1;
    case MG_WEBSOCKET_OPCODE_TEXT:
    case MG_WEBSOCKET_OPCODE_BINARY:
        page->assembling.clear();
        page->length = 0;
        page->binary = opcode == MG_WEBSOCKET_OPCODE_BINARY;
        break;
    // Adds to what the first frame began, so nothing is reset.
    case MG_WEBSOCKET_OPCODE_CONTINUATION: break;
    default: return 1;
    }
    // A message too long is counted to its end, not kept.
    page->length += length;
    // length only grows within a message, so once a frame passes the limit no later one is
    // appended, while the refusal can still state the full size.
    if (page->length <= ControlApi::kMaxMessageBytes) page->assembling.append(data, length);
    if (!final) return 1;
    if (page->binary)
        server.post({Event::Kind::Refused, page->id, "a binary message is not taken: messages are JSON text"});
    else if (page->length > ControlApi::kMaxMessageBytes)
        server.post({Event::Kind::Refused, page->id,
                     "a message of " + std::to_string(page->length) + " bytes is too long (at most " +
                         std::to_string(ControlApi::kMaxMessageBytes) + ")"});
    else
        server.post({Event::Kind::Message, page->id, std::move(page->assembling)});
    page->assembling.clear();
    return 1;
}

void WebServer::onWebSocketClose(const mg_connection* conn, void* self) {
    WebServer& server = *static_cast<WebServer*>(self);
    Page* page = static_cast<Page*>(civetweb().mg_get_user_connection_data(conn));
    if (!page) return;  // refused before it was ready
    // civetweb keeps the connection record for later connections: none of them is this page.
    civetweb().mg_set_user_connection_data(conn, nullptr);
    {
        // Waits for a write in progress; after this the sender finds closed set and leaves conn
        // alone.
        const std::lock_guard lock(page->writeMutex);
        page->closed = true;
    }
    {
        const std::lock_guard lock(page->queueMutex);
        page->ended = true;
    }
    page->wake.notify_all();
    {
        // The sender thread is not joined here: takeEvents() or the destructor does that, finding
        // the page in closedPages.
        const std::lock_guard lock(server.shared_->mutex);
        const auto it = server.shared_->pages.find(page->id);
        if (it != server.shared_->pages.end()) {
            server.shared_->closedPages.push_back(it->second);
            server.shared_->pages.erase(it);
        }
    }
    server.post({Event::Kind::Closed, page->id, {}});
}

}  // namespace tavrel::cli
