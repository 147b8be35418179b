#pragma once
// Quick open and text search over a project folder, on the shared walk (ignore files honoured, links not
// followed) with dependency and build-output folders pruned by name.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "project/files.hpp"

namespace pelko::project {

// ".git", "node_modules", "target", ".next", ".next-dev", "dist", "bin", "obj", ".turbo", ASCII letters compared
// without case; files and folders alike.
bool is_ignored_name(std::string_view name);

// Up to 80 relative paths ranked against the words of `query`, from the first find_hit_cap matches in walk order.
// The project's file list is kept for the next search (a key each) while no folder of it changed, for at most
// find_list_age, and each key typed after another looks only at the matches of the one before.
Answer find_files(std::string_view root, std::string_view query);

// Up to 200 lines holding `query`: {path, line, col (1-based byte offset in the searched line), text}.
Answer search_text(std::string_view root, std::string_view query, bool case_sensitive);

// The same hits as {hits, tooLarge, tooLargePaths}: with how many files were not searched for being larger than
// search_max_bytes, and the first search_too_large_listed of them (relative paths, in walk order), so the panel can
// say so rather than miss them silently.
Answer search_project(std::string_view root, std::string_view query, bool case_sensitive);

inline constexpr std::size_t find_hit_cap = 1500;
inline constexpr std::size_t find_result_cap = 80;
inline constexpr std::chrono::seconds find_list_age{30};
inline constexpr std::size_t search_hit_cap = 200;
inline constexpr std::uint64_t search_max_bytes = 1'000'000;
inline constexpr std::size_t search_too_large_listed = 10;
inline constexpr std::size_t search_binary_probe = 4000;
// Files are read and searched by up to this many threads, ahead of the walk-ordered collection of hits.
inline constexpr unsigned search_threads = 8;
// The characters outside ASCII whose lower-cased form holds ASCII: the capital I with dot above ("i" and a
// combining dot) and the Kelvin sign ("k"). Only a file holding one of them can match a lower-cased ASCII needle
// anywhere but where the needle's bytes already are, ASCII letters compared without case.
inline constexpr std::array<std::string_view, 2> lowers_into_ascii = {"\u0130", "\u212A"};

}  // namespace pelko::project
