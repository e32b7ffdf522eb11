// The board page's files, embedded in tavrel-sim at build time (the page
// sources of sim/web and the npm packages they use), so that the page
// needs no network and no file beside the binary.
#pragma once
#include <span>
#include <string_view>

namespace tavrel::cli {

struct WebAsset {
    std::string_view path;  // as requested: "/", "/board.js", "/xterm/xterm.mjs"
    std::string_view contentType;
    std::string_view bytes;
};

// Generated into the build tree by cmake/embed_web_assets.cmake.
std::span<const WebAsset> webAssets();

}  // namespace tavrel::cli
