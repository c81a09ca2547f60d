#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace batch {

// The name without its extension: everything before the last "." (the whole name without one).
std::string stemOf(const std::string& name);

// Hands out the result file names of one run in input order, whatever order the workers reach
// them in, so that a name already taken by an earlier input gets " (2)", " (3)"… before its
// extension and no result ever replaces another. Only the names of results that were written
// are taken. Names differing only in ASCII case count as the same, so results stay apart on
// case-insensitive drives too.
class OutputNames {
public:
    class Turn;

    // Waits until every earlier input has had its turn. Each input takes exactly one turn, and
    // the turn ends when the Turn is destroyed.
    Turn turnOf(std::size_t index);

private:
    void finishTurn(std::size_t index);

    std::mutex m_mutex;
    std::condition_variable m_turnFinished;
    std::size_t m_nextTurn = 0;
    std::unordered_set<std::string> m_taken;
};

class OutputNames::Turn {
public:
    Turn(OutputNames& names, std::size_t index) : m_names(&names), m_index(index) {}
    Turn(Turn&& other) noexcept : m_names(other.m_names), m_index(other.m_index)
    {
        other.m_names = nullptr;
    }
    Turn& operator=(Turn&&) = delete;
    ~Turn();

    // The wanted names, each made unique against the names taken so far and each other, in the
    // same order. Nothing is taken yet.
    std::vector<std::string> unique(const std::vector<std::string>& wanted) const;

    // Takes names, once the results under them are written.
    void keep(const std::vector<std::string>& names);

private:
    OutputNames* m_names;
    std::size_t m_index;
};

} // namespace batch
