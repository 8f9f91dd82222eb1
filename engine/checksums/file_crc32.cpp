// The CRC-32 of a file's contents.
#include "engine/checksums/file_crc32.h"
#include "engine/progress/read_meter.h"

#include <algorithm>
#include <array>

#include "engine/checksums/crc32.h"
#include "platform/file_system.h"

namespace dupfinder {

namespace {

// Large reads keep the system calls few; the CRC is the same as for any
// other block size.
constexpr std::size_t ReadBlockSize = ChecksumReadBlockSize;

// The register after `count` spaces more: a file that ends early is counted
// as if its missing bytes were spaces: the checksum always covers the length
// taken at opening, whatever the reads deliver.
std::uint32_t UpdateWithSpaces(std::uint32_t crc, std::uint64_t count) {
    static constexpr std::size_t ChunkSize = 4096;
    static const auto spaces = [] {
        std::array<unsigned char, ChunkSize> chunk{};
        chunk.fill(' ');
        return chunk;
    }();
    while (count > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, ChunkSize));
        crc = CrcUpdate(crc, spaces.data(), chunk);
        count -= chunk;
    }
    return crc;
}

}  // namespace

ChecksumResult FileChecksum(const std::string& path, unsigned char* buffer) {
    ChecksumResult result;
    platform::ReadOnlyFile file(path);
    if (!file.IsOpen()) return result;

    const std::uint64_t length = file.Size();
    result.Attributes = file.Attributes();
    std::uint32_t crc = 0xFFFFFFFFu;
    std::uint64_t done = 0;
    while (done < length) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, ReadBlockSize));
        const std::size_t got = file.Read(buffer, wanted);
        crc = CrcUpdate(crc, buffer, got);
        done += got;
        if (got < wanted) break;  // the file ended early, or a read failed
    }
    result.Length = length;
    result.ReadWholeFile = done == length;
    if (done < length) crc = UpdateWithSpaces(crc, length - done);
    result.Checksum = crc ^ 0xFFFFFFFFu;
    return result;
}

ChecksumResult ListedFileChecksum(const ListedFile& listed, unsigned char* buffer) {
    ChecksumResult result;
    platform::ReadOnlyFile file(listed.Directory, listed.Path,
                                listed.WithAttributes ? platform::FileCheck::Status : platform::FileCheck::None);
    if (!file.IsOpen()) return result;
    if (listed.WithAttributes) result.Attributes = file.Attributes();
    // Asking for one byte more than listed tells a file that grew; a short
    // read is the end of a regular file, so a small file takes one read.
    std::uint32_t crc = 0xFFFFFFFFu;
    std::uint64_t done = 0;
    for (;;) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(listed.Size + 1 - done, ReadBlockSize));
        const std::size_t got = file.ReadSome(buffer, wanted);
        const auto listedPart = static_cast<std::size_t>(std::min<std::uint64_t>(got, listed.Size - std::min(done, listed.Size)));
        crc = CrcUpdate(crc, buffer, listedPart);
        if (listed.Meter != nullptr) listed.Meter->AddBytes(listedPart);
        done += got;
        if (got < wanted || done > listed.Size) break;
    }
    result.Length = done;
    result.ReadWholeFile = !file.ReadFailed();
    if (done < listed.Size) crc = UpdateWithSpaces(crc, listed.Size - done);
    result.Checksum = crc ^ 0xFFFFFFFFu;
    return result;
}

FileChecksumFunction FileChecksumInUse = ListedFileChecksum;

}  // namespace dupfinder
