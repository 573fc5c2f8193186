#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

// Stands in for a game that writes its save while the launcher copies it: a thread rewrites one
// file in place (same size, 64 KiB at a time, never truncated), again and again, each time whole
// with one byte value, its generation (1 to 250, round and round). A copy of the file that holds
// more than one byte value is torn.
class FileRewriter {
  public:
    // Rewrites `file` of `size` bytes until stopped. The file must exist with that size.
    FileRewriter(std::filesystem::path file, std::size_t size);
    ~FileRewriter();
    FileRewriter(const FileRewriter&) = delete;
    FileRewriter& operator=(const FileRewriter&) = delete;

    // Stops at the end of the rewrite under way and waits for the thread; the file is then whole
    // with last_generation(). Any thread may call it, any number of times.
    void stop();
    // Waits until the thread has written once more (64 KiB) or has stopped: a copy made before
    // the call then has a file changed since it began.
    void wait_for_write();
    int last_generation() const { return last_generation_.load(); }

  private:
    void run(std::filesystem::path file, std::size_t size);

    std::atomic<bool> stopping_{false};
    std::atomic<int> last_generation_{0};
    std::mutex mutex_;
    std::condition_variable wrote_;
    long long writes_ = 0;  // under mutex_
    bool ended_ = false;    // under mutex_
    std::once_flag joined_;
    std::thread thread_;
};

// `size` bytes of `generation`.
std::string generation_bytes(int generation, std::size_t size);

// What a copy of a rewritten file holds: its generation when every byte is the same (0 for a file
// of zero bytes), -1 when it mixes generations or does not exist.
int whole_generation(const std::filesystem::path& file);
