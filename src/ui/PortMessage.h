#pragma once

#include "PortSearch.h"

#include <QString>

// Why a port could not be used, as a sentence: "Er wird schon benutzt, …".
QString PortRefusalReason(PortRefusal refusal, const QString &systemText);

// The one message about a local port that could not be used; empty when the
// requested port listens. remedy ends the sentence "Veilpost kann keine Mails
// annehmen, bis …" for the case that nothing listens afterwards.
QString LocalPortMessage(const PortOutcome &outcome, const QString &remedy);

// What the client panel says while nothing listens (after "nicht bereit – ").
QString NotListeningDetail(const PortOutcome &outcome);
