#include "store/whole_file.h"

#include <fstream>
#include <sstream>

#include "platform/durable_files.h"
#include "platform/launcher_error.h"
#include "store/partial_copy.h"

namespace fs = std::filesystem;

void replace_whole_file(const fs::path& file, std::string_view bytes, std::string_view operation) {
    const fs::path partial = partial_copy_path(file);
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw LauncherError(operation, file, "could not write the file");
        }
    }
    try {
        publish_file(partial, file);
    } catch (const LauncherError&) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw;
    }
}

std::string read_whole_file(const fs::path& file, std::string_view operation) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw LauncherError(operation, file, "could not open the file");
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw LauncherError(operation, file, "could not read the file");
    return content.str();
}
