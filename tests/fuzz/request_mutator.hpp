// The structure-aware mutation of one request: the envelope stays canonical
// and valid while a source text, a tagged input, the budget, the operation or
// the project's file set changes (each source's SHA-256 recomputed), with now
// and then a plain byte mutation of the whole text for the envelope's own
// checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quelt::fuzz {

// The byte-level mutator (libFuzzer's LLVMFuzzerMutate in the targets).
using ByteMutator = std::size_t (*)(std::uint8_t* data, std::size_t size, std::size_t max_size);

// Mutates the request in `data` in place; returns the new size (at most
// `max_size`).
std::size_t mutate_request(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed,
                           ByteMutator bytes);

// Mutates a source text (WTF-8): a byte mutation or a token-level edit
// (insert a keyword, stage or symbol, delete or duplicate a stretch, swap two
// words). The result is valid WTF-8.
std::string mutate_source(const std::string& source, std::uint32_t& rng, ByteMutator bytes);

// The language's words and symbols the token-level edits insert.
extern const char* const kSourceWords[];
extern const std::size_t kSourceWordCount;

}  // namespace quelt::fuzz
