/*
 * Fills in channels that a recording lacks by copying equivalent ones under the wanted name,
 * scaled and offset. A pass first drops the copies named in `created`, which must be the list the
 * previous pass left, then works through the table in order and appends the new copies at the end.
 * Targets are trimmed as UTF-8 bytes; candidate names are compared exactly as they stand.
 */
#include "analysis/aliases.h"

#include <algorithm>
#include <cstdint>

#include "base/memory_ceiling.h"

namespace lum {
namespace {

// Length of the white-space code point starting at s[i], or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    // Bytes past the end read as 0, which no test below accepts, so a sequence cut short counts as
    // no white space.
    const auto b = [&](std::size_t k) { return i + k < s.size() ? std::uint8_t(s[i + k]) : 0u; };
    const unsigned c0 = b(0);
    if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
    if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    // U+2000 to U+200A, U+2028, U+2029 and U+202F (the last is E2 80 AF).
    if (c0 == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3;
    if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Length of a white-space code point ending just before s[end], or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
    // The match must fill the whole length: for E2 80 AF, lengths 1 and 2 start on continuation
    // bytes and give 0, and length 3 gives 3.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len)
        if (space_at(s, end - len) == len) return len;
    return 0;
}

const Channel* exact_channel(const std::vector<Channel>& channels, std::size_t count, std::string_view name) {
    for (std::size_t i = 0; i < count; ++i)
        if (channels[i].name == name) return &channels[i];
    return nullptr;
}

}  // namespace

std::string_view trimmed_alias_target(std::string_view t) {
    std::size_t begin = 0;
    while (begin < t.size()) {
        const std::size_t n = space_at(t, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = t.size();
    while (end > begin) {
        const std::size_t n = space_before(t, end);
        if (n == 0) break;
        end -= n;
    }
    return t.substr(begin, end - begin);
}

std::uint64_t alias_copy_budget() { return memory_ceiling() / 8; }

std::size_t apply_aliases(Dataset& ds, const std::vector<AliasConfig>& aliases, std::vector<std::string>& created,
                          std::uint64_t max_bytes) {
    std::vector<std::string> previous = std::move(created);
    created.clear();
    if (!previous.empty()) {
        std::erase_if(ds.channels, [&](const Channel& ch) {
            return std::find(previous.begin(), previous.end(), ch.name) != previous.end();
        });
    }

    // Candidates are looked up only among the file's channels, never among fresh copies.
    const std::size_t file_count = ds.channels.size();
    // Kept apart until the loop ends: growing ds.channels inside it could move the channel that
    // `src` points to.
    std::vector<Channel> copies;
    std::uint64_t room = max_bytes;
    std::size_t over_budget = 0;
    for (const auto& entry : aliases) {
        const std::string_view target = trimmed_alias_target(entry.target);
        if (target.empty()) continue;
        if (exact_channel(ds.channels, file_count, target)) continue;
        if (std::any_of(copies.begin(), copies.end(), [&](const Channel& c) { return c.name == target; })) continue;
        if (file_count == 0) continue;
        for (const auto& cand : entry.candidates) {
            const Channel* src = exact_channel(ds.channels, file_count, cand.channel);
            if (!src) continue;
            const std::uint64_t bytes =
                (std::uint64_t{src->values.size()} + (src->time ? src->time->size() : 0)) * sizeof(double);
            // After one refusal, later copies are refused too, even those that would fit. With
            // 20000 bytes of room, 1000 values with 1000 own times take 16000, and a next copy of
            // 600 values (4800) is counted, not made.
            if (over_budget > 0 || bytes > room) {
                ++over_budget;
                break;
            }
            room -= bytes;
            Channel copy;
            copy.name = std::string(target);
            copy.values.reserve(src->values.size());
            for (double v : src->values) copy.values.push_back(cand.scale * v + cand.offset);
            copy.time = src->time;
            copies.push_back(std::move(copy));
            break;
        }
    }
    for (auto& c : copies) {
        created.push_back(c.name);
        ds.channels.push_back(std::move(c));
    }
    return over_budget;
}

}  // namespace lum
