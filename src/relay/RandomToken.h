#pragma once

#include <QByteArray>

// The program's one pseudo-random generator, seeded once at start.
void SeedRandom(double seed);

// The next value, uniform in [0, 1), single precision.
float NextRandom();

// length random capital letters: each character is round(r * 25 + 65), so
// A and Z are half as likely as each letter between them. length < 1 gives
// an empty token.
QByteArray RandomToken(int length);

// The letter a generator value r in [0, 1) stands for.
char TokenLetter(float r);
