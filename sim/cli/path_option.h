// A command-line option that takes a path (a file or a directory): an
// empty one is refused with the option's name.
#pragma once
#include <CLI/CLI.hpp>

#include <string>

namespace tavrel::cli {

inline CLI::Option* addPathOption(CLI::App& app, const std::string& name, const std::string& description,
                                  std::string& out, const std::string& typeName, const std::string& group) {
    return app
        .add_option_function<std::string>(
            name,
            [name, &out](const std::string& text) {
                if (text.empty()) throw CLI::ValidationError(name + " needs a file name");
                out = text;
            },
            description)
        ->type_name(typeName)
        ->group(group);
}

}  // namespace tavrel::cli
