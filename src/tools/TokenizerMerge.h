#pragma once

#include "tools/TokenizerRanks.h"

#include <algorithm>
#include <array>
#include <functional>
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
        std::uint32_t start;
        Rank joined; // rank of this part joined with the next one
        Rank token;  // rank of this part
    };
    const auto *bytes = reinterpret_cast<const unsigned char *>(piece.data());
    const std::size_t length = piece.size();
    std::array<Part, scanLimit + 1> parts; // one more: a sentinel at the end of the piece
    for (std::size_t i = 0; i + 1 < length; ++i)
        parts[i] = {std::uint32_t(i), ranks.pair(bytes[i], bytes[i + 1]), ranks.byte(bytes[i])};
    parts[length - 1] = {std::uint32_t(length - 1), none, ranks.byte(bytes[length - 1])};
    parts[length] = {std::uint32_t(length), none, none};
    std::size_t count = length;

    // Rank of parts first … first + 2 joined, once first and first + 1 have been merged.
    const auto joinedAfterMerge = [&](std::size_t first) {
        if (first + 3 > count)
            return none;
        return ranks.find(
            piece.substr(parts[first].start, parts[first + 3].start - parts[first].start));
    };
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
        if (at > 0)
            parts[at - 1].joined = joinedAfterMerge(at - 1);
        parts[at].joined = joinedAfterMerge(at);
        parts[at].token = best;
        for (std::size_t i = at + 1; i < count; ++i) // the sentinel moves down too
            parts[i] = parts[i + 1];
        --count;
    }
    for (std::size_t i = 0; i < count; ++i)
        sink(parts[i].token);
}

// Long pieces (runs of spaces or symbols) would make the scan quadratic: there the candidate
// pairs wait in a heap ordered by (rank, start), which picks the same pair as the scan.
template<class Sink>
void mergeByHeap(const TokenizerRanks &ranks, std::string_view piece, Sink &sink) {
    struct Part {
        std::uint32_t next; // start of the following part: parts are named by their start
        std::uint32_t previous;
        Rank token;
        Rank joined; // none once the part has been merged into its left neighbour
    };
    const auto *bytes = reinterpret_cast<const unsigned char *>(piece.data());
    const auto length = std::uint32_t(piece.size());
    std::vector<Part> parts(length);
    std::vector<std::uint64_t> heap; // rank << 32 | start, smallest on top
    heap.reserve(length);
    for (std::uint32_t s = 0; s < length; ++s) {
        const Rank joined = s + 1 < length ? ranks.pair(bytes[s], bytes[s + 1]) : none;
        parts[s] = {s + 1, s - 1, ranks.byte(bytes[s]), joined};
        if (joined != none)
            heap.push_back(std::uint64_t(joined) << 32 | s);
    }
    const std::greater<> after;
    std::make_heap(heap.begin(), heap.end(), after);
    const auto rejoin = [&](std::uint32_t s) {
        const std::uint32_t end = parts[s].next;
        const Rank joined = end < length ? ranks.find(piece.substr(s, parts[end].next - s)) : none;
        parts[s].joined = joined;
        if (joined != none) {
            heap.push_back(std::uint64_t(joined) << 32 | s);
            std::push_heap(heap.begin(), heap.end(), after);
        }
    };
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), after);
        const Rank rank = Rank(heap.back() >> 32);
        const auto s = std::uint32_t(heap.back());
        heap.pop_back();
        // A rank names one byte string, so an entry still matching its part's rank is current.
        if (parts[s].joined != rank)
            continue;
        Part &gone = parts[parts[s].next];
        gone.joined = none;
        parts[s].next = gone.next;
        if (gone.next < length)
            parts[gone.next].previous = s;
        parts[s].token = rank;
        rejoin(s);
        if (s > 0)
            rejoin(parts[s].previous);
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
        mergeByHeap(ranks, piece, sink);
    }
}

} // namespace TokenizerMerge
