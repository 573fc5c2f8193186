// Stands in for QUILLMERE.exe in the tests. It waits (two minutes at most) for a file "go" in its working
// directory, so a test can tell whether the launcher waited for it, then writes "game-ran.txt"
// there: how many arguments it got, its working directory, and whether "go" came.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

int main(int argc, char*[]) {
    bool released = false;
    for (int wait = 0; wait < 2400 && !released; ++wait) {
        released = fs::exists("go");
        if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::u8string folder = fs::current_path().u8string();
    {
        std::ofstream out("game-ran.partial", std::ios::binary | std::ios::trunc);
        out << "arguments: " << argc - 1 << "\n";
        out << "released: " << (released ? "yes" : "no") << "\n";
        out << "folder: " << std::string(folder.begin(), folder.end()) << "\n";
    }
    // Renamed into place so the test never reads a half-written proof.
    fs::rename("game-ran.partial", "game-ran.txt");
    return 0;
}
