/*
 * Takes a TCP socket through its options, bind and listen, then reads back the port it got; a
 * failure at a checked step closes the descriptor and throws.
 */
#include "debugging/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tavrel {

LoopbackListener listenOnLoopback(std::uint16_t port, int socketFlags, int bufferBytes) {
    LoopbackListener listener;
    auto fail = [&listener](const std::string& what) {
        // Built before close(), which may overwrite errno.
        std::runtime_error error(what + ": " + std::strerror(errno));
        // LoopbackListener has no destructor, so the descriptor would leak on a throw; it is
        // negative when socket() itself failed.
        if (listener.fd >= 0) ::close(listener.fd);
        return error;
    };
    listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | socketFlags, 0);
    if (listener.fd < 0) throw fail("socket");
    // Lets bind() succeed while old connections on the port linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set before listen(): accepted connections inherit the sizes, and the
    // window they announce from the start fits them.
    if (bufferBytes > 0 && (::setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes) < 0 ||
                            ::setsockopt(listener.fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes) < 0))
        throw fail("socket buffers");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        throw fail("bind to port " + std::to_string(port));
    if (::listen(listener.fd, 4) < 0) throw fail("listen");
    // For port 0 the kernel chose at bind(), so its answer overwrites the requested address.
    socklen_t length = sizeof address;
    if (::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) throw fail("getsockname");
    listener.port = ntohs(address.sin_port);
    // The caller now owns fd and must close it.
    return listener;
}

}  // namespace tavrel
