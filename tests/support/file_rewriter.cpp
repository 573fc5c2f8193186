/*
 * Runs a background thread that overwrites a file in place, one byte value per pass, and offers
 * helpers that build or recognise such content. Each flushed block raises a counter under the
 * mutex and wakes waiters, while the stop flag is read between passes.
 */
#include "support/file_rewriter.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

FileRewriter::FileRewriter(fs::path file, std::size_t size)
    : thread_(&FileRewriter::run, this, std::move(file), size) {}

FileRewriter::~FileRewriter() { stop(); }

void FileRewriter::stop() {
    stopping_ = true;
    // A thread can be joined only once; later callers return after that join, and concurrent ones
    // wait for it.
    std::call_once(joined_, [this] { thread_.join(); });
}

void FileRewriter::wait_for_write() {
    std::unique_lock<std::mutex> lock(mutex_);
    const long long seen = writes_;
    // The end flag releases a waiter when no further write will come.
    wrote_.wait(lock, [&] { return writes_ > seen || ended_; });
}

void FileRewriter::run(fs::path file, std::size_t size) {
    // Opening for both reading and writing keeps the content; a missing file fails to open, so the
    // loop is skipped.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    std::vector<char> block(64 << 10);
    // The value after 250 is 250 % 250 + 1 = 1, so zero is never written.
    for (int generation = 1; !stopping_ && out; generation = generation % 250 + 1) {
        std::fill(block.begin(), block.end(), static_cast<char>(generation));
        out.seekp(0);
        for (std::size_t written = 0; written < size && out; written += block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
            out.flush();
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                ++writes_;
            }
            wrote_.notify_all();
        }
        last_generation_ = generation;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    wrote_.notify_all();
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
    // Without the cast, 200 would come back as -56 where char is signed.
    return static_cast<unsigned char>(first);
}
