// What both windows do with results that no longer fit in the log: keep them, in order, until
// the user has made room, and tell the user once each time the log fills. No toolkit: each
// window hands in how to put one result in and how to tell the user.
#pragma once

#include <deque>
#include <utility>

template <class Text> class HeldResults {
public:
    // A new result: behind any held ones, so that the log keeps the order they came in.
    // `insert(text)` puts one in, or returns false where it does not fit.
    template <class Insert, class Tell>
    void append(Text text, bool selection, Insert insert, Tell tell) {
        show(selection, insert);
        if (m_held.empty() && insert(text))
            return;
        m_held.push_back(std::move(text));
        if (!m_told) {
            m_told = true;
            tell();
        }
    }

    // Puts in what now fits, oldest first; never over a selection, which the user makes while
    // the log is full to copy it, and which a held result must not take the place of.
    template <class Insert> void show(bool selection, Insert insert) {
        if (selection)
            return;
        while (!m_held.empty() && insert(m_held.front()))
            m_held.pop_front();
        // Once everything held is in, a log that fills again is news again.
        if (m_held.empty())
            m_told = false;
    }

    const std::deque<Text>& held() const { return m_held; }

private:
    std::deque<Text> m_held;
    bool m_told = false;
};
