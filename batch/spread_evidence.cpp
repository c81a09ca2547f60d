/*
 * Collects one result per input, in whatever order they finish, and takes medians over those
 * before a given input. One mutex guards the results and the count of inputs finished without a
 * gap from the start. Recording advances that count and wakes the waiters, which compare it with
 * their index.
 */
#include "batch/spread_evidence.h"

#include <algorithm>

namespace batch {
namespace {

double median(std::vector<double> values)
{
    const auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1)
        return *middle;
    // The largest value before middle is the other central one: 4, 1, 3, 2 gives 3 and 2, so 2.5.
    return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

} // namespace

SpreadEvidence::SpreadEvidence(std::size_t inputs) : m_done(inputs, false), m_spreads(inputs) {}

void SpreadEvidence::record(std::size_t index, std::optional<Spread> spread)
{
    {
        std::lock_guard lock(m_mutex);
        // The first record stands, so EvidenceGuard's later nullopt cannot erase a spread.
        if (index >= m_done.size() || m_done[index])
            return;
        m_done[index] = true;
        m_spreads[index] = spread;
        // With 0 and 2 done the count stays at 1; recording 1 takes it to 3.
        while (m_doneFromStart < m_done.size() && m_done[m_doneFromStart])
            ++m_doneFromStart;
    }
    m_recorded.notify_all();
}

bool SpreadEvidence::readyBefore(std::size_t index)
{
    std::lock_guard lock(m_mutex);
    return m_doneFromStart >= std::min(index, m_done.size());
}

std::optional<SpreadEvidence::Typical> SpreadEvidence::typicalBefore(std::size_t index)
{
    std::unique_lock lock(m_mutex);
    // Unclamped, an index past the end would wait for ever.
    index = std::min(index, m_done.size());
    m_recorded.wait(lock, [&] { return m_doneFromStart >= index; });
    std::vector<double> gutters;
    std::vector<double> widths;
    std::vector<double> heights;
    for (std::size_t i = 0; i < index; ++i)
        if (m_spreads[i]) {
            gutters.push_back(m_spreads[i]->gutter);
            widths.push_back(m_spreads[i]->width);
            heights.push_back(m_spreads[i]->height);
        }
    if (gutters.size() < kEnough)
        return std::nullopt;
    return Typical{median(gutters), median(widths), median(heights), gutters.size()};
}

} // namespace batch
