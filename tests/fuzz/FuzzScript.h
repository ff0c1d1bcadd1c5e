#pragma once

#include "RelaySettings.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

// One fuzz input, decoded: the connection's settings and what the mail
// program and the server do, in order.
//
// Byte 0 holds the settings:
//   bits 0-1  TLS mode (0 automatic, 1 STARTTLS required, 2 TLS from the start, 3 none)
//   bit 2     greeting option        bit 3  negative list in use
//   bit 4     server offers STARTTLS  bit 5  server offers AUTH
//   bit 6     server offers CHUNKING  bit 7  server port 465
// The rest is a list of steps separated by 0xFF; inside a step 0xFE b
// stands for the byte b. The first byte of a step says what happens:
//   'C' bytes         the mail program sends bytes
//   'R' n ':' bytes   the mail program sends bytes n times (n in decimal)
//   'E'               the mail program finishes sending
//   'S' choices       the server reads what it has and answers; each choice
//                     byte steers one decision (missing ones mean "accept")
//   'Z' ['4']         the server closes (after a 421 of its own with '4')
//   'F'               the TLS handshake the relay asked for fails
//   'X' bytes         the server sends raw bytes: a broken server
//   'Y' n ':' bytes   raw server bytes n times
//   'W'               a timeout
// Other first bytes are ignored, so that every input means something.
struct FuzzScript
{
    enum class Kind { Client, ClientEof, Server, ServerClose, TlsFailure, RawServer, Timeout };
    struct Step
    {
        Kind kind;
        QByteArray bytes; ///< client bytes, raw server bytes or choices
    };

    TlsMode mode = TlsMode::None;
    bool port465 = false;
    bool greetingOption = false;
    bool negativeList = false;
    bool offerStartTls = false;
    bool offerAuth = false;
    bool offerChunking = false;
    QList<Step> steps;

    // No more than this many bytes come from one repeated step, and from
    // all, and no more than this many lines.
    static constexpr qsizetype MaxRepeat = 1152 * 1024;
    static constexpr qsizetype MaxRepeatTotal = 2560 * 1024;
    static constexpr qsizetype MaxRepeatLines = 6000;

    static FuzzScript parse(const uint8_t *data, size_t size);
};
