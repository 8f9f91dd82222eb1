/*
 * Solves for four bytes that bring a message's CRC-32 to a chosen value. Both public functions
 * first carry the register from its start value over the prefix, byte by byte for given text or by
 * matrix powers for a run of zeros, and then pass it to Tail for the solving. No state is kept
 * between calls, and the byte table is built at compile time.
 */
#include "tests/support/crc_forging.h"

#include <array>

namespace dupfinder::testing {

namespace {

constexpr std::uint32_t ReflectedPolynomial = 0xEDB88320u;
constexpr std::uint32_t RegisterStart = 0xFFFFFFFFu;  // also the final inversion

constexpr std::array<std::uint32_t, 256> Table = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ ((value & 1u) != 0 ? ReflectedPolynomial : 0u);
        table[i] = value;
    }
    return table;
}();

std::uint32_t Step(std::uint32_t crcRegister, unsigned char byte) {
    return (crcRegister >> 8) ^ Table[(crcRegister ^ byte) & 0xFFu];
}

std::uint32_t RegisterAfter(std::uint32_t crcRegister, std::string_view bytes) {
    for (const char c : bytes) crcRegister = Step(crcRegister, static_cast<unsigned char>(c));
    return crcRegister;
}

// A linear map of 32-bit vectors over GF(2), by the images of its unit vectors.
using Matrix = std::array<std::uint32_t, 32>;

// Xors the images of the set bits: vector 5 gives matrix[0] ^ matrix[2].
std::uint32_t Apply(const Matrix& matrix, std::uint32_t vector) {
    std::uint32_t result = 0;
    for (std::size_t bit = 0; bit < 32; ++bit) {
        if (((vector >> bit) & 1u) != 0) result ^= matrix[bit];
    }
    return result;
}

// The inner map acts first.
Matrix Compose(const Matrix& outer, const Matrix& inner) {
    Matrix result{};
    for (std::size_t bit = 0; bit < 32; ++bit) result[bit] = Apply(outer, inner[bit]);
    return result;
}

// A zero byte moves the register linearly: the count-th power of that move.
std::uint32_t RegisterAfterZeros(std::uint32_t crcRegister, std::uint64_t count) {
    Matrix power{};
    for (std::size_t bit = 0; bit < 32; ++bit) power[bit] = Step(std::uint32_t{1} << bit, 0);
    // Square and multiply: power stands for 1, 2, 4... zero bytes in turn. A count of 5, binary
    // 101, applies the moves for 1 and 4; a count of 0 leaves the register unchanged.
    while (count != 0) {
        if ((count & 1u) != 0) crcRegister = Apply(power, crcRegister);
        power = Compose(power, power);
        count >>= 1;
    }
    return crcRegister;
}

// The lowest byte goes in first, and Tail has to write its bytes out in the same order.
std::uint32_t RegisterAfterTail(std::uint32_t crcRegister, std::uint32_t tail) {
    for (int i = 0; i < 4; ++i) crcRegister = Step(crcRegister, static_cast<unsigned char>(tail >> (8 * i)));
    return crcRegister;
}

// The register after four bytes is affine in their 32 bits and the linear
// part is invertible: Gaussian elimination finds the bytes.
std::string Tail(std::uint32_t crcRegister, std::uint32_t checksum) {
    // The register after a zero tail is the constant part. Xoring it out of each image leaves the
    // purely linear effect of that tail bit.
    const std::uint32_t base = RegisterAfterTail(crcRegister, 0);
    std::array<std::uint32_t, 32> rows{};     // image of each tail bit
    std::array<std::uint32_t, 32> sources{};  // which tail bits make up each row
    for (std::size_t bit = 0; bit < 32; ++bit) {
        rows[bit] = RegisterAfterTail(crcRegister, std::uint32_t{1} << bit) ^ base;
        sources[bit] = std::uint32_t{1} << bit;
    }
    // A checksum is the final register inverted, so the inversion is undone first, then the
    // constant part removed.
    std::uint32_t wanted = (checksum ^ RegisterStart) ^ base;
    std::uint32_t tail = 0;
    for (std::size_t target = 0; target < 32; ++target) {
        const std::uint32_t mask = std::uint32_t{1} << target;
        // Rows above target already serve as pivots for lower bits, so the search starts at
        // target.
        std::size_t pivot = target;
        while (pivot < 32 && (rows[pivot] & mask) == 0) ++pivot;
        if (pivot == 32) continue;  // never for CRC-32
        // Both arrays change together throughout, so that rows[i] stays the image of the tail bits
        // in sources[i].
        std::swap(rows[target], rows[pivot]);
        std::swap(sources[target], sources[pivot]);
        // The bit is cleared above and below the pivot, which leaves rows[target] with bit target
        // alone.
        for (std::size_t other = 0; other < 32; ++other) {
            if (other != target && (rows[other] & mask) != 0) {
                rows[other] ^= rows[target];
                sources[other] ^= sources[target];
            }
        }
    }
    // Each row now yields a single register bit, so the wanted bits pick their sources directly:
    // wanted 5 gives sources[0] ^ sources[2].
    for (std::size_t target = 0; target < 32; ++target) {
        if (((wanted >> target) & 1u) != 0) tail ^= sources[target];
    }
    std::string bytes(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((tail >> (8 * i)) & 0xFFu);
    return bytes;
}

}  // namespace

std::string TailGivingChecksum(std::string_view prefix, std::uint32_t checksum) {
    return Tail(RegisterAfter(RegisterStart, prefix), checksum);
}

std::string TailAfterZerosGivingChecksum(std::uint64_t zeroCount, std::uint32_t checksum) {
    return Tail(RegisterAfterZeros(RegisterStart, zeroCount), checksum);
}

}  // namespace dupfinder::testing
