#include "RandomToken.h"

#include <cmath>
#include <random>

namespace {
std::mt19937 &generator()
{
    static std::mt19937 g(5489u);
    return g;
}
} // namespace

void SeedRandom(double seed)
{
    // Keep the fraction of the seconds: two starts within one second still differ.
    const auto bits = static_cast<std::uint64_t>(std::llround(seed * 1000.0));
    std::seed_seq seq{std::uint32_t(bits), std::uint32_t(bits >> 32)};
    generator().seed(seq);
}

float NextRandom()
{
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    float r = dist(generator());
    // Some library versions can return the upper bound for float.
    return r < 1.0f ? r : std::nextafter(1.0f, 0.0f);
}

char TokenLetter(float r)
{
    // Nearest whole number; r * 25 + 65 lies in [65, 90).
    return static_cast<char>(std::lround(r * 25.0f + 65.0f));
}

QByteArray RandomToken(int length)
{
    QByteArray token;
    if (length < 1)
        return token;
    token.reserve(length);
    for (int i = 0; i < length; ++i)
        token.append(TokenLetter(NextRandom()));
    return token;
}
