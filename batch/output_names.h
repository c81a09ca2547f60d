#pragma once

#include <cstddef>
#include <functional>
#include <map>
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
//
// A worker never waits for an earlier input's turn: it leaves its naming here and goes on to
// the next input, and whichever worker ends the turn before it runs it. So one large image
// early in the list does not hold the other workers still.
class OutputNames {
public:
    class Turn;
    using Naming = std::function<void(Turn&)>;

    // Runs `naming` in the index-th input's turn: after the turns of every earlier input, one
    // turn at a time, either now on this thread or later on the thread that ends the turn
    // before it. Each input takes exactly one turn.
    void takeTurn(std::size_t index, Naming naming);

private:
    std::mutex m_mutex;
    std::size_t m_nextTurn = 0;
    std::map<std::size_t, Naming> m_waiting; // turns handed in before their time
    bool m_naming = false; // a thread is running turns
    std::unordered_set<std::string> m_taken;
};

// The names taken so far, as one input's turn sees them.
class OutputNames::Turn {
public:
    // The wanted names, each made unique against the names taken so far and each other, in the
    // same order. Nothing is taken yet.
    std::vector<std::string> unique(const std::vector<std::string>& wanted) const;

    // Takes names, once the results under them are written.
    void keep(const std::vector<std::string>& names);

private:
    friend class OutputNames;
    explicit Turn(std::unordered_set<std::string>& taken) : m_taken(taken) {}
    std::unordered_set<std::string>& m_taken;
};

} // namespace batch
