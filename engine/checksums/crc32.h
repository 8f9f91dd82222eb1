// The CRC-32 (reflected, polynomial 0xEDB88320) over memory, and the
// kernels behind it.
//
// Every kernel continues the register `crc` over `length` bytes and gives the
// same value as the byte-at-a-time update; they differ only in speed.
// CrcUpdate uses the fastest one the machine has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dupfinder {

// Continues a CRC-32 over more bytes. `crc` is the register (start with
// 0xFFFFFFFF, finish by inverting); the same value as the byte update.
std::uint32_t CrcUpdate(std::uint32_t crc, const unsigned char* data, std::size_t length);

}  // namespace dupfinder

namespace dupfinder::crc32 {

// Sixteen table lookups per 16 bytes, on every machine.
std::uint32_t UpdatePortable(std::uint32_t crc, const unsigned char* data, std::size_t length);

// True when this machine can run UpdateFolding: an x86 processor with the
// carry-less multiply instruction. Asked of the processor once.
bool FoldingAvailable();

// Folds 64 bytes a step with carry-less multiplication on 128-bit
// registers; only to be called when FoldingAvailable(). On machines other
// than x86 it is UpdatePortable.
std::uint32_t UpdateFolding(std::uint32_t crc, const unsigned char* data, std::size_t length);

// True when UpdateWideFolding can run: FoldingAvailable(), and the 256-bit
// carry-less multiply (AVX2 and VPCLMULQDQ) with the system's support.
bool WideFoldingAvailable();

// Folds 128 bytes a step on 256-bit registers; only to be called when
// WideFoldingAvailable(). On machines other than x86 it is UpdatePortable.
std::uint32_t UpdateWideFolding(std::uint32_t crc, const unsigned char* data, std::size_t length);

}  // namespace dupfinder::crc32
