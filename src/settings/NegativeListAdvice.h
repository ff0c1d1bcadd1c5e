#pragma once

#include <QString>
#include <QStringList>

// What Veilpost suggests for the negative list, and what it warns about.

// Fields that name the mail program, the user's language or firm, or show a
// picture: none of them is needed to deliver or show a message. Upper-case,
// as the list stores its entries.
QStringList RecommendedNegativeEntries();

// The fields a message cannot do without (delivery, display, threading,
// signatures) that entry would remove: those whose name followed by its
// colon begins with entry, without regard to case. In a fixed order; empty
// when entry is harmless.
QStringList VitalFieldsRemovedBy(const QString &entry);

// The question before such an entry is added.
QString HarmfulEntryQuestion(const QString &entry, const QStringList &fields);

// One message naming every entry of a stored list that would remove such
// fields, with the fields; empty when there is none.
QString HarmfulEntriesMessage(const QStringList &entries);
