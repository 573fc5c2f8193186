#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

// Stands in for a game that writes its save while the launcher copies it: a thread rewrites one
// file in place (same size, 64 KiB at a time, never truncated), again and again, each time whole
// with one byte value, its generation (1 to 250, round and round). A copy of the file that holds
// more than one byte value is torn.
class FileRewriter {
  public:
    // Rewrites `file` of `size` bytes until stopped or, when `for_how_long` is not zero, until that
    // much time has passed. The file must exist with that size.
    FileRewriter(std::filesystem::path file, std::size_t size,
                 std::chrono::milliseconds for_how_long = std::chrono::milliseconds::zero());
    ~FileRewriter();
    FileRewriter(const FileRewriter&) = delete;
    FileRewriter& operator=(const FileRewriter&) = delete;

    // Stops and waits for the thread; the file is then whole with last_generation().
    void stop();
    int last_generation() const { return last_generation_.load(); }
    int rewrites() const { return rewrites_.load(); }
    // Whether the thread went without writing for half the copy's quiet time (100 ms) or more, as
    // on a loaded machine: a copy made within such a pause may see a settled file, however torn.
    bool stood_still() const { return longest_pause_us_.load() >= 50'000; }

  private:
    void run(std::filesystem::path file, std::size_t size, std::chrono::milliseconds for_how_long);

    std::atomic<bool> stopping_{false};
    std::atomic<int> last_generation_{0};
    std::atomic<int> rewrites_{0};
    std::atomic<long long> longest_pause_us_{0};
    std::thread thread_;
};

// `size` bytes of `generation`.
std::string generation_bytes(int generation, std::size_t size);

// What a copy of a rewritten file holds: its generation when every byte is the same (0 for a file
// of zero bytes), -1 when it mixes generations or does not exist.
int whole_generation(const std::filesystem::path& file);
