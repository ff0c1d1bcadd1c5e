/*
 * Turns the raw fuzz bytes into a FuzzScript. Byte 0 is split into setting bits, and the rest is
 * cut into pieces at each separator byte, with each escape byte unpacked. The first byte of each
 * piece then picks its step kind. The repeated steps ('R' and 'Y') share one byte budget and one
 * line budget across the whole input, so later repeats get fewer copies once earlier ones have
 * used the budgets up.
 */
#include "FuzzScript.h"

namespace {

constexpr uint8_t Separator = 0xFF;
constexpr uint8_t Escape = 0xFE;

// "n:bytes" repeated n times, capped so that one input stays quick: long
// lines and a few thousand lines are what the bounds need.
QByteArray repeated(const QByteArray &pattern, qsizetype &budget, qsizetype &lineBudget)
{
    // The count is one to nine digits before the colon. A missing colon (-1) or one at index 0
    // gives an empty step; for example "3:ab" has its colon at 1, a count of 3 and the unit "ab".
    const qsizetype colon = pattern.indexOf(':');
    if (colon <= 0 || colon > 9)
        return {};
    bool ok = false;
    const qint64 count = pattern.left(colon).toLongLong(&ok);
    const QByteArray unit = pattern.mid(colon + 1);
    if (!ok || count <= 0 || unit.isEmpty())
        return {};
    // Worked case: unit "ab\r\n" (4 bytes, one line), count 1000000, budgets untouched. The byte
    // cap is 1179648/4 = 294912, then the line cap is 6000/1 = 6000, so 6000 copies. The budget
    // drops by 24000 and the line budget reaches 0, so a later unit with a line end yields
    // nothing.
    qint64 capped = qMin<qint64>(count, qMin(budget, FuzzScript::MaxRepeat) / unit.size());
    const qsizetype lines = unit.count('\n');
    if (lines > 0)
        capped = qMin<qint64>(capped, lineBudget / lines);
    budget -= capped * unit.size();
    lineBudget -= capped * lines;
    return unit.repeated(capped);
}

} // namespace

FuzzScript FuzzScript::parse(const uint8_t *data, size_t size)
{
    FuzzScript script;
    if (size == 0)
        return script;
    const uint8_t config = data[0];
    script.mode = TlsMode(config & 3);
    script.greetingOption = config & 4;
    script.negativeList = config & 8;
    script.offerStartTls = config & 16;
    script.offerAuth = config & 32;
    script.offerChunking = config & 64;
    script.port465 = config & 128;

    QList<QByteArray> pieces{QByteArray()};
    for (size_t i = 1; i < size; ++i) {
        // An escape byte at the very end has nothing to protect and is kept as itself; an escaped
        // separator lands in the piece instead of splitting it.
        if (data[i] == Separator)
            pieces.append(QByteArray());
        else if (data[i] == Escape && i + 1 < size)
            pieces.last() += char(data[++i]);
        else
            pieces.last() += char(data[i]);
    }

    qsizetype budget = MaxRepeatTotal;
    qsizetype lineBudget = MaxRepeatLines;
    for (const QByteArray &piece : std::as_const(pieces)) {
        // Two separators in a row, or a trailing one, leave empty pieces that are skipped rather
        // than turned into steps.
        if (piece.isEmpty())
            continue;
        const QByteArray rest = piece.mid(1);
        switch (piece.at(0)) {
        case 'C':
            script.steps.append({Kind::Client, rest});
            break;
        case 'R':
            script.steps.append({Kind::Client, repeated(rest, budget, lineBudget)});
            break;
        case 'E':
            script.steps.append({Kind::ClientEof, {}});
            break;
        case 'S':
            script.steps.append({Kind::Server, rest});
            break;
        case 'Z':
            script.steps.append({Kind::ServerClose, rest});
            break;
        case 'F':
            script.steps.append({Kind::TlsFailure, {}});
            break;
        case 'X':
            script.steps.append({Kind::RawServer, rest});
            break;
        case 'Y':
            script.steps.append({Kind::RawServer, repeated(rest, budget, lineBudget)});
            break;
        case 'W':
            script.steps.append({Kind::Timeout, {}});
            break;
        // Unknown first bytes drop the piece.
        default:
            break;
        }
    }
    return script;
}
