#include "batch/output_names.h"

#include <algorithm>
#include <cassert>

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

OutputNames::Turn OutputNames::turnOf(std::size_t index)
{
    std::unique_lock lock(m_mutex);
    m_turnFinished.wait(lock, [&] { return m_nextTurn == index; });
    return Turn(*this, index);
}

void OutputNames::finishTurn(std::size_t index)
{
    {
        std::lock_guard lock(m_mutex);
        assert(m_nextTurn == index);
        m_nextTurn = index + 1;
    }
    m_turnFinished.notify_all();
}

OutputNames::Turn::~Turn()
{
    if (m_names)
        m_names->finishTurn(m_index);
}

std::vector<std::string> OutputNames::Turn::unique(const std::vector<std::string>& wanted) const
{
    assert(m_names);
    std::lock_guard lock(m_names->m_mutex);
    std::unordered_set<std::string> taken;
    std::vector<std::string> names;
    for (const auto& name : wanted) {
        std::string candidate = name;
        for (int number = 2; m_names->m_taken.contains(folded(candidate)) ||
                             !taken.insert(folded(candidate)).second;
             ++number)
            candidate = withNumber(name, number);
        names.push_back(std::move(candidate));
    }
    return names;
}

void OutputNames::Turn::keep(const std::vector<std::string>& names)
{
    assert(m_names);
    std::lock_guard lock(m_names->m_mutex);
    for (const auto& name : names)
        m_names->m_taken.insert(folded(name));
}

} // namespace batch
