#pragma once

#include <cstddef>

// The cl100k_base encoding compiled into the program (generated at build time from the npm
// package's rank file, see tokenizer.cmake), so counting needs no network and no files.
namespace TokenizerData {

extern const char cl100kPattern[]; // the pre-tokenizer pattern, NUL-terminated
extern const char cl100kRanks[];   // the rank blob that Tokenizer::create reads
extern const std::size_t cl100kRanksSize;

} // namespace TokenizerData
