#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

// The rank of every token of a byte-pair encoding, looked up by the token's bytes (once per
// piece of text) or by the ranks of two tokens joined (once per step of a merge). Both are
// open-addressing tables without nodes; a slot keeps a token's first eight bytes, so most
// lookups touch one cache line and never the token's bytes in the rank blob.
class TokenizerRanks final {
public:
    using Rank = std::uint32_t;
    static constexpr Rank none = UINT32_MAX;

    // Parses a rank blob (see TokenizerRankConverter). nullptr when it is malformed, holds a
    // token twice, or lacks one of the 256 single bytes (every text must stay encodable). The
    // blob's merge list is trusted to be complete: the converter derives it from the tokens.
    static std::unique_ptr<TokenizerRanks> fromBlob(std::span<const char> blob);

    Rank find(std::string_view bytes) const {
        if (bytes.size() > m_maxLength || bytes.empty())
            return none;
        std::uint64_t head;
        const std::uint64_t hash = hashOf(bytes, head);
        for (std::size_t slot = hash >> m_shift;; slot = (slot + 1) & m_mask) {
            const Slot &entry = m_slots[slot];
            if (entry.length == 0)
                return none;
            if (entry.head == head && entry.length == bytes.size() &&
                (bytes.size() <= 8 || std::memcmp(m_tokens[entry.rank].data() + 8, bytes.data() + 8,
                                                  bytes.size() - 8) == 0))
                return entry.rank;
        }
    }
    Rank byte(unsigned char b) const { return m_bytes[b]; }
    Rank pair(unsigned char a, unsigned char b) const { return m_pairs[(a << 8) | b]; }

    // The token made of two tokens' bytes joined, by rank: what the merge loop asks for, without
    // touching any bytes. The blob lists every split of a token into two tokens.
    Rank merged(Rank left, Rank right) const {
        const std::uint64_t key = std::uint64_t(left) << rankBits | right;
        for (std::size_t slot = mergeSlot(key);; slot = (slot + 1) & m_mergeMask) {
            const std::uint64_t entry = m_merges[slot];
            if (entry == emptySlot)
                return none;
            if ((entry >> rankBits) == key)
                return Rank(entry & rankMask);
        }
    }
    std::string_view token(Rank rank) const { return m_tokens[rank]; }
    std::size_t size() const { return m_tokens.size(); }
    // The most bytes one token holds.
    std::size_t maxLength() const { return m_maxLength; }

private:
    static constexpr std::uint64_t emptySlot = UINT64_MAX;
    struct Slot {
        std::uint64_t head = 0; // the first (up to) eight bytes, zero-padded
        Rank rank = none;
        std::uint32_t length = 0; // 0 for a free slot
    };
    // Merge entries pack left, right and joined rank into 63 bits: ranks must stay below 2^21.
    static constexpr int rankBits = 21;
    static constexpr std::uint64_t rankMask = (std::uint64_t(1) << rankBits) - 1;

    TokenizerRanks() = default;
    // Hashes the bytes and hands back their head (see Slot) from the same loads.
    static std::uint64_t hashOf(std::string_view bytes, std::uint64_t &head) {
        constexpr std::uint64_t k = 0x9e3779b97f4a7c15ull;
        const char *p = bytes.data();
        const std::size_t n = bytes.size();
        head = 0;
        std::memcpy(&head, p, n < 8 ? n : 8);
        std::uint64_t h = (n * k) ^ head;
        for (std::size_t at = 8; at < n; at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p + at, n - at < 8 ? n - at : 8);
            h = (h * k) ^ word;
            h ^= h >> 32;
        }
        h *= k;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        return h ^ (h >> 29);
    }
    bool indexTokens();
    std::size_t mergeSlot(std::uint64_t key) const {
        return (key * 0x9e3779b97f4a7c15ull) >> m_mergeShift;
    }

    std::vector<std::string_view> m_tokens; // by rank, viewing the blob
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    int m_shift = 0;
    std::size_t m_maxLength = 0;
    std::array<Rank, 256> m_bytes{};
    std::vector<Rank> m_pairs;           // 256 × 256
    std::vector<std::uint64_t> m_merges; // left << 42 | right << 21 | joined; emptySlot when free
    std::size_t m_mergeMask = 0;
    int m_mergeShift = 0;
};
