#include "batch/output_names.h"

#include <algorithm>

namespace batch {
namespace {

std::string folded(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return name;
}

std::string withNumber(const std::string& name, int number)
{
    const auto dot = name.rfind('.');
    const std::string suffix = " (" + std::to_string(number) + ")";
    if (dot == std::string::npos)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

} // namespace

std::string stemOf(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

void OutputNames::takeTurn(std::size_t index, Naming naming)
{
    std::unique_lock lock(m_mutex);
    m_waiting.emplace(index, std::move(naming));
    if (m_naming)
        return; // the thread running turns takes this one when it is due
    m_naming = true;
    for (auto due = m_waiting.find(m_nextTurn); due != m_waiting.end(); due = m_waiting.find(m_nextTurn)) {
        Naming next = std::move(due->second);
        m_waiting.erase(due);
        // Only the thread running turns touches the names, so the lock is not needed for them,
        // and the renames do not keep other workers from handing in their turns.
        lock.unlock();
        Turn turn(m_taken);
        next(turn);
        lock.lock();
        ++m_nextTurn;
    }
    m_naming = false;
}

std::vector<std::string> OutputNames::Turn::unique(const std::vector<std::string>& wanted) const
{
    std::unordered_set<std::string> taken;
    std::vector<std::string> names;
    for (const auto& name : wanted) {
        std::string candidate = name;
        for (int number = 2; m_taken.contains(folded(candidate)) || !taken.insert(folded(candidate)).second;
             ++number)
            candidate = withNumber(name, number);
        names.push_back(std::move(candidate));
    }
    return names;
}

void OutputNames::Turn::keep(const std::vector<std::string>& names)
{
    for (const auto& name : names)
        m_taken.insert(folded(name));
}

} // namespace batch
