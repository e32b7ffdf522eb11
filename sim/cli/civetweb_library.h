// libcivetweb, loaded when the first board page is served (--web): a run
// that serves none does not wait at its start for the dynamic linker to
// load and relocate it.
#pragma once
#include <civetweb.h>

namespace tavrel::cli {

// The library's functions the board page uses, each once.
#define TAVREL_CIVETWEB_FUNCTIONS(X) \
    X(mg_init_library)               \
    X(mg_exit_library)               \
    X(mg_start2)                     \
    X(mg_stop)                       \
    X(mg_get_server_ports)           \
    X(mg_set_request_handler)        \
    X(mg_set_websocket_handler)      \
    X(mg_get_request_info)           \
    X(mg_get_header)                 \
    X(mg_send_http_error)            \
    X(mg_response_header_start)      \
    X(mg_response_header_add)        \
    X(mg_response_header_send)       \
    X(mg_write)                      \
    X(mg_printf)                     \
    X(mg_websocket_write)            \
    X(mg_set_user_connection_data)   \
    X(mg_get_user_connection_data)

struct Civetweb {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the member's name, which takes none.
#define TAVREL_CIVETWEB_MEMBER(name) decltype(&::name) name = nullptr;
    TAVREL_CIVETWEB_FUNCTIONS(TAVREL_CIVETWEB_MEMBER)
#undef TAVREL_CIVETWEB_MEMBER
};

// The library, loaded by the first call. Throws SetupError naming what
// is missing when it cannot be loaded, at this and every later call.
const Civetweb& civetweb();

}  // namespace tavrel::cli
