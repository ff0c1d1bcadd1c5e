#pragma once

// True when standard output is a terminal (colours and escaping apply).
bool StdoutIsTerminal();
