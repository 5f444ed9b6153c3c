/*
 * Parses a rank blob into TokenizerRanks. fromBlob reads the header and the length-prefixed tokens
 * as views into the blob. indexTokens then builds the byte-keyed table and the single-byte and
 * byte-pair arrays, and fromBlob fills the merge table last. indexTokens needs m_maxLength already
 * set, because its duplicate test goes through find.
 */
#include "core/tokens/TokenizerRanks.h"

#include <bit>

namespace {

constexpr std::string_view blobMagic("TVBPE2\0\0", 8);

// Reads little-endian numbers off the front of the blob; fails (false) past its end.
class BlobReader final {
public:
    explicit BlobReader(std::string_view data)
        : m_data(data) {}

    // Width is 1, 3 or 4 here. The first byte is the lowest, so bytes 01 02 read as 513. On
    // failure nothing is consumed.
    bool number(int width, std::uint32_t &value) {
        if (m_data.size() < std::size_t(width))
            return false;
        value = 0;
        for (int i = 0; i < width; ++i)
            value |= std::uint32_t(static_cast<unsigned char>(m_data[i])) << (8 * i);
        m_data.remove_prefix(width);
        return true;
    }
    bool bytes(std::size_t length, std::string_view &out) {
        if (m_data.size() < length)
            return false;
        out = m_data.substr(0, length);
        m_data.remove_prefix(length);
        return true;
    }
    std::size_t left() const { return m_data.size(); }

private:
    std::string_view m_data;
};

} // namespace

std::unique_ptr<TokenizerRanks> TokenizerRanks::fromBlob(std::span<const char> blob) {
    BlobReader reader({blob.data(), blob.size()});
    std::string_view magic;
    std::uint32_t count = 0;
    // Each token takes at least two bytes of blob, which bounds a corrupt count.
    if (!reader.bytes(blobMagic.size(), magic) || magic != blobMagic || !reader.number(4, count) ||
        count == 0 || count > reader.left() / 2 || count > rankMask)
        return nullptr;

    std::unique_ptr<TokenizerRanks> ranks(new TokenizerRanks);
    ranks->m_tokens.resize(count);
    for (std::string_view &token : ranks->m_tokens) {
        std::uint32_t length = 0;
        if (!reader.number(1, length) || length == 0 || !reader.bytes(length, token))
            return nullptr;
        ranks->m_maxLength = std::max<std::size_t>(ranks->m_maxLength, length);
    }
    if (!ranks->indexTokens())
        return nullptr;

    std::uint32_t merges = 0;
    // The merge list must end the blob exactly, at nine bytes per entry, which is why the reads in
    // the loop below go unchecked.
    if (!reader.number(4, merges) || std::size_t(merges) * 9 != reader.left())
        return nullptr;
    // The table gets at least twice as many slots as merges and a power of two, so the mask wraps
    // probes; 100000 merges give 262144 slots.
    const std::size_t slotCount = std::bit_ceil(std::max<std::size_t>(std::size_t(merges) * 2, 2));
    ranks->m_merges.assign(slotCount, emptySlot);
    ranks->m_mergeMask = slotCount - 1;
    // The multiplied key's top bits pick the slot: for 2^18 slots the shift is 46, which leaves 18
    // bits.
    ranks->m_mergeShift = 64 - std::countr_zero(slotCount);
    for (std::uint32_t i = 0; i < merges; ++i) {
        std::uint32_t left = 0, right = 0, joined = 0;
        reader.number(3, left);
        reader.number(3, right);
        reader.number(3, joined);
        if (left >= count || right >= count || joined >= count)
            return nullptr;
        // count is at most rankMask, so all three ranks fit in 21 bits and the packed entry stays
        // below 2^63, never equal to emptySlot.
        const std::uint64_t key = std::uint64_t(left) << rankBits | right;
        std::size_t slot = ranks->mergeSlot(key);
        while (ranks->m_merges[slot] != emptySlot)
            slot = (slot + 1) & ranks->m_mergeMask;
        ranks->m_merges[slot] = key << rankBits | joined;
    }
    return ranks;
}

bool TokenizerRanks::indexTokens() {
    // Load factor at most one half keeps probe runs short.
    const std::size_t slotCount = std::bit_ceil(m_tokens.size() * 2);
    // A free slot is one of length zero. Every token has at least one byte, so a filled slot never
    // looks free.
    m_slots.assign(slotCount, Slot{});
    m_mask = slotCount - 1;
    m_shift = 64 - std::countr_zero(slotCount);
    m_bytes.fill(none);
    m_pairs.assign(256 * 256, none);
    for (Rank rank = 0; rank < m_tokens.size(); ++rank) {
        const std::string_view bytes = m_tokens[rank];
        // Looking the token up before inserting it finds a repeat of any earlier rank; this relies
        // on m_maxLength, which fromBlob has already set.
        if (find(bytes) != none)
            return false;
        std::uint64_t head;
        std::size_t slot = hashOf(bytes, head) >> m_shift;
        while (m_slots[slot].length != 0)
            slot = (slot + 1) & m_mask;
        m_slots[slot] = {head, rank, std::uint32_t(bytes.size())};
        const auto first = static_cast<unsigned char>(bytes[0]);
        if (bytes.size() == 1)
            m_bytes[first] = rank;
        else if (bytes.size() == 2)
            m_pairs[(first << 8) | static_cast<unsigned char>(bytes[1])] = rank;
    }
    // Every byte value must be a token of its own, or some text could not be encoded.
    for (const Rank rank : m_bytes) {
        if (rank == none)
            return false;
    }
    return true;
}
