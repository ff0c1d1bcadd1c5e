#pragma once

#include "SmtpRelay.h"

#include <QSet>
#include <QString>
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

// What came of opening the local port.
struct PortOutcome {
    int requested = 0;                       ///< the port asked for
    PortRefusal refusal = PortRefusal::None; ///< why it could not be used
    QString refusalText;                     ///< the system's words for that
    bool searched = false;                   ///< the search upward ran
    int tried = 0;                           ///< ports the search tried, the requested one included
    int listening = 0;                       ///< where the relay listens afterwards; 0: nowhere
};

// The one way the window and headless mode open the local port: listens on
// port; when that is refused and search is set, walks upward with
// PortSearch, without a word per port. A refused port leaves the relay as it
// was, so after a refused change it keeps listening on its old port.
PortOutcome OpenLocalPort(SmtpRelay &relay, int port, bool search);
