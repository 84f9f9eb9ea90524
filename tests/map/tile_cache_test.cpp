#include "map/tile_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace lum {
namespace {

// The budget bounds the bytes held: the least recently used tile goes first, a tile found is
// used again, a body kept twice counts once, and one too big for the budget is not kept.
TEST(TileCache, HeldWithinItsBudgetLeastRecentlyUsedDropped) {
    TileCache cache(800);
    cache.keep("a", std::string(100, 'a'));
    cache.keep("b", std::string(100, 'b'));
    cache.keep("c", std::string(100, 'c'));
    EXPECT_EQ(cache.find("a"), std::string(100, 'a'));  // now the most recently used
    cache.keep("b", std::string(50, 'B'));               // replaced, counted once
    EXPECT_EQ(cache.held(), 3u);
    EXPECT_EQ(cache.held_bytes(), 250u);
    cache.keep("big", std::string(101, 'x'));  // over an eighth of 800
    EXPECT_FALSE(cache.find("big"));
    for (int k = 0; k < 7; ++k) cache.keep("n" + std::to_string(k), std::string(100, 'n'));
    EXPECT_LE(cache.held_bytes(), 800u);
    EXPECT_FALSE(cache.find("c")) << "the least recently used went first";
    EXPECT_FALSE(cache.find("a"));
    EXPECT_EQ(cache.find("b"), std::string(50, 'B'));
    EXPECT_EQ(cache.find("n6"), std::string(100, 'n'));
    cache.clear();
    EXPECT_EQ(cache.held(), 0u);
    EXPECT_EQ(cache.held_bytes(), 0u);
    EXPECT_FALSE(cache.find("b"));
}

}  // namespace
}  // namespace lum
