// CRC-32 over memory: the kernels, and CrcUpdate with the fastest one the
// machine has.
//
// The register is reflected: bit i holds the coefficient of x^(31-i), and in
// the byte stream bit 0 of the first byte is the highest power. Feeding n
// bytes D into register c gives (c * x^(8n) + D * x^32) mod P, so any method
// that keeps the message's value mod P gives the byte-at-a-time result.
#include "engine/checksums/crc32.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#define DUPFINDER_CRC32_FOLDING 1
#include <immintrin.h>
#endif

namespace dupfinder {
namespace crc32 {
namespace {

// P(x) without its x^32 term, reflected.
constexpr std::uint32_t Polynomial = 0xEDB88320u;

// The register times x, mod P: one more zero bit through the register.
constexpr std::uint32_t TimesX(std::uint32_t value) {
    return (value >> 1) ^ ((value & 1u) != 0 ? Polynomial : 0u);
}

// ------------------------------------------------------------ portable

constexpr std::size_t SliceBytes = 16;
using SliceTables = std::array<std::array<std::uint32_t, 256>, SliceBytes>;

// The remainder of one byte value: its eight bits through the register.
constexpr std::uint32_t ByteRemainder(std::uint32_t byte) {
    for (int bit = 0; bit < 8; ++bit) byte = TimesX(byte);
    return byte;
}

// Tables[k][b]: what byte b adds to the register when k more bytes follow it
// in the same slice. Tables[0] is the classic byte table.
constexpr SliceTables BuildSliceTables() {
    SliceTables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) tables[0][byte] = ByteRemainder(byte);
    for (std::size_t k = 1; k < SliceBytes; ++k) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::uint32_t previous = tables[k - 1][byte];
            tables[k][byte] = (previous >> 8) ^ tables[0][previous & 0xFFu];
        }
    }
    return tables;
}

constexpr SliceTables Tables = BuildSliceTables();
static_assert(Tables[0][1] == 0x77073096u && Tables[0][128] == Polynomial && Tables[0][255] == 0x2D02EF8Du);

// Byte order spelled out, so big-endian machines read the same words; the
// compiler turns it into one load on little-endian ones.
inline std::uint32_t LoadLittleEndian(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The four bytes of `word`, the first of which has `following` bytes after
// it in the slice.
inline std::uint32_t LookUpWord(std::uint32_t word, std::size_t following) {
    return Tables[following][word & 0xFFu] ^ Tables[following - 1][(word >> 8) & 0xFFu] ^
           Tables[following - 2][(word >> 16) & 0xFFu] ^ Tables[following - 3][word >> 24];
}

#if DUPFINDER_CRC32_FOLDING
// ------------------------------------------------------------ folding
//
// A 16-byte lane L with T bits of message after it adds L * x^T to the
// message. Split as L = H * x^64 + G (H: its low 8 bytes), it is congruent to
// H * (x^(F+64) mod P) + G * (x^F mod P) placed F bits later, a value of
// under 128 bits: so four lanes fold onto the next 64 bytes with two
// carry-less multiplies each, and the last lane goes through the tables.

#if defined(__i386__)
// 32-bit Windows keeps the stack only 4-byte aligned; SSE spills need 16.
#define DUPFINDER_FOLDING_TARGET __attribute__((target("sse2,pclmul"), force_align_arg_pointer))
#else
#define DUPFINDER_FOLDING_TARGET __attribute__((target("sse2,pclmul")))
#endif

constexpr std::size_t LaneBytes = 16;
constexpr std::size_t LanesPerStep = 4;
constexpr std::size_t StepBytes = LaneBytes * LanesPerStep;
// Measured: below this the tables are as fast. Long enough for one whole
// step after the unaligned start.
constexpr std::size_t FoldingMinimumLength = 128;
static_assert(FoldingMinimumLength >= StepBytes + LaneBytes - 1);

constexpr std::uint32_t XPowerModP(unsigned power) {
    std::uint32_t value = 0x80000000u;  // x^0
    for (unsigned i = 0; i < power; ++i) value = TimesX(value);
    return value;
}

// The 64-bit operand whose carry-less product with a lane half, read back
// as a reflected 128-bit lane, is congruent to that half times x^power. The
// reflected product comes out one bit low (x^1), and a 32-bit reflected
// value in the operand's low bits stands for itself times x^32.
constexpr std::uint64_t FoldMultiplier(unsigned power) {
    return XPowerModP(power - 33);
}

// Multipliers for moving a lane `distance` bits on: the low half (the higher
// powers) in the low 64 bits, the high half in the high 64 bits.
struct FoldDistance {
    std::uint64_t ForLowHalf;
    std::uint64_t ForHighHalf;
};

constexpr FoldDistance MultipliersFor(unsigned distanceBits) {
    return {FoldMultiplier(distanceBits + 64), FoldMultiplier(distanceBits)};
}

constexpr FoldDistance AcrossOneStep = MultipliersFor(8 * StepBytes);
constexpr FoldDistance AcrossOneLane = MultipliersFor(8 * LaneBytes);

DUPFINDER_FOLDING_TARGET inline __m128i LoadMultipliers(FoldDistance distance) {
    return _mm_set_epi64x(static_cast<long long>(distance.ForHighHalf), static_cast<long long>(distance.ForLowHalf));
}

DUPFINDER_FOLDING_TARGET inline __m128i LoadLane(const unsigned char* aligned) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(aligned));
}

