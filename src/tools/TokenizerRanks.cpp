/*
 * Builds the rank tables from a blob: a fixed 8-byte header, a 4-byte little-endian token count,
 * then each token as one length byte followed by its bytes. A token's rank is its position in the
 * blob. Any malformed length, trailing bytes, duplicate token or missing single byte gives
 * nullptr.
 */
#include "tools/TokenizerRanks.h"

#include <bit>

namespace {

constexpr std::string_view blobMagic("TVBPE1\0\0", 8);

} // namespace

std::unique_ptr<TokenizerRanks> TokenizerRanks::fromBlob(std::span<const char> blob) {
    const std::string_view data(blob.data(), blob.size());
    if (data.size() < blobMagic.size() + 4 || data.substr(0, blobMagic.size()) != blobMagic)
        return nullptr;
    std::uint32_t count = 0;
    // Little-endian: the bytes 03 01 00 00 give 259.
    for (int i = 0; i < 4; ++i)
        count |= std::uint32_t(static_cast<unsigned char>(data[blobMagic.size() + i])) << (8 * i);
    // Each token takes at least two bytes of blob, which bounds a corrupt count.
    std::size_t at = blobMagic.size() + 4;
    if (count == 0 || count > (data.size() - at) / 2)
        return nullptr;

    std::unique_ptr<TokenizerRanks> ranks(new TokenizerRanks);
    ranks->m_tokens.reserve(count);
    for (std::uint32_t rank = 0; rank < count; ++rank) {
        const std::size_t length = static_cast<unsigned char>(data[at]);
        // A length byte runs from 1 to 255 and must fit in the bytes that remain.
        if (length == 0 || length > data.size() - at - 1)
            return nullptr;
        ranks->m_tokens.push_back(data.substr(at + 1, length));
        ranks->m_maxLength = std::max(ranks->m_maxLength, length);
        at += 1 + length;
    }
    if (at != data.size())
        return nullptr;

    // Load factor at most one half keeps probe runs short.
    const std::size_t slots = std::bit_ceil(std::size_t(count) * 2);
    // For example, 300 tokens give 600 slots, rounded up to 1024, with a mask of 1023 and a shift
    // of 54, so the hash's top 10 bits pick the home slot.
    ranks->m_slots.assign(slots, emptySlot);
    ranks->m_mask = slots - 1;
    ranks->m_shift = 64 - std::countr_zero(slots);
    ranks->m_bytes.fill(none);
    ranks->m_pairs.assign(256 * 256, none);
    for (Rank rank = 0; rank < count; ++rank) {
        if (!ranks->insert(rank))
            return nullptr;
    }
    // Merging starts from single bytes, so each of the 256 byte values needs a token.
    for (const Rank rank : ranks->m_bytes) {
        if (rank == none)
            return nullptr;
    }
    return ranks;
}

bool TokenizerRanks::insert(Rank rank) {
    const std::string_view bytes = m_tokens[rank];
    // A duplicate token is rejected, which keeps one rank per byte string.
    if (find(bytes) != none)
        return false;
    const std::uint64_t hash = hashOf(bytes);
    std::size_t slot = hash >> m_shift;
    while (m_slots[slot] != emptySlot)
        slot = (slot + 1) & m_mask;
    // The slot packs the rank into the high 32 bits and a tag from the hash into the low bits, and
    // is found by linear probing from its home slot.
    m_slots[slot] = (std::uint64_t(rank) << 32) | (std::uint32_t(hash) & tagMask);
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (bytes.size() == 1)
        m_bytes[first] = rank;
    else if (bytes.size() == 2)
        m_pairs[(first << 8) | static_cast<unsigned char>(bytes[1])] = rank;
    return true;
}
