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

PortOutcome OpenLocalPort(SmtpRelay &relay, int port, bool search)
{
    PortOutcome outcome;
    outcome.requested = port;
    if (relay.listen(quint16(port))) {
        outcome.listening = port;
        return outcome;
    }
    outcome.refusal = relay.refusal();
    outcome.refusalText = relay.refusalText();
    if (search) {
        outcome.searched = true;
        PortSearch walk;
        std::optional<int> next = walk.refused(port);
        while (next && !relay.listen(quint16(*next)))
            next = walk.refused(*next);
        outcome.tried = walk.tries() + (next ? 1 : 0);
        if (next)
            outcome.listening = *next;
    }
    if (!outcome.listening && relay.isListening())
        outcome.listening = relay.listenPort();
    return outcome;
}
