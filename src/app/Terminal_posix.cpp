/*
 * Reports whether standard output is attached to a terminal, via isatty.
 */
#include "Terminal.h"

#include <unistd.h>

bool StdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}
