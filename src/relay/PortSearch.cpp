#include "PortSearch.h"

#include "PortField.h"

PortSearch::PortSearch(int maxTries)
    : m_maxTries(maxTries)
{
}

std::optional<int> PortSearch::refused(int port)
{
    if (m_tried.isEmpty())
        m_first = port;
    m_tried.insert(port);
    if (m_tried.size() >= m_maxTries)
        return std::nullopt;
    // Same rule as the field: 32768 falls back to 2525.
    const int next = RangeOrDefault(port + 1, 1, HighestPort, FallbackPort);
    // A cycle need not pass the first port (e.g. from 1000 it runs 2525..32767
    // forever), so any port seen before ends the search.
    if (m_tried.contains(next))
        return std::nullopt;
    return next;
}
