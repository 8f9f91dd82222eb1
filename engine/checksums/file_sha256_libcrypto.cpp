// SHA-256 with the system's libcrypto (EVP), over the bytes the platform
// reads of the confirmed file.
#include <openssl/evp.h>

#include "engine/checksums/file_sha256.h"
#include "platform/scoped_owner.h"

namespace dupfinder {

namespace {

// Digests a file in a single pass: the context is started before anything is read, ReadWholeFile
// hands the bytes to the digest as it goes, and the digest is finished only when the read compares
// Equal. The result starts out Unreadable and becomes Read as the last step, so an early return
// never reports success.
struct DigestContextTraits {
    using Value = EVP_MD_CTX*;
    static constexpr Value None = nullptr;
    static bool IsNone(Value value) { return value == nullptr; }
    static bool Close(Value value) {
        EVP_MD_CTX_free(value);
        return true;
    }
};
using DigestContext = ScopedOwner<DigestContextTraits>;

}  // namespace

FileSha256 Sha256OfFile(platform::EntryIn file, const ExpectedFile& expected, unsigned char* scratch,
                        std::size_t length) {
    FileSha256 result;
    try {
        const DigestContext context(EVP_MD_CTX_new());
        if (!context.IsValid() || EVP_DigestInit_ex(context.Get(), EVP_sha256(), nullptr) != 1) {
            result.Problem = "libcrypto could not start a SHA-256 digest";
            return result;
        }
        bool digested = true;
        const platform::Comparison read = platform::ReadWholeFile(
            file, expected.Identity, expected.Size, expected.ModifiedTime, scratch, length,
            [&](const unsigned char* bytes, std::size_t count) {
                // The callback returns nothing, so a failed update is remembered here; later
                // pieces are then skipped, and the check after the read reports it.
                digested = digested && EVP_DigestUpdate(context.Get(), bytes, count) == 1;
            },
            result.Problem);
        switch (read) {
            case platform::Comparison::Equal: break;
            case platform::Comparison::Unreadable: return result;
            default: result.State = Sha256State::Changed; return result;
        }
        unsigned int size = 0;
        // A digest counts only if libcrypto wrote exactly the 32 bytes that Bytes holds.
        if (!digested || EVP_DigestFinal_ex(context.Get(), result.Digest.Bytes.data(), &size) != 1 ||
            size != result.Digest.Bytes.size()) {
            result.Problem = "libcrypto could not digest it";
            return result;
        }
        result.State = Sha256State::Read;
    } catch (...) {
        // Drops whatever was filled in before the exception and puts State back to Unreadable.
        result = FileSha256{};
        result.Problem = "memory ran out";
    }
    return result;
}

}  // namespace dupfinder
