#pragma once

#include "core/tokens/TokenizerRanks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string_view>
#include <vector>

// Byte-pair merging of one piece: start from single bytes and keep joining the neighbouring pair
// whose joined bytes have the lowest rank (the leftmost such pair on a tie) until no joined pair
// is a token. Each token of the result is handed to sink(rank).
namespace TokenizerMerge {

using Rank = TokenizerRanks::Rank;
constexpr Rank none = TokenizerRanks::none;

// Up to this length the parts live on the stack and each step scans them all: the pieces of
// ordinary text are a few bytes long, where a scan beats any bookkeeping.
constexpr std::size_t scanLimit = 64;

template<class Sink>
void mergeByScan(const TokenizerRanks &ranks, std::string_view piece, Sink &sink) {
    struct Part {
        Rank token;  // rank of this part
        Rank joined; // rank of this part joined with the next one
    };
    const auto *bytes = reinterpret_cast<const unsigned char *>(piece.data());
    std::size_t count = piece.size();
    std::array<Part, scanLimit> parts;
    for (std::size_t i = 0; i + 1 < count; ++i)
        parts[i] = {ranks.byte(bytes[i]), ranks.pair(bytes[i], bytes[i + 1])};
    parts[count - 1] = {ranks.byte(bytes[count - 1]), none};

    for (;;) {
        Rank best = none;
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < count; ++i) {
            if (parts[i].joined < best) {
                best = parts[i].joined;
                at = i;
            }
        }
        if (best == none)
            break;
        parts[at].token = best;
        parts[at].joined = at + 2 < count ? ranks.merged(best, parts[at + 2].token) : none;
        if (at > 0)
            parts[at - 1].joined = ranks.merged(parts[at - 1].token, best);
        for (std::size_t i = at + 1; i + 1 < count; ++i)
            parts[i] = parts[i + 1];
        --count;
    }
    for (std::size_t i = 0; i < count; ++i)
        sink(parts[i].token);
}

// Long pieces (runs of spaces or symbols) would make the scan quadratic. There the joined
// ranks sit in the leaves of a tournament tree whose every node holds the smaller (rank, start)
// of its children, so the root is the pair the scan would pick; a merge changes three leaves.
template<class Sink>
void mergeByTree(const TokenizerRanks &ranks, std::string_view piece, Sink &sink) {
    struct Part {
        std::uint32_t next; // start of the following part: parts are named by their start
        std::uint32_t previous;
        Rank token;
    };
    constexpr std::uint64_t nothing = UINT64_MAX;
    const auto *bytes = reinterpret_cast<const unsigned char *>(piece.data());
    const auto length = std::uint32_t(piece.size());
    const std::size_t leaves = std::bit_ceil(std::size_t(length));
    std::vector<Part> parts(length);
    std::vector<std::uint64_t> tree(2 * leaves, nothing); // rank << 32 | start; leaves at the end
    const auto key = [](Rank rank, std::uint32_t s) {
        return rank == none ? nothing : std::uint64_t(rank) << 32 | s;
    };
    for (std::uint32_t s = 0; s < length; ++s) {
        parts[s] = {s + 1, s - 1, ranks.byte(bytes[s])};
        tree[leaves + s] = key(s + 1 < length ? ranks.pair(bytes[s], bytes[s + 1]) : none, s);
    }
    for (std::size_t node = leaves - 1; node > 0; --node)
        tree[node] = std::min(tree[2 * node], tree[2 * node + 1]);
    const auto set = [&](std::uint32_t s, std::uint64_t value) {
        std::size_t node = leaves + s;
        tree[node] = value;
        for (node /= 2; node > 0; node /= 2) {
            const std::uint64_t smaller = std::min(tree[2 * node], tree[2 * node + 1]);
            if (tree[node] == smaller)
                break; // nothing above can change
            tree[node] = smaller;
        }
    };
    const auto joined = [&](std::uint32_t s) {
        const std::uint32_t end = parts[s].next;
        return key(end < length ? ranks.merged(parts[s].token, parts[end].token) : none, s);
    };
    while (tree[1] != nothing) {
        const auto s = std::uint32_t(tree[1]);
        const std::uint32_t gone = parts[s].next;
        parts[s].token = Rank(tree[1] >> 32);
        parts[s].next = parts[gone].next;
        if (parts[s].next < length)
            parts[parts[s].next].previous = s;
        set(gone, nothing);
        set(s, joined(s));
        if (s > 0)
            set(parts[s].previous, joined(parts[s].previous));
    }
    for (std::uint32_t s = 0; s < length; s = parts[s].next)
        sink(parts[s].token);
}

template<class Sink> void encode(const TokenizerRanks &ranks, std::string_view piece, Sink &sink) {
    if (piece.size() == 1) {
        sink(ranks.byte(static_cast<unsigned char>(piece[0])));
    } else if (const Rank whole = ranks.find(piece); whole != none) {
        sink(whole);
    } else if (piece.size() <= scanLimit) {
        mergeByScan(ranks, piece, sink);
    } else {
        mergeByTree(ranks, piece, sink);
    }
}

} // namespace TokenizerMerge
