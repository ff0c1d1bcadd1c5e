#pragma once

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

// A broken rule ends the run: libFuzzer keeps the input that broke it.
[[noreturn]] inline void FuzzFailure(const char *rule, const QByteArray &detail = {})
{
    // Escaped and cut, so that the report stays readable whatever the bytes.
    const QByteArray shown = detail.left(600).toPercentEncoding(" :<>[]()@.,;=-_/+*'\"!?");
    std::fprintf(stderr, "\n*** broken rule: %s\n*** detail: %s%s\n", rule, shown.constData(),
                 detail.size() > 600 ? " ..." : "");
    std::fflush(stderr);
    std::abort();
}

// With VEILPOST_FUZZ_TRACE set, every move of a run is printed: for reading
// what an input does.
inline void FuzzTrace(const char *what, const QByteArray &bytes)
{
    static const bool on = qEnvironmentVariableIsSet("VEILPOST_FUZZ_TRACE");
    if (!on)
        return;
    const QByteArray shown = bytes.left(300).toPercentEncoding(" :<>[]()@.,;=-_/+*'\"!?");
    std::fprintf(stderr, "%-16s %s%s\n", what, shown.constData(), bytes.size() > 300 ? " ..." : "");
}

inline void FuzzCheck(bool condition, const char *rule, const QByteArray &detail = {})
{
    if (!condition)
        FuzzFailure(rule, detail);
}
