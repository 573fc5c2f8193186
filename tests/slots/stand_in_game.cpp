// Stands in for QUILLMERE.exe on Windows, where a test cannot install a shell script as the game.
// It carries out the lines of "stand-in-game.txt" beside it, each a verb, a file and a text
// separated by tabs: "write" makes the text the file's whole content, "append" adds it at the
// end, "wait" waits until the file exists (two minutes at most; the text is ignored). A file is written
// through a partial file renamed into place, so a reader never sees half of it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/executable_path.h"
#include "platform/path_text.h"
#include "platform/renames.h"

namespace fs = std::filesystem;

namespace {

std::string content_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main() {
    std::ifstream script(executable_path().parent_path() / "stand-in-game.txt", std::ios::binary);
    std::string line;
    while (std::getline(script, line)) {
        const std::size_t first_tab = line.find('\t');
        const std::size_t second_tab = line.find('\t', first_tab + 1);
        if (first_tab == std::string::npos || second_tab == std::string::npos) return 2;
        const std::string verb = line.substr(0, first_tab);
        const fs::path file = path_from_text(line.substr(first_tab + 1, second_tab - first_tab - 1));
        if (verb == "wait") {
            for (int i = 0; i < 6000 && !fs::exists(file); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (verb != "write" && verb != "append") return 2;
        const std::string content = (verb == "append" ? content_of(file) : "") + line.substr(second_tab + 1);
        fs::path partial = file;
        partial += ".stand-in";
        std::ofstream(partial, std::ios::binary | std::ios::trunc) << content;
        rename_replacing_file(partial, file);
    }
    return 0;
}
