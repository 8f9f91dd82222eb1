// A build without libcrypto (Windows): no SHA-256, which its front end says.
#include "engine/checksums/file_sha256.h"

namespace dupfinder {

FileSha256 Sha256OfFile(platform::EntryIn, const ExpectedFile&, unsigned char*, std::size_t) {
    FileSha256 result;
    result.Problem = "this build has no SHA-256";
    return result;
}

}  // namespace dupfinder
