/*
 * Turns text into tokens. Invalid UTF-8 is first repaired, then the text is split into pieces by a
 * PCRE2 pattern. Each piece is merged into ranks by TokenizerMerge against the rank table. The
 * cl100k tokenizer is built once, on first use, and a flag records that the build has run.
 */
#include "core/tokens/Tokenizer.h"

#include "core/tokens/TokenizerData.h"
#include "core/tokens/TokenizerMerge.h"
#include "core/tokens/TokenizerRanks.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

// Length of the well-formed UTF-8 sequence at p (valid = true), or else of the longest start of
// one found there, at least 1 (valid = false): that maximal part becomes one U+FFFD.
std::size_t sequenceAt(const unsigned char *p, std::size_t n, bool &valid) {
    // Example: bytes E2 82 41. The lead E2 needs 3 bytes, 82 fits, but 41 does not, so 2 is
    // returned as invalid: E2 82 become one U+FFFD and 41 is read next.
    const unsigned lead = p[0];
    valid = true;
    if (lead < 0x80)
        return 1;
    std::size_t need = 0;
    unsigned low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        need = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        need = 3;
        low = lead == 0xe0 ? 0xa0 : low;   // no overlong forms
        high = lead == 0xed ? 0x9f : high; // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        need = 4;
        low = lead == 0xf0 ? 0x90 : low;
        high = lead == 0xf4 ? 0x8f : high; // nothing above U+10FFFF
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF each make a one-byte invalid sequence.
        valid = false;
        return 1;
    }
    for (std::size_t i = 1; i < need; ++i) {
        // A sequence cut short by the end of the text is invalid too, with the length of what is
        // there.
        if (i >= n || p[i] < low || p[i] > high) {
            valid = false;
            return i;
        }
        // Only the second byte has the narrowed range; later bytes take the full continuation
        // range.
        low = 0x80;
        high = 0xbf;
    }
    return need;
}

// The pattern matcher trusts its subject (no UTF check per match, which would make a long text
// quadratic), so the text is checked once here and repaired only when it has to be.
bool isValidUtf8(std::string_view text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t word;
            // memcpy reads the 8 bytes without any alignment requirement. A word with no high bit
            // set is pure ASCII and skips 8 bytes at once.
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        bool valid;
        i += sequenceAt(p + i, n - i, valid);
        if (!valid)
            return false;
    }
    return true;
}

std::string repairedUtf8(std::string_view text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    std::string out;
    // Each bad byte can grow into 3 output bytes, so the reserve is only a starting size.
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        bool valid;
        const std::size_t length = sequenceAt(p + i, text.size() - i, valid);
        if (valid)
            out.append(text.substr(i, length));
        else
            out.append("\xef\xbf\xbd");
        i += length;
    }
    return out;
}

// Set once the cl100k build has run, whether or not it succeeded.
std::atomic<bool> cl100kLoaded{false};

} // namespace

class Tokenizer::Pattern final {
public:
    static std::unique_ptr<Pattern> compile(std::string_view pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code *code =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
        if (!code)
            return nullptr;
        std::unique_ptr<Pattern> result(new Pattern);
        result->m_code = code;
        // A failed JIT compile is not fatal: m_jit stays false and every match goes to the
        // interpreter.
        result->m_jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
        return result;
    }
    ~Pattern() { pcre2_code_free(m_code); }

    // Calls piece(view) for every match, left to right, as a find-all over the text would.
    template<class Piece> void split(std::string_view text, Piece &&piece) const {
        MatchData data(pcre2_match_data_create_from_pattern(m_code, nullptr));
        // Without match data no piece is produced, so the count is 0.
        if (!data)
            return;
        const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
        const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(data.get());
        for (PCRE2_SIZE offset = 0; offset < text.size();) {
            const int rc = match(subject, text.size(), offset, data.get());
            // No match, or an error, ends the split, and text after the last match yields no
            // pieces.
            if (rc < 0)
                return;
            const PCRE2_SIZE start = ovector[0], end = ovector[1];
            if (end <= start) { // the pattern cannot match empty; never loop on one that does
                ++offset;
                continue;
            }
            piece(text.substr(start, end - start));
            offset = end;
        }
    }

private:
    struct Free {
        void operator()(pcre2_match_data *d) const { pcre2_match_data_free(d); }
    };
    using MatchData = std::unique_ptr<pcre2_match_data, Free>;

