#include "archive/text_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// What add() returned must still read as what was added after many more texts (several blocks
// filled, long texts among them) and after the blocks moved: the directory and the plan hold
// only these views.
TEST(TextBlocksTest, ViewsOutliveGrowthAndMoves) {
    TextBlocks<char> blocks;
    std::vector<std::string> texts;
    std::vector<std::string_view> views;
    for (int i = 0; i < 20000; ++i) {
        // Every 997th text is longer than a quarter of a block, to take a block of its own.
        texts.push_back(i % 997 == 0 ? std::string(20000, static_cast<char>('a' + i % 26))
                                     : "tag/data/" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".dat");
        views.push_back(blocks.add(texts.back()));
    }
    views.push_back(blocks.add(""));
    texts.emplace_back();
    const TextBlocks<char> moved = std::move(blocks);
    for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(views[i], texts[i]) << i;
}

TEST(TextBlocksTest, PathTextIsTheNamesOwnWhereItReadsTheSame) {
    TextBlocks<std::filesystem::path::value_type> blocks;
    const std::string name = "tag/data/file.dat";
    const std::filesystem::path same = std::filesystem::path(name).make_preferred();
    const PathTextView kept = lasting_path_text(blocks, same.native(), name);
    EXPECT_EQ(std::filesystem::path(kept), same);
#ifndef _WIN32
    EXPECT_EQ(static_cast<const void*>(kept.data()), static_cast<const void*>(name.data()));
#endif
    const std::filesystem::path other = std::filesystem::path("tag/data").make_preferred();
    EXPECT_EQ(std::filesystem::path(lasting_path_text(blocks, other.native(), name)), other);
}

}  // namespace
