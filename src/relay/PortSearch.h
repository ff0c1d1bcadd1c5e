#pragma once

#include <QSet>
#include <optional>

// The upward search for a local port that can be listened on. Each refused
// port moves on by one (past 32767 back to the fallback port); the search
// gives up after MaxTries ports or when it reaches a port it has already
// tried, so that it ends even when no port at all can be used.
class PortSearch
{
public:
    static constexpr int MaxTries = 100;

    explicit PortSearch(int maxTries = MaxTries);

    // Records that port was refused. Returns the port to try next, or
    // nothing when the search ends here.
    std::optional<int> refused(int port);

    int tries() const { return m_tried.size(); }
    int firstPort() const { return m_first; }

private:
    int m_maxTries;
    int m_first = 0;
    QSet<int> m_tried;
};
