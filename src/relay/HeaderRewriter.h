#pragma once

#include <QByteArray>
#include <optional>

// Rewrites the header fields that tell where and with what a message was
// written but that cannot simply be dropped: a message without Date or
// Message-ID gets one from the provider, or is scored as spam.
//
// A field is its first line and its folded continuation lines, each with
// its line end. A rewritten field is one line: the field's name as written,
// a blank, the new value and the line end of the field's last line.
class HeaderRewriter
{
public:
    struct Options
    {
        bool hideZone = true;      ///< Date: the same instant in UTC
        bool hideMime = true;      ///< MIME-Version: "1.0" without a program's comment
        bool newMessageId = false; ///< Message-ID: random, in the sender's domain
    };

    // envelopeDomain: the domain of MAIL FROM, for a message whose header
    // names no From address with a domain.
    HeaderRewriter(const Options &options, const QByteArray &envelopeDomain);

    // True when a field that begins with this line is rewritten, or read for
    // a rewrite, and so must be seen whole.
    bool wantsWhole(const QByteArray &firstLine) const;

    // Takes note of a field that leaves the PC: the first From field names
    // the Message-ID's domain.
    void notePassing(const QByteArray &field);

    // The field's replacement, or nothing when it stays as it is (an option
    // is off, the value cannot be read, or nothing would change).
    std::optional<QByteArray> rewrite(const QByteArray &field) const;

    // The building blocks, on a field's unfolded value (everything after the
    // colon). A Date value in RFC 5322 form (obsolete forms too) as the same
    // instant in UTC; nothing when it cannot be read.
    static std::optional<QByteArray> UtcDate(const QByteArray &value);
    // True when a MIME-Version value says 1.0 with more than that around it
    // (comments, blanks between its parts).
    static bool MimeVersionNeedsCleaning(const QByteArray &value);
    // The domain of the first address in a From value or a MAIL FROM path;
    // empty when there is no address or its domain is not a plain host name.
    static QByteArray AddressDomain(const QByteArray &text);
    // "<" 32 random hex digits "@" domain ">"; FallbackDomain when domain is empty.
    static QByteArray NewMessageId(const QByteArray &domain);

    // Says nothing about the sender and is what many a mail program writes
    // on a machine without a configured domain.
    static constexpr const char *FallbackDomain = "localhost";

private:
    Options m_options;
    QByteArray m_envelopeDomain;
    QByteArray m_fromDomain;
    bool m_fromSeen = false;
};
