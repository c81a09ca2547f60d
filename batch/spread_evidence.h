#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace batch {

// What the spreads of one run show of the book, for the images of it that show it less clearly:
// where the gutter typically lies, and the shape of a spread. A run's images take their turns in
// input order, so an image that asks learns from the same images, and gives the same result,
// with any number of workers.
class SpreadEvidence {
public:
    // A spread whose gutter was found with confidence.
    struct Spread {
        double gutter = 0.5; // the cut's place across the paper: 0 at its left edge, 1 at its right
        int width = 0;
        int height = 0;
    };
    // The medians of the confident spreads before an image.
    struct Typical {
        double gutter = 0.5;
        double width = 0;
        double height = 0;
        std::size_t spreads = 0;
    };
    // Fewer confident spreads than this tell nothing about the book.
    static constexpr std::size_t kEnough = 3;

    explicit SpreadEvidence(std::size_t inputs);

    // Records what the index-th input showed: a confident spread, or nothing (any other image,
    // or an input that failed). Each input records once; later calls are ignored.
    void record(std::size_t index, std::optional<Spread> spread);
    // Whether every input before index has recorded, so typicalBefore would not wait.
    bool readyBefore(std::size_t index);
    // Waits until every input before index has recorded; then the median of their confident
    // spreads, or nullopt when there are fewer than kEnough. Every input before index must be
    // under way: they record while the caller waits.
    std::optional<Typical> typicalBefore(std::size_t index);

private:
    std::mutex m_mutex;
    std::condition_variable m_recorded;
    std::vector<bool> m_done;
    std::vector<std::optional<Spread>> m_spreads;
    std::size_t m_doneFromStart = 0; // inputs 0 .. m_doneFromStart - 1 have all recorded
};

// Records nothing for an input when it ends without having recorded, however it ends, so that
// no later input waits for it for ever.
class EvidenceGuard {
public:
    EvidenceGuard(SpreadEvidence& evidence, std::size_t index) : m_evidence(evidence), m_index(index) {}
    EvidenceGuard(const EvidenceGuard&) = delete;
    EvidenceGuard& operator=(const EvidenceGuard&) = delete;
    ~EvidenceGuard() { m_evidence.record(m_index, std::nullopt); }

private:
    SpreadEvidence& m_evidence;
    std::size_t m_index;
};

} // namespace batch
