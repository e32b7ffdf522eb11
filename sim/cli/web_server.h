// The board page (--web PORT): civetweb on 127.0.0.1 serves the page's
// embedded files, the waveforms so far (/waveforms.vcd) and one WebSocket
// per open page (/ws) that carries the control API's messages.
//
// Safety: a request whose Host header names anything but this listener
// (127.0.0.1:PORT or localhost:PORT) is refused, so a site that rebinds its
// name to 127.0.0.1 reaches nothing; a WebSocket whose Origin is not this
// page's is refused, so no other page in the browser can drive the board.
//
// Threads: civetweb's threads only queue what comes (events for the
// simulation thread, which takes them at slice ends) and send what the
// simulation thread queued (each page has a sender thread, so a slow page
// holds up neither the board nor the other pages).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct mg_context;
struct mg_connection;

namespace tavrel::cli {

class WebServer {
public:
    static constexpr std::size_t kMaxPages = 8;
    // Messages a page has not taken yet, beyond which it is let go.
    static constexpr std::size_t kBacklogLimit = 8 * 1024 * 1024;

    // What came from the pages, for the simulation thread.
    struct Event {
        enum class Kind { Opened, Message, Refused, Closed } kind;
        std::uint64_t page;
        std::string text;  // Message: the message; Refused: why it was not taken
    };

    // The waveforms so far, handed over by the simulation thread: the first
    // `size` bytes of the file `fd` (which only grows), then `tail`.
    struct Waveforms {
        int fd = -1;  // closed by the server; -1: none to give
        std::size_t size = 0;
        std::string tail;
    };

    // Listens on 127.0.0.1:`port` (0: a free port). Throws SetupError.
    explicit WebServer(std::uint16_t port);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Readable while events or downloads wait for the simulation thread.
    int wakeFd() const { return wake_; }
    std::vector<Event> takeEvents();
    // Queues a message for the page `id`; never blocks. A page gone is ignored.
    void send(std::uint64_t id, const std::string& message);
    // Answers the downloads waiting, each with what `snapshot` gives now.
    void serveDownloads(const std::function<Waveforms()>& snapshot);

private:
    struct Page;
    struct Download;
    static int onRequest(mg_connection* conn, void* self);
    static int onWebSocketConnect(const mg_connection* conn, void* self);
    static void onWebSocketReady(mg_connection* conn, void* self);
    static int onWebSocketData(mg_connection* conn, int flags, char* data, std::size_t length, void* self);
    static void onWebSocketClose(const mg_connection* conn, void* self);

    bool hostAllowed(const mg_connection* conn) const;
    bool originAllowed(const mg_connection* conn) const;
    void serveWaveforms(mg_connection* conn);
    void post(Event event);
    void wakeSimulation();

    mg_context* context_ = nullptr;
    std::uint16_t port_ = 0;
    int wake_ = -1;  // an eventfd
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace tavrel::cli
