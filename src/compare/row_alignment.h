// Matching the rows of two pictures in order, as diff matches lines: the
// rows that are the same in both are paired, and what is left are runs of
// rows removed from the old picture, inserted into the new one, or both
// (rows that changed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kw52 {

// A 64-bit hash of a row's bytes.
uint64_t HashRow(const void* row, std::size_t bytes);

// Old rows [oldY, oldY + oldRows) stand where new rows [newY, newY + newRows)
// stand; either count may be 0. The rows between two runs are the same in
// both pictures, one for one.
struct RowRun {
    int oldY = 0, oldRows = 0;
    int newY = 0, newRows = 0;
    bool operator==(const RowRun&) const = default;
};

// The runs that differ, top to bottom, for the rows' hashes. Common rows at
// the top and bottom are matched first; what lies between is aligned with
// Myers' algorithm while its edit distance stays small, else split at the
// rows that occur once in each (patience diff) and aligned piece by piece,
// so many identical rows (blank backgrounds) neither confuse the alignment
// nor make it slow. A piece with neither is one run of changed rows.
std::vector<RowRun> AlignRows(const std::vector<uint64_t>& oldRows, const std::vector<uint64_t>& newRows);

}  // namespace kw52
