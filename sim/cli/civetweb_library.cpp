#include "cli/civetweb_library.h"

#include <dlfcn.h>

#include <string>

#include "cli/output_file.h"

namespace tavrel::cli {

namespace {

struct Loaded {
    Civetweb functions;
    std::string error;  // empty: every function was found
};

Loaded load() {
    Loaded loaded;
    // Kept loaded to the end of the process: civetweb's threads may outlive any owner here.
    void* library = ::dlopen(TAVREL_CIVETWEB_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = ::dlerror();  // names the library and why
        loaded.error = reason ? reason : std::string("cannot load ") + TAVREL_CIVETWEB_SONAME;
        return loaded;
    }
#define TAVREL_CIVETWEB_FIND(name)                                                        \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
    if (!loaded.functions.name) {                                                         \
        loaded.error = std::string(TAVREL_CIVETWEB_SONAME) + " has no " #name;            \
        return loaded;                                                                    \
    }
    TAVREL_CIVETWEB_FUNCTIONS(TAVREL_CIVETWEB_FIND)
#undef TAVREL_CIVETWEB_FIND
    return loaded;
}

}  // namespace

const Civetweb& civetweb() {
    static const Loaded loaded = load();  // once, also when pages are served from several threads
    if (!loaded.error.empty()) throw SetupError(loaded.error);
    return loaded.functions;
}

}  // namespace tavrel::cli
