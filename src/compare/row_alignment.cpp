#include "compare/row_alignment.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace kw52 {

namespace {

// Myers' search stops past this edit distance or this many steps along
// snakes: the piece is then split at unique rows instead.
constexpr int kMaxEdits = 2000;
constexpr long long kMaxSteps = 40'000'000;

using Hashes = std::vector<uint64_t>;

class Aligner {
public:
    Aligner(const Hashes& a, const Hashes& b) : a_(a), b_(b) {}

    std::vector<RowRun> run() {
        align(0, int(a_.size()), 0, int(b_.size()));
        return std::move(runs_);
    }

private:
    void emit(int aY, int aRows, int bY, int bRows) {
        if (aRows == 0 && bRows == 0) return;
        // Runs of one kind join here; removed and inserted rows that meet
        // are joined later (JoinRuns), once each has slid to its best place.
        if (!runs_.empty()) {
            RowRun& last = runs_.back();
            const bool sameKind = (last.oldRows > 0) == (aRows > 0) && (last.newRows > 0) == (bRows > 0);
            if (sameKind && last.oldY + last.oldRows == aY && last.newY + last.newRows == bY) {
                last.oldRows += aRows;
                last.newRows += bRows;
                return;
            }
        }
        runs_.push_back({aY, aRows, bY, bRows});
    }

    void align(int aLo, int aHi, int bLo, int bHi) {
        while (aLo < aHi && bLo < bHi && a_[aLo] == b_[bLo]) ++aLo, ++bLo;
        while (aLo < aHi && bLo < bHi && a_[aHi - 1] == b_[bHi - 1]) --aHi, --bHi;
        if (aLo == aHi || bLo == bHi) {
            emit(aLo, aHi - aLo, bLo, bHi - bLo);
            return;
        }
        if (myers(aLo, aHi, bLo, bHi)) return;
        if (!patience(aLo, aHi, bLo, bHi)) emit(aLo, aHi - aLo, bLo, bHi - bLo);
    }

    // Myers' O(ND) greedy search; false (nothing emitted) when the piece
    // needs more edits or steps than allowed.
    bool myers(int aLo, int aHi, int bLo, int bHi) {
        const int n = aHi - aLo, m = bHi - bLo;
        const int maxD = std::min(n + m, kMaxEdits);
        const int offset = maxD + 1;
        std::vector<int> v(2 * offset + 1, 0);
        std::vector<std::vector<int>> trace;
        long long steps = 0;
        for (int d = 0; d <= maxD; ++d) {
            trace.emplace_back(v.begin() + offset - d - 1, v.begin() + offset + d + 2);
            for (int k = -d; k <= d; k += 2) {
                int x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1]
                                                                                       : v[offset + k - 1] + 1;
                int y = x - k;
                while (x < n && y < m && a_[aLo + x] == b_[bLo + y]) ++x, ++y, ++steps;
                v[offset + k] = x;
                if (x >= n && y >= m) {
                    backtrack(trace, d, aLo, n, bLo, m);
                    return true;
                }
            }
            if (steps > kMaxSteps) return false;
        }
        return false;
    }

    // Walks the search back from the end: each step is a removed or an
    // inserted row after a run of common rows.
    void backtrack(const std::vector<std::vector<int>>& trace, int dEnd, int aLo, int n, int bLo, int m) {
        struct Edit {
            int x, y;
            bool insert;
        };
        std::vector<Edit> edits;
        int x = n, y = m;
        for (int d = dEnd; d > 0; --d) {
            const std::vector<int>& v = trace[d];  // the state before step d, for diagonals -d-1..d+1
            const auto at = [&](int k) { return v[k + d + 1]; };
            const int k = x - y;
            const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
            const int prevK = down ? k + 1 : k - 1;
            const int prevX = at(prevK), prevY = prevX - prevK;
            // The step itself: from (prevX, prevY) one row inserted (down) or removed.
            edits.push_back(down ? Edit{prevX, prevY, true} : Edit{prevX, prevY, false});
            x = prevX;
            y = prevY;
        }
        std::reverse(edits.begin(), edits.end());
        for (const Edit& e : edits) {
            if (e.insert)
                emit(aLo + e.x, 0, bLo + e.y, 1);
            else
                emit(aLo + e.x, 1, bLo + e.y, 0);
        }
    }

    // Rows that occur exactly once in each side are matched where their
    // order agrees (the longest increasing run of them), and the pieces
    // between are aligned on their own. False when there is no such row.
    bool patience(int aLo, int aHi, int bLo, int bHi) {
        struct Count {
            int inA = 0, inB = 0, atA = 0, atB = 0;
        };
        std::unordered_map<uint64_t, Count> counts;
        counts.reserve(std::size_t(aHi - aLo) + std::size_t(bHi - bLo));
        for (int i = aLo; i < aHi; ++i) {
            Count& c = counts[a_[i]];
            ++c.inA;
            c.atA = i;
        }
        for (int j = bLo; j < bHi; ++j) {
            auto found = counts.find(b_[j]);
            if (found == counts.end()) continue;
            ++found->second.inB;
            found->second.atB = j;
        }
        std::vector<std::pair<int, int>> pairs;  // (b, a), in b's order
        for (int j = bLo; j < bHi; ++j) {
            auto found = counts.find(b_[j]);
            if (found != counts.end() && found->second.inA == 1 && found->second.inB == 1)
                pairs.emplace_back(j, found->second.atA);
        }
        if (pairs.empty()) return false;
        // Longest increasing subsequence of the a positions.
        std::vector<int> tails, tailIndex, previous(pairs.size(), -1);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const int aPos = pairs[i].second;
            const auto it = std::lower_bound(tails.begin(), tails.end(), aPos);
            const std::size_t at = std::size_t(it - tails.begin());
            if (at > 0) previous[i] = tailIndex[at - 1];
            if (it == tails.end()) {
                tails.push_back(aPos);
                tailIndex.push_back(int(i));
            } else {
                *it = aPos;
                tailIndex[at] = int(i);
            }
        }
        std::vector<std::pair<int, int>> anchors;
        for (int i = tailIndex.back(); i >= 0; i = previous[i]) anchors.push_back(pairs[i]);
        std::reverse(anchors.begin(), anchors.end());
        int a = aLo, b = bLo;
        for (const auto& [bAnchor, aAnchor] : anchors) {
            align(a, aAnchor, b, bAnchor);
            a = aAnchor + 1;
            b = bAnchor + 1;
        }
        align(a, aHi, b, bHi);
        return true;
    }

    const Hashes& a_;
    const Hashes& b_;
    std::vector<RowRun> runs_;
};

}  // namespace

