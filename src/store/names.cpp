#include "store/names.h"

#include "platform/launcher_error.h"

bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A NUL would silently cut the name short at the file system.
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

void require_plain_name(std::string_view what, std::string_view name) {
    if (!is_plain_name(name)) {
        throw LauncherError(std::string("check ") + std::string(what), name,
                            "not a plain name (empty, \".\", \"..\", or holds \"/\", \"\\\" or \":\")");
    }
}
