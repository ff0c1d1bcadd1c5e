/*
 * Builds the token by sizing it first, then overwriting each byte with a random capital letter.
 */
#include "RandomToken.h"

#include <QRandomGenerator>

QByteArray RandomToken(int length)
{
    QByteArray token;
    if (length < 1)
        return token;
    // Sizing up front lets the loop below assign every byte in place rather than append.
    token.resize(length);
    QRandomGenerator *source = QRandomGenerator::system();
    for (char &c : token)
        c = char('A' + source->bounded(26)); // bounded() is free of modulo bias
    return token;
}
