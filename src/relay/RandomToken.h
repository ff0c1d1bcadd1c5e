#pragma once

#include <QByteArray>

// length capital letters A to Z, each drawn uniformly from the system's
// cryptographic random source, so that no name the server sees predicts
// another. length < 1 gives an empty token.
QByteArray RandomToken(int length);