uint64_t HashRow(const void* row, std::size_t bytes) {
    // Four lanes of eight bytes each, mixed with multiplications (in the
    // manner of xxh3) and folded at the end: the lanes do not wait on each
    // other. Equal hashes are taken as equal rows.
    constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull, kPrime2 = 0xC2B2AE3D27D4EB4Full;
    const auto* p = static_cast<const unsigned char*>(row);
    uint64_t lanes[4] = {kPrime1, kPrime2, ~kPrime1, ~kPrime2};
    std::size_t at = 0;
    for (; at + 32 <= bytes; at += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            uint64_t word;
            std::memcpy(&word, p + at + 8 * lane, 8);
            lanes[lane] = (lanes[lane] ^ word) * kPrime1;
            lanes[lane] ^= lanes[lane] >> 31;
        }
    }
    uint64_t h = uint64_t(bytes) * kPrime2;
    for (const uint64_t lane : lanes) h = (h ^ lane) * kPrime2 + (h >> 29);
    for (; at < bytes; ++at) h = (h ^ p[at]) * kPrime1 + (h >> 31);
    h ^= h >> 32;
    return h * 0xD6E8FEB86659FD93ull ^ (h >> 29);
}

namespace {

// Where rows repeat (a blank background), rows removed in one place and
// rows inserted in another can often be moved along the equal rows until
// they meet: the alignment is as short either way, but the rows that met
// changed in place. A run of removed (or inserted) rows slides by one when
// the row after it equals its first row. Each such run is joined with the
// nearest run of the other kind it can reach, preferring one of the same
// height, then the one below.
void JoinRuns(std::vector<RowRun>& runs, const Hashes& a, const Hashes& b) {
    const auto canSlide = [&](const RowRun& run, int steps, bool down) {
        const bool removed = run.newRows == 0;
        const Hashes& rows = removed ? a : b;
        const int start = removed ? run.oldY : run.newY, count = removed ? run.oldRows : run.newRows;
        for (int i = 0; i < steps; ++i) {
            const bool same =
                down ? rows[start + i] == rows[start + count + i] : rows[start + count - 1 - i] == rows[start - 1 - i];
            if (!same) return false;
        }
        return true;
    };
    const auto merge = [](const RowRun& x, const RowRun& y) {
        const RowRun& top = x.newY <= y.newY ? x : y;
        return RowRun{top.oldY, x.oldRows + y.oldRows, top.newY, x.newRows + y.newRows};
    };
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t r = 0; r < runs.size() && !joined; ++r) {
            RowRun run = runs[r];
            const bool removed = run.newRows == 0, inserted = run.oldRows == 0;
            if (!removed && !inserted) continue;
            const auto fits = [&](const RowRun& other) { return removed ? other.newRows > 0 : other.oldRows > 0; };
            const auto sameHeight = [&](const RowRun& other) {
                return removed ? other.oldRows == 0 && other.newRows == run.oldRows
                               : other.newRows == 0 && other.oldRows == run.newRows;
            };
            std::optional<RowRun> below, above;
            if (r + 1 < runs.size() && fits(runs[r + 1])) {
                const int gap = runs[r + 1].newY - (run.newY + run.newRows);
                if (canSlide(run, gap, true)) below = RowRun{run.oldY + gap, run.oldRows, run.newY + gap, run.newRows};
            }
            if (r > 0 && fits(runs[r - 1])) {
                const int gap = run.newY - (runs[r - 1].newY + runs[r - 1].newRows);
                if (canSlide(run, gap, false)) above = RowRun{run.oldY - gap, run.oldRows, run.newY - gap, run.newRows};
            }
            bool useBelow = below.has_value();
            if (below && above && !sameHeight(runs[r + 1]) && sameHeight(runs[r - 1])) useBelow = false;
            if (useBelow) {
                runs[r] = merge(*below, runs[r + 1]);
                runs.erase(runs.begin() + long(r) + 1);
                joined = true;
            } else if (above) {
                runs[r - 1] = merge(runs[r - 1], *above);
                runs.erase(runs.begin() + long(r));
                joined = true;
            }
        }
    }
}

}  // namespace

std::vector<RowRun> AlignRows(const std::vector<uint64_t>& oldRows, const std::vector<uint64_t>& newRows) {
    std::vector<RowRun> runs = Aligner(oldRows, newRows).run();
    JoinRuns(runs, oldRows, newRows);
    return runs;
}

}  // namespace kw52