// `lane` moved on by the distance of `multipliers`, added to `onto`.
DUPFINDER_FOLDING_TARGET inline __m128i FoldOnto(__m128i lane, __m128i multipliers, __m128i onto) {
    const __m128i lowHalf = _mm_clmulepi64_si128(lane, multipliers, 0x00);
    const __m128i highHalf = _mm_clmulepi64_si128(lane, multipliers, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lowHalf, highHalf), onto);
}

// Folds `steps` blocks of four lanes (from 16-byte aligned `data`) into one
// lane, with the register joined to the first.
DUPFINDER_FOLDING_TARGET __m128i FoldSteps(std::uint32_t crc, const unsigned char* data, std::size_t steps) {
    // The register joins the message as its first 32 bits.
    __m128i lane0 = _mm_xor_si128(LoadLane(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i lane1 = LoadLane(data + LaneBytes);
    __m128i lane2 = LoadLane(data + 2 * LaneBytes);
    __m128i lane3 = LoadLane(data + 3 * LaneBytes);
    data += StepBytes;

    const __m128i acrossStep = LoadMultipliers(AcrossOneStep);
    for (std::size_t step = 1; step < steps; ++step, data += StepBytes) {
        lane0 = FoldOnto(lane0, acrossStep, LoadLane(data));
        lane1 = FoldOnto(lane1, acrossStep, LoadLane(data + LaneBytes));
        lane2 = FoldOnto(lane2, acrossStep, LoadLane(data + 2 * LaneBytes));
        lane3 = FoldOnto(lane3, acrossStep, LoadLane(data + 3 * LaneBytes));
    }

    const __m128i acrossLane = LoadMultipliers(AcrossOneLane);
    return FoldOnto(FoldOnto(FoldOnto(lane0, acrossLane, lane1), acrossLane, lane2), acrossLane, lane3);
}

// Folds `last` onto each of the `lanes` lanes at `data` in turn, and gives
// the register after the message the result is congruent to.
DUPFINDER_FOLDING_TARGET std::uint32_t FinishLanes(__m128i last, const unsigned char* data, std::size_t lanes) {
    const __m128i acrossLane = LoadMultipliers(AcrossOneLane);
    for (; lanes > 0; --lanes, data += LaneBytes) last = FoldOnto(last, acrossLane, LoadLane(data));
    alignas(LaneBytes) unsigned char bytes[LaneBytes];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), last);
    return UpdatePortable(0, bytes, LaneBytes);
}

// `length`: whole lanes, at least one step.
DUPFINDER_FOLDING_TARGET std::uint32_t FoldAligned(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    const std::size_t steps = length / StepBytes;
    const __m128i last = FoldSteps(crc, data, steps);
    return FinishLanes(last, data + steps * StepBytes, (length % StepBytes) / LaneBytes);
}

// ------------------------------------------------------------ wide folding
//
// The same folding on 256-bit registers, two lanes each: four registers
// fold onto the next 128 bytes.

#if defined(__i386__)
#define DUPFINDER_WIDE_FOLDING_TARGET \
    __attribute__((target("avx2,pclmul,vpclmulqdq"), force_align_arg_pointer))
#else
#define DUPFINDER_WIDE_FOLDING_TARGET __attribute__((target("avx2,pclmul,vpclmulqdq")))
#endif

constexpr std::size_t WideBytes = 2 * LaneBytes;
constexpr std::size_t WideStepBytes = WideBytes * LanesPerStep;
// Measured: below this the 128-bit kernel is as fast.
constexpr std::size_t WideFoldingMinimumLength = 576;
static_assert(WideFoldingMinimumLength >= WideStepBytes + WideBytes - 1);

constexpr FoldDistance AcrossOneWideStep = MultipliersFor(8 * WideStepBytes);
constexpr FoldDistance AcrossOneWide = MultipliersFor(8 * WideBytes);

DUPFINDER_WIDE_FOLDING_TARGET inline __m256i LoadWideMultipliers(FoldDistance distance) {
    const auto low = static_cast<long long>(distance.ForLowHalf);
    const auto high = static_cast<long long>(distance.ForHighHalf);
    return _mm256_set_epi64x(high, low, high, low);
}

DUPFINDER_WIDE_FOLDING_TARGET inline __m256i LoadWide(const unsigned char* aligned) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(aligned));
}

DUPFINDER_WIDE_FOLDING_TARGET inline __m256i FoldWideOnto(__m256i lanes, __m256i multipliers, __m256i onto) {
    const __m256i lowHalves = _mm256_clmulepi64_epi128(lanes, multipliers, 0x00);
    const __m256i highHalves = _mm256_clmulepi64_epi128(lanes, multipliers, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(lowHalves, highHalves), onto);
}

