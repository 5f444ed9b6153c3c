#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

class TokenizerRanks;

// A byte-pair-encoding tokenizer of the tiktoken kind: a pre-tokenizer pattern splits the text
// into pieces, and each piece is merged from single bytes by rank. Only the ordinary encoding
// exists here: special-token markers in a text are encoded as the plain text they are.
//
// An instance is immutable once created, so one instance serves any number of threads.
class Tokenizer final {
public:
    using Rank = std::uint32_t;

    // The encoding of a rank blob (the layout that TokenizerRankConverter writes) and a
    // pre-tokenizer pattern. The blob must outlive the tokenizer: tokens are read in place.
    // nullptr when the blob is malformed or the pattern does not compile.
    static std::unique_ptr<Tokenizer> create(std::span<const char> ranks, std::string_view pattern);

    // The cl100k_base encoding compiled into the program, created on first use (thread-safe;
    // the first caller pays for loading). nullptr if it cannot be had.
    static const Tokenizer *cl100k();
    static bool isCl100kLoaded();

    // The encoding a model counts with: cl100k_base for the GPT-4 and GPT-3.5 families and the
    // second-generation embeddings, nullptr for any other model.
    static const Tokenizer *forModel(std::string_view model);

    ~Tokenizer();
    Tokenizer(const Tokenizer &) = delete;
    Tokenizer &operator=(const Tokenizer &) = delete;

    // Text that is not valid UTF-8 is encoded as if each invalid sequence were U+FFFD.
    std::vector<Rank> encode(std::string_view text) const;
    std::size_t count(std::string_view text) const;

    std::size_t vocabularySize() const;
    // The most bytes one token holds: a text of n bytes counts at least n / longestToken tokens.
    std::size_t longestToken() const;

private:
    class Pattern;

    Tokenizer();
    template<class Sink> void run(std::string_view text, Sink &&sink) const;

    std::unique_ptr<TokenizerRanks> m_ranks;
    std::unique_ptr<Pattern> m_pattern;
};
