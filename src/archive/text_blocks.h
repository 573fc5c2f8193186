#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The names of an archive's members, kept in a few large blocks rather than a string each: an
// archive of 100,000 members would otherwise hold several hundred thousand small allocations,
// each dearer than its text. What add() returns stays valid, where it points, as more is added
// and when the blocks are moved; it goes with them, so they are never copied.
template <class Char>
class TextBlocks {
  public:
    using View = std::basic_string_view<Char>;

    TextBlocks() = default;
    TextBlocks(TextBlocks&&) noexcept = default;
    TextBlocks& operator=(TextBlocks&&) noexcept = default;
    TextBlocks(const TextBlocks&) = delete;
    TextBlocks& operator=(const TextBlocks&) = delete;

    View add(View text) {
        if (text.empty()) return {};
        if (text.size() > block_chars / 4) {
            // A long text has a block of its own, so that the one being filled is not left half empty.
            long_texts_.push_back(std::make_unique_for_overwrite<Char[]>(text.size()));
            std::copy(text.begin(), text.end(), long_texts_.back().get());
            return View(long_texts_.back().get(), text.size());
        }
        if (block_chars - used_ < text.size()) {
            blocks_.push_back(std::make_unique_for_overwrite<Char[]>(block_chars));
            used_ = 0;
        }
        Char* const at = blocks_.back().get() + used_;
        std::copy(text.begin(), text.end(), at);
        used_ += text.size();
        return View(at, text.size());
    }

  private:
    static constexpr std::size_t block_chars = (64 * 1024) / sizeof(Char);

    std::vector<std::unique_ptr<Char[]>> blocks_;
    std::vector<std::unique_ptr<Char[]>> long_texts_;
    std::size_t used_ = block_chars;  // of the last block: none yet means it is full
};

using PathTextView = std::basic_string_view<std::filesystem::path::value_type>;

// A member's path as text that lasts: `name`'s own bytes where the path is the name as it is (a
// name of plain components, outside Windows, whose paths are wide), so that it takes no room of
// its own; else a copy in `blocks`. `name` must last as long as the blocks.
template <class Char>
std::basic_string_view<Char> lasting_path_text(TextBlocks<Char>& blocks, const std::basic_string<Char>& path,
                                               std::string_view name) {
    if constexpr (std::is_same_v<Char, char>) {
        if (path == name) return name;
    }
    return blocks.add(path);
}