    Pattern() = default;

    int match(PCRE2_SPTR subject, std::size_t length, PCRE2_SIZE offset,
              pcre2_match_data *data) const {
        if (m_jit) {
            const int rc = pcre2_jit_match(m_code, subject, length, offset, 0, data, nullptr);
            // The JIT's own stack (32 KiB) has sufficed even for megabyte pieces; should some
            // text exhaust it anyway, the interpreter, which works on the heap, takes over.
            if (rc >= 0 || rc == PCRE2_ERROR_NOMATCH)
                return rc;
        }
        // PCRE2_NO_UTF_CHECK holds because run() passes only valid UTF-8. The JIT path never
        // checks UTF at all.
        return pcre2_match(m_code, subject, length, offset, PCRE2_NO_UTF_CHECK, data, nullptr);
    }

    pcre2_code *m_code = nullptr;
    bool m_jit = false;
};

Tokenizer::Tokenizer() = default;
Tokenizer::~Tokenizer() = default;

std::unique_ptr<Tokenizer> Tokenizer::create(std::span<const char> ranks,
                                             std::string_view pattern) {
    std::unique_ptr<Tokenizer> tokenizer(new Tokenizer);
    tokenizer->m_ranks = TokenizerRanks::fromBlob(ranks);
    tokenizer->m_pattern = Pattern::compile(pattern);
    // Either part failing discards the whole tokenizer, so the vocabularySize and longestToken
    // below may dereference m_ranks.
    if (!tokenizer->m_ranks || !tokenizer->m_pattern)
        return nullptr;
    return tokenizer;
}

const Tokenizer *Tokenizer::cl100k() {
    // The static's initialization is thread-safe, so concurrent first callers wait for one build.
    static const std::unique_ptr<Tokenizer> instance = [] {
        auto created = create({TokenizerData::cl100kRanks, TokenizerData::cl100kRanksSize},
                              TokenizerData::cl100kPattern);
        // Release pairs with the acquire in isCl100kLoaded, so a caller that sees true also sees
        // the finished instance.
        cl100kLoaded.store(true, std::memory_order_release);
        return created;
    }();
    return instance.get();
}

bool Tokenizer::isCl100kLoaded() {
    return cl100kLoaded.load(std::memory_order_acquire);
}

// Example: "gpt-4-0613" matches the family "gpt-4-", but "gpt-4o" matches no name or family and
// gets nullptr.
const Tokenizer *Tokenizer::forModel(std::string_view model) {
    constexpr std::string_view names[] = {"gpt-4", "gpt-3.5-turbo", "text-embedding-ada-002"};
    constexpr std::string_view families[] = {"gpt-4-", "gpt-3.5-turbo-"};
    for (const std::string_view name : names) {
        if (model == name)
            return cl100k();
    }
    for (const std::string_view family : families) {
        if (model.starts_with(family))
            return cl100k();
    }
    return nullptr;
}

std::size_t Tokenizer::vocabularySize() const {
    return m_ranks->size();
}

std::size_t Tokenizer::longestToken() const {
    return m_ranks->maxLength();
}

template<class Sink> void Tokenizer::run(std::string_view text, Sink &&sink) const {
    // Owns the repaired text for as long as the view into it is split.
    std::string repaired;
    if (!isValidUtf8(text)) {
        repaired = repairedUtf8(text);
        text = repaired;
    }
    const TokenizerRanks &ranks = *m_ranks;
    m_pattern->split(text,
                     [&](std::string_view piece) { TokenizerMerge::encode(ranks, piece, sink); });
}

std::vector<Tokenizer::Rank> Tokenizer::encode(std::string_view text) const {
    std::vector<Rank> tokens;
    // A size guess only; the vector grows past it as needed.
    tokens.reserve(text.size() / 3);
    run(text, [&tokens](Rank rank) { tokens.push_back(rank); });
    return tokens;
}

std::size_t Tokenizer::count(std::string_view text) const {
    std::size_t tokens = 0;
    // Counts without storing ranks, so no vector is allocated.
    run(text, [&tokens](Rank) { ++tokens; });
    return tokens;
}