DUPFINDER_WIDE_FOLDING_TARGET std::uint32_t FoldWideAligned(std::uint32_t crc, const unsigned char* data,
                                                            std::size_t length) {
    const std::size_t steps = length / WideStepBytes;
    __m256i wide0 = _mm256_xor_si256(LoadWide(data), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m256i wide1 = LoadWide(data + WideBytes);
    __m256i wide2 = LoadWide(data + 2 * WideBytes);
    __m256i wide3 = LoadWide(data + 3 * WideBytes);
    data += WideStepBytes;

    const __m256i acrossStep = LoadWideMultipliers(AcrossOneWideStep);
    for (std::size_t step = 1; step < steps; ++step, data += WideStepBytes) {
        wide0 = FoldWideOnto(wide0, acrossStep, LoadWide(data));
        wide1 = FoldWideOnto(wide1, acrossStep, LoadWide(data + WideBytes));
        wide2 = FoldWideOnto(wide2, acrossStep, LoadWide(data + 2 * WideBytes));
        wide3 = FoldWideOnto(wide3, acrossStep, LoadWide(data + 3 * WideBytes));
    }

    const __m256i acrossWide = LoadWideMultipliers(AcrossOneWide);
    const __m256i last = FoldWideOnto(FoldWideOnto(FoldWideOnto(wide0, acrossWide, wide1), acrossWide, wide2), acrossWide, wide3);
    const __m128i lastLane = FoldOnto(_mm256_castsi256_si128(last), LoadMultipliers(AcrossOneLane), _mm256_extracti128_si256(last, 1));
    return FinishLanes(lastLane, data, (length % WideStepBytes) / LaneBytes);
}

// Runs `fold` over the whole lanes from the first `alignment` boundary on,
// and the tables over the bytes before and after them.
template <std::uint32_t (*Fold)(std::uint32_t, const unsigned char*, std::size_t)>
std::uint32_t UpdateAligned(std::uint32_t crc, const unsigned char* data, std::size_t length, std::size_t alignment) {
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(data) % alignment;
    const std::size_t lead = misalignment == 0 ? 0 : alignment - misalignment;
    crc = UpdatePortable(crc, data, lead);
    data += lead;
    length -= lead;
    const std::size_t folded = length - length % LaneBytes;
    crc = Fold(crc, data, folded);
    return UpdatePortable(crc, data + folded, length - folded);
}
#endif  // DUPFINDER_CRC32_FOLDING

}  // namespace

std::uint32_t UpdatePortable(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    for (; length >= SliceBytes; length -= SliceBytes, data += SliceBytes) {
        crc = LookUpWord(LoadLittleEndian(data) ^ crc, 15) ^ LookUpWord(LoadLittleEndian(data + 4), 11) ^
              LookUpWord(LoadLittleEndian(data + 8), 7) ^ LookUpWord(LoadLittleEndian(data + 12), 3);
    }
    if (length >= 8) {
        crc = LookUpWord(LoadLittleEndian(data) ^ crc, 7) ^ LookUpWord(LoadLittleEndian(data + 4), 3);
        length -= 8;
        data += 8;
    }
    if (length >= 4) {
        crc = LookUpWord(LoadLittleEndian(data) ^ crc, 3);
        length -= 4;
        data += 4;
    }
    for (; length > 0; --length, ++data) crc = Tables[0][(crc ^ *data) & 0xFFu] ^ (crc >> 8);
    return crc;
}

#if DUPFINDER_CRC32_FOLDING

bool FoldingAvailable() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("pclmul");
    }();
    return available;
}

bool WideFoldingAvailable() {
    // The processor's AVX2 flag counts only when the system saves the
    // 256-bit registers, which the compiler's check includes.
    static const bool available = [] {
        __builtin_cpu_init();
        return FoldingAvailable() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
    }();
    return available;
}

std::uint32_t UpdateFolding(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    if (length < FoldingMinimumLength) return UpdatePortable(crc, data, length);
    return UpdateAligned<FoldAligned>(crc, data, length, LaneBytes);
}

std::uint32_t UpdateWideFolding(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    if (length < WideFoldingMinimumLength) return UpdateFolding(crc, data, length);
    return UpdateAligned<FoldWideAligned>(crc, data, length, WideBytes);
}

#else

bool FoldingAvailable() { return false; }
bool WideFoldingAvailable() { return false; }

std::uint32_t UpdateFolding(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    return UpdatePortable(crc, data, length);
}

std::uint32_t UpdateWideFolding(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    return UpdatePortable(crc, data, length);
}

#endif  // DUPFINDER_CRC32_FOLDING

}  // namespace crc32

namespace {

using Kernel = std::uint32_t (*)(std::uint32_t crc, const unsigned char* data, std::size_t length);

Kernel FastestKernel() {
    if (crc32::WideFoldingAvailable()) return crc32::UpdateWideFolding;
    if (crc32::FoldingAvailable()) return crc32::UpdateFolding;
    return crc32::UpdatePortable;
}

}  // namespace

std::uint32_t CrcUpdate(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    static const Kernel kernel = FastestKernel();
    return kernel(crc, data, length);
}

}  // namespace dupfinder
