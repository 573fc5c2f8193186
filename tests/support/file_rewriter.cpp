#include "support/file_rewriter.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

FileRewriter::FileRewriter(fs::path file, std::size_t size, std::chrono::milliseconds for_how_long)
    : thread_(&FileRewriter::run, this, std::move(file), size, for_how_long) {}

FileRewriter::~FileRewriter() { stop(); }

void FileRewriter::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void FileRewriter::run(fs::path file, std::size_t size, std::chrono::milliseconds for_how_long) {
    const Clock::time_point end = Clock::now() + for_how_long;
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<char> block(64 << 10);
    Clock::time_point last_write = Clock::now();
    for (int generation = 1; !stopping_ && out; generation = generation % 250 + 1) {
        if (for_how_long != std::chrono::milliseconds::zero() && Clock::now() >= end) break;
        std::fill(block.begin(), block.end(), static_cast<char>(generation));
        out.seekp(0);
        for (std::size_t written = 0; written < size && out; written += block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
            out.flush();
            const Clock::time_point now = Clock::now();
            const long long pause = std::chrono::duration_cast<std::chrono::microseconds>(now - last_write).count();
            longest_pause_us_ = std::max(longest_pause_us_.load(), pause);
            last_write = now;
        }
        last_generation_ = generation;
        ++rewrites_;
    }
}

std::string generation_bytes(int generation, std::size_t size) {
    return std::string(size, static_cast<char>(generation));
}

int whole_generation(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return -1;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) return 0;
    const char first = bytes.front();
    if (bytes.find_first_not_of(first) != std::string::npos) return -1;
    return static_cast<unsigned char>(first);
}
