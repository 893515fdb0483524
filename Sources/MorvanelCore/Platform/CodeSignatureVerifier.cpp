/*
 * Decides whether a Mach-O file or a bundle matches its own code signature, answering with nothing
 * on success or a text naming the failure. A bundle is split into its main executable, checked
 * here, and its sealed files, checked by ResourceSeal, which calls back for nested code. Each
 * slice of an executable goes from load commands to signature blobs to code directories; then
 * special slots, page hashes and the CMS signature are checked, and the directories' hashes are
 * appended to the caller's list. One WorkPool is passed through all levels.
 */
#include "MorvanelCore/Platform/CodeSignatureVerifier.h"

#include "MorvanelCore/MachO/LoadCommands.h"
#include "MorvanelCore/MachO/MachOReader.h"
#include "MorvanelCore/Platform/CodeDigest.h"
#include "MorvanelCore/Platform/InfoPlist.h"
#include "MorvanelCore/Platform/ResourceSeal.h"
#include "MorvanelCore/Support/ByteReader.h"
#include "MorvanelCore/Support/FileBytes.h"
#include "MorvanelCore/Support/ParallelFor.h"
#include "MorvanelCore/Support/RegularFile.h"
#include "MorvanelCore/Support/WorkPool.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <fmt/format.h>
#include <future>
#include <map>
#include <memory>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <sys/stat.h>

namespace morvanel {

namespace {

using Failure = std::optional<std::string>;

constexpr uint32_t kLoadCommandCodeSignature = 0x1D;
constexpr uint32_t kLinkeditDataCommandSize = 16;

constexpr uint32_t kEmbeddedSignatureMagic = 0xFADE0CC0;
constexpr uint32_t kCodeDirectoryMagic = 0xFADE0C02;
constexpr uint32_t kRequirementsMagic = 0xFADE0C01;
constexpr uint32_t kEntitlementsMagic = 0xFADE7171;
constexpr uint32_t kDEREntitlementsMagic = 0xFADE7172;
constexpr uint32_t kBlobWrapperMagic = 0xFADE0B01;

constexpr uint32_t kSlotCodeDirectory = 0;
// A slot number from 1 up serves twice: as the key of a blob in the signature and, negated, as the
// index of its hash in a code directory. The blob of slot 2 is compared with hashAt(-2).
constexpr uint32_t kSlotInfoPlist = 1;
constexpr uint32_t kSlotRequirements = 2;
constexpr uint32_t kSlotResources = 3;
constexpr uint32_t kSlotEntitlements = 5;
constexpr uint32_t kSlotDEREntitlements = 7;
constexpr uint32_t kSlotLastLaunchConstraint = 11;
// Five alternate slots and slot 0 allow at most six code directories in one signature.
constexpr uint32_t kSlotAlternateFirst = 0x1000;
constexpr uint32_t kSlotAlternateLast = 0x1004;
constexpr uint32_t kSlotSignature = 0x10000;

// The header is three 32-bit words: magic, length and count. An index entry is a slot and an
// offset, and a blob begins with its magic and length. A blob's length counts its own header, so 8
// is the smallest accepted.
constexpr size_t kSuperBlobHeaderSize = 12;
constexpr size_t kBlobIndexSize = 8;
constexpr size_t kBlobHeaderSize = 8;

// verifySlice requires this flag exactly when there is no CMS signature.
constexpr uint32_t kFlagAdHoc = 0x2;

// CodeDirectory versions and the size of the fixed part each one has.
constexpr uint32_t kVersionEarliest = 0x20001;
constexpr uint32_t kVersionScatter = 0x20100;
constexpr uint32_t kVersionTeam = 0x20200;
constexpr uint32_t kVersionCodeLimit64 = 0x20300;
constexpr uint32_t kVersionExecSegment = 0x20400;
constexpr uint32_t kVersionRuntime = 0x20500;
constexpr uint32_t kVersionLinkage = 0x20600;

// The sizes grow with the version, so the tests run from the newest down: 0x20400 gives 88 and
// 0x20100 gives 48. parseDirectory passes 0 to get the smallest size, 44.
size_t fixedSize(uint32_t version) {
    if (version >= kVersionLinkage) return 108;
    if (version >= kVersionRuntime) return 96;
    if (version >= kVersionExecSegment) return 88;
    if (version >= kVersionCodeLimit64) return 64;
    if (version >= kVersionTeam) return 52;
    if (version >= kVersionScatter) return 48;
    return 44;
}

// Shifts of 9 to 24 mean pages of 512 bytes to 16 MiB. A shift of 0 is let through separately and
// makes all the code one page.
constexpr int kMinPageShift = 9;
constexpr int kMaxPageShift = 24;
/// Pages hashed per task when a slice is hashed in parallel.
constexpr uint64_t kPagesPerTask = 512;
/// The most bytes of code read at once for hashing, unless one page is larger.
constexpr uint64_t kReadBytes = 256u << 10;

/// The OID of the signed attribute that lists the hashes of every CodeDirectory (a property list).
constexpr const char* kCDHashesAttribute = "1.2.840.113635.100.9.1";

// Hashes are taken over view(), magic and length included, and a code directory's offsets count
// from the blob's first byte, so the header must stay in. checkCMS skips it to reach the payload.
struct Blob {
    uint32_t slot = 0;
    uint32_t magic = 0;
    ByteReader bytes; // the whole blob, its header included
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

// The fields of a code directory that the later checks need. hashAt tests no range itself: it
// relies on parseDirectory having accepted the directory, and on an index from -specialSlots to
// codeSlots - 1.
struct Directory {
    Blob blob;
    uint32_t version = 0;
    uint32_t flags = 0;
    uint32_t hashOffset = 0;
    uint32_t specialSlots = 0;
    uint32_t codeSlots = 0;
    uint64_t codeLimit = 0;
    int pageShift = 0;
    // CodeDigest has no default constructor, so a value is needed here; parseDirectory replaces
    // it.
    CodeDigest digest = CodeDigest::of(CodeDigest::sha256);
    std::string identifier;

    std::string_view hashAt(int64_t index) const { // negative: special slots
        // Special hashes lie backwards from hashOffset, hence the signed arithmetic. With
        // hashOffset 248 and 32-byte hashes, index -5 is at byte 88, index 0 at 248 and index 2 at
        // 312.
        const int64_t at = int64_t(hashOffset) + index * int64_t(digest.size());
        return {reinterpret_cast<const char*>(blob.bytes.data()) + at, digest.size()};
    }
    // Cut to 20 bytes whatever the hash type, so a SHA-384 directory gives 20 bytes too. A failed
    // hash stays empty and equals no 20-byte value.
    std::string cdhash() const { return digest.hash(blob.view()).substr(0, 20); }
};

bool isZero(std::string_view hash) {
    return std::all_of(hash.begin(), hash.end(), [](char c) { return c == 0; });
}

Failure parseDirectory(const Blob& blob, Directory& out) {
    const ByteReader& cd = blob.bytes;
    if (blob.magic != kCodeDirectoryMagic)
        return fmt::format("the code directory of slot {:#x} has magic {:#010x}", blob.slot, blob.magic);
    // 44 bytes cover the fields up to offset 39, so those can be dereferenced whatever the version
    // turns out to be.
    if (cd.size() < fixedSize(0)) return "a code directory is cut short";
    out.blob = blob;
    out.version = *cd.u32be(8);
    if (out.version < kVersionEarliest || out.version > kVersionLinkage)
        return fmt::format("code directory version {:#x} is not supported", out.version);
    const size_t header = fixedSize(out.version);
    // Each field that depends on the version ends within this size: the word at 44 ends at 48 for
    // kVersionScatter, and the limit at 56 ends at 64 for kVersionCodeLimit64. The dereferences
    // below need this check.
    if (cd.size() < header) return "a code directory is shorter than its version's fields";
    out.flags = *cd.u32be(12);
    out.hashOffset = *cd.u32be(16);
    const uint32_t identOffset = *cd.u32be(20);
    out.specialSlots = *cd.u32be(24);
    out.codeSlots = *cd.u32be(28);
    out.codeLimit = *cd.u32be(32);
    const uint8_t hashSize = *cd.u8(36);
    const auto digest = CodeDigest::ofType(*cd.u8(37));
    if (!digest) return fmt::format("hash type {} is not supported", *cd.u8(37));
    // The bounds below are computed with hashSize while hashAt steps by digest.size(), so the two
    // must be equal.
    if (digest->size() != hashSize) return fmt::format("hash size {} does not fit hash type {}", hashSize, *cd.u8(37));
    out.digest = *digest;
    out.pageShift = *cd.u8(39);
    if (out.pageShift != 0 && (out.pageShift < kMinPageShift || out.pageShift > kMaxPageShift))
        return fmt::format("page size 2^{} is not supported", out.pageShift);
    if (out.version >= kVersionScatter && *cd.u32be(44) != 0) return "scattered code is not supported";
    if (out.version >= kVersionCodeLimit64) {
        const uint64_t limit64 = *cd.u64be(56);
        // Zero leaves the 32-bit limit in force. Two non-zero limits are refused, since it would
        // be unclear where the code ends.
        if (limit64 != 0) {
            if (out.codeLimit != 0) return "the code directory has two code limits";
            out.codeLimit = limit64;
        }
    }
    if (out.version >= kVersionRuntime && *cd.u32be(92) != 0) return "encrypted code is not supported";
    if (out.specialSlots > CodeSignatureVerifier::kMaxSpecialSlots)
        return fmt::format("{} special slots exceed the limit", out.specialSlots);
    // The special hashes must fit between the fixed fields and hashOffset. Version 0x20400 with 5
    // slots of 32 bytes needs a hashOffset of at least 88 + 160 = 248. The product is made in 64
    // bits so that it cannot wrap.
    const uint64_t specialBytes = uint64_t(out.specialSlots) * hashSize;
    if (out.hashOffset < header + specialBytes) return "the special slots overlap the code directory's fields";
    if (uint64_t(out.hashOffset) + uint64_t(out.codeSlots) * hashSize > cd.size())
        return "the code slots extend past the code directory";
    if (identOffset < header) return "the identifier lies inside the code directory's fields";
    auto identifier = cd.cString(identOffset, cd.size());
    if (!identifier || identifier->empty()) return "the identifier lies outside the code directory";
    out.identifier = *identifier;
    if (out.version >= kVersionTeam) {
        // Zero means that there is no team identifier. Otherwise its place is checked, but the
        // text is not kept.
        const uint32_t teamOffset = *cd.u32be(48);
        if (teamOffset != 0 && (teamOffset < header || !cd.cString(teamOffset, cd.size())))
            return "the team identifier lies outside the code directory";
    }
    return std::nullopt;
}

/// The blobs of one signature, each slot once.
Failure readSuperBlob(const ByteReader& signature, std::map<uint32_t, Blob>& blobs) {
    // The signature may be shorter than 12 bytes, so the three values are tested together before
    // any is dereferenced.
    const auto magic = signature.u32be(0);
    const auto length = signature.u32be(4);
    const auto count = signature.u32be(8);
    if (!magic || !length || !count) return "the signature is shorter than its header";
    if (*magic != kEmbeddedSignatureMagic) return fmt::format("the signature has magic {:#010x}", *magic);
    if (*length < kSuperBlobHeaderSize || *length > signature.size()) return "the signature's length exceeds its space";
    if (*count > CodeSignatureVerifier::kMaxBlobs) return fmt::format("{} blobs exceed the limit", *count);
    // From here on, bounds are measured against the stated length and not the space reserved, so a
    // blob reaching into bytes behind that length is refused.
    const ByteReader superBlob = *signature.sub(0, *length);
    // The count has been capped before it enters this sum. Three blobs give 12 + 3 * 8 = 36, and
    // no blob may start before byte 36.
    const size_t indexEnd = kSuperBlobHeaderSize + size_t(*count) * kBlobIndexSize;
    if (!superBlob.has(0, indexEnd)) return "the blob index extends past the signature";
    for (uint32_t i = 0; i < *count; ++i) {
        const size_t at = kSuperBlobHeaderSize + size_t(i) * kBlobIndexSize;
        const uint32_t slot = *superBlob.u32be(at);
        const uint32_t offset = *superBlob.u32be(at + 4);
        // Offsets count from the start of the super blob. Either value may be missing here; the
        // check below refuses that before they are used.
        const auto blobMagic = superBlob.u32be(offset);
        const auto blobLength = superBlob.u32be(size_t(offset) + 4);
        if (offset < indexEnd || !blobMagic || !blobLength || *blobLength < kBlobHeaderSize ||
            !superBlob.has(offset, *blobLength))
            return fmt::format("the blob of slot {:#x} lies outside the signature", slot);
        // emplace does not replace an existing entry but reports it. With two blobs for one slot
        // it would be unclear which of them the slot's hash is for.
        if (!blobs.emplace(slot, Blob{slot, *blobMagic, *superBlob.sub(offset, *blobLength)}).second)
            return fmt::format("slot {:#x} appears twice", slot);
    }
    return std::nullopt;
}

/// Checks the kinds of blob a signature may hold: anything this side cannot check is refused.
Failure checkBlobKinds(const std::map<uint32_t, Blob>& blobs) {
    // Slots 1 and 3 have no case, as their hashes belong to the files named in Bound, so a blob
    // there is refused. Slots 8 to 11 pass without a test of their magic, but checkSpecialSlots
    // still compares their bytes with a hash.
    for (const auto& [slot, blob] : blobs) {
        std::optional<uint32_t> expected;
        if (slot == kSlotCodeDirectory || (slot >= kSlotAlternateFirst && slot <= kSlotAlternateLast))
            expected = kCodeDirectoryMagic;
        else if (slot == kSlotRequirements)
            expected = kRequirementsMagic;
        else if (slot == kSlotEntitlements)
            expected = kEntitlementsMagic;
        else if (slot == kSlotDEREntitlements)
            expected = kDEREntitlementsMagic;
        else if (slot == kSlotSignature)
            expected = kBlobWrapperMagic;
        else if (slot > kSlotDEREntitlements && slot <= kSlotLastLaunchConstraint)
            continue; // launch constraints
        else
            return fmt::format("the signature holds a blob of slot {:#x}, which cannot be checked", slot);
        if (blob.magic != *expected) return fmt::format("the blob of slot {:#x} has magic {:#010x}", slot, blob.magic);
    }
    return std::nullopt;
}

/// The special slots of one CodeDirectory: each bound item must match its hash, every other slot must be empty.
Failure checkSpecialSlots(const Directory& cd, const std::map<uint32_t, Blob>& blobs,
                          const CodeSignatureVerifier::Bound& bound, std::map<std::string, std::string>& fileCache) {
    auto fileHash = [&](const std::string& path) -> std::optional<std::string> {
        // The type is part of the key because each digest gives different bytes for the same file:
        // "2:" and "3:" before one path are separate entries of 32 and 20 bytes. A failed read is
        // not stored.
        const std::string key = std::to_string(int(cd.digest.type())) + ":" + path;
        if (auto found = fileCache.find(key); found != fileCache.end()) return found->second;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        auto hash = cd.digest.hashFile(path);
        if (hash) fileCache[key] = *hash;
        return hash;
    };
    // Runs to slot 11 even when the directory declares fewer, or a blob beyond its slots would go
    // unnoticed. With 5 special slots and a blob in slot 7, k reaches 7, finds no stored hash and
    // the check fails.
    const uint32_t last = std::max<uint32_t>(cd.specialSlots, kSlotLastLaunchConstraint);
    for (uint32_t k = 1; k <= last; ++k) {
        const bool present = k <= cd.specialSlots;
        const std::string_view stored = present ? cd.hashAt(-int64_t(k)) : std::string_view();
        // A slot that is not declared and one filled with zero bytes both count as empty, so a
        // directory may declare slots it does not use.
        const bool empty = !present || isZero(stored);
        std::optional<std::string> expected; // the hash the slot must hold; nullopt: the slot must be empty
        if (k == kSlotInfoPlist || k == kSlotResources) {
            const auto& path = k == kSlotInfoPlist ? bound.infoPlist : bound.resourceSeal;
            // Without a bound file the expectation stays unset, and a non-zero hash in the slot is
            // then refused below, as there is nothing to compare it with.
            if (path) {
                expected = fileHash(*path);
                if (!expected)
                    return fmt::format("the {} can't be read", k == kSlotInfoPlist ? "Info.plist" : "resource seal");
            }
        } else if (const auto blob = blobs.find(k); blob != blobs.end()) {
            // If hashing fails, this is an empty string: set, yet equal to no stored hash, so the
            // slot is refused instead of being taken for one that may be empty.
            expected = cd.digest.hash(blob->second.view());
        }
        if (!expected) {
            if (!empty) return fmt::format("special slot {} holds a hash for nothing that can be checked", k);
            continue;
        }
        if (empty) return fmt::format("special slot {} does not bind what it must", k);
        if (stored != *expected) return fmt::format("special slot {} does not match its hash", k);
    }
    return std::nullopt;
}

/// What hashing the code pages of one CodeDirectory found; written by the pool's jobs, read once their batch is done.
struct PageCheck {
    // UINT64_MAX means that no bad page was found; being larger than any page index, it gives way
    // to the first one. The jobs of one directory share this object, hence the atomics.
    std::atomic<uint64_t> firstBad{UINT64_MAX};
    std::atomic<bool> unreadable{false};

    Failure result() const {
        // Tested first, because the page that could not be read may come before the bad one.
        if (unreadable) return "the code can't be read";
        if (firstBad != UINT64_MAX) return fmt::format("page {} does not match its hash", firstBad.load());
        return std::nullopt;
    }
};

/// Queues the hashing of the code pages [0, codeLimit) of one slice against one CodeDirectory, a run of pages per
/// job; what they find is in `check` once `batch` is done. A failure found without hashing is returned at once.
Failure queuePages(const RegularFile& file, uint64_t base, const Directory& cd, WorkPool::Batch& batch,
                   PageCheck& check) {
    // With shift 0 the whole code is one page. The minimum of 1 keeps the divisions below valid
    // when the code limit is 0.
    const uint64_t page = cd.pageShift == 0 ? std::max<uint64_t>(cd.codeLimit, 1) : (uint64_t(1) << cd.pageShift);
    // Rounds up: 10000 bytes in pages of 4096 need 3 slots. verifySlice has already matched
    // codeLimit to a 32-bit offset, so the sum cannot overflow. The count must be exact, or some
    // code would have no hash or some hash no code.
    const uint64_t expectedSlots = cd.codeLimit == 0 ? 0 : (cd.codeLimit + page - 1) / page;
    if (cd.codeSlots != expectedSlots)
        return fmt::format("{} code slots for {} bytes of code", cd.codeSlots, cd.codeLimit);
    // Keeps a job near 2 MiB whatever the page size: 512 pages of 4 KiB or 128 of 16 KiB, and a
    // single page when pages are larger than that.
    const uint64_t pagesPerTask = std::max<uint64_t>(1, (kPagesPerTask << 12) / page);
    // Each job reads its pages a few at a time into a buffer of its thread that stays in the processor's cache
    // between the read and the hash; a page larger than that buffer is read whole.
    const uint64_t pagesPerRead = std::max<uint64_t>(1, kReadBytes / page);
    for (uint64_t first = 0; first < expectedSlots; first += pagesPerTask) {
        const uint64_t end = std::min<uint64_t>(expectedSlots, first + pagesPerTask);
        // The bytes this job will hash; the last job stops at the code limit and not at a page
        // boundary.
        const uint64_t cost = std::min<uint64_t>(cd.codeLimit, end * page) - first * page;
        // The job holds references to the file, the directory and the check, so the caller must
        // keep all three in place until the batch is done. The numbers are copied.
        batch.add(cost, [&file, &cd, &check, base, page, first, end, pagesPerRead] {
            thread_local const std::unique_ptr<uint8_t[]> scratch =
                std::make_unique_for_overwrite<uint8_t[]>(kReadBytes);
            std::unique_ptr<uint8_t[]> large;
            uint8_t* buffer = scratch.get();
            // Above 256 KiB pagesPerRead is 1, so the larger buffer holds exactly one page at a
            // time. It belongs to the job and is freed when the job returns.
            if (page > kReadBytes) buffer = (large = std::make_unique_for_overwrite<uint8_t[]>(size_t(page))).get();
            for (uint64_t i = first; i < end; i += pagesPerRead) {
                // A failure before these pages is the one reported.
                if (check.unreadable || check.firstBad < i) return;
                const uint64_t last = std::min(end, i + pagesPerRead);
                const uint64_t from = i * page;
                // Clipped to the code limit, because the signature's own bytes follow directly and
                // belong to no page.
                const uint64_t to = std::min<uint64_t>(cd.codeLimit, last * page);
                const auto got = file.read(base + from, std::span<uint8_t>(buffer, size_t(to - from)));
                // A short read counts as a failure: the buffer is reused without being cleared, so
                // its tail would hold other bytes than the file's.
                if (!got || *got != to - from) {
                    check.unreadable = true;
                    return;
                }
                const std::string_view data(reinterpret_cast<const char*>(buffer), size_t(to - from));
                for (uint64_t k = i; k < last; ++k) {
                    // The last page is hashed at its real length, without padding: for 10000 bytes
                    // in pages of 4096, page 2 starts at 8192 and has 1808 bytes.
                    const uint64_t at = (k - i) * page;
                    if (cd.digest.hash(data.substr(size_t(at), size_t(std::min<uint64_t>(page, data.size() - at)))) !=
                        cd.hashAt(int64_t(k))) {
                        uint64_t seen = check.firstBad.load();
                        // Lowers firstBad to k unless a smaller page is already there; a failed
                        // exchange reloads seen. If k is 12 and another job stores 7 first, seen
                        // becomes 7 and the loop ends with 7 kept.
                        while (k < seen && !check.firstBad.compare_exchange_weak(seen, k)) {
                        }
                        // The remaining pages of this job have higher numbers and could not lower
                        // firstBad.
                        return;
                    }
                }
            }
        });
    }
    return std::nullopt;
}

// This deleter and the two after it let unique_ptr release the OpenSSL objects on each early
// return.
struct CmsFree {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct ObjectFree {
    void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
};

/// The hashes that the signer's `cdhashes` attribute lists, or nullopt without the attribute; `failure` is set
/// when the attribute is there but cannot be read.
std::optional<std::vector<std::string>> listedCDHashes(CMS_ContentInfo* cms, std::string& failure) {
    // The signer list, the signer, the attribute and its string all belong to cms and are not
    // freed here; the oid is. checkCMS calls this after CMS_verify has succeeded, so the
    // attributes read are ones the signature covers.
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1) {
        failure = "the CMS signature does not have exactly one signer";
        return std::nullopt;
    }
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
    std::unique_ptr<ASN1_OBJECT, ObjectFree> oid(OBJ_txt2obj(kCDHashesAttribute, 1));
    const int index = oid ? CMS_signed_get_attr_by_OBJ(signer, oid.get(), -1) : -1;
    // An unset result with an empty failure tells checkCMS that the attribute is absent, which it
    // accepts when there is a single code directory.
    if (index < 0) return std::nullopt;
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, index);
    // Gives null when the value has another ASN.1 type, which is what makes the cast valid.
    auto* octets =
        static_cast<ASN1_OCTET_STRING*>(X509_ATTRIBUTE_get0_data(attribute, 0, V_ASN1_OCTET_STRING, nullptr));
    if (!octets) {
        failure = "the code directory hashes attribute can't be read";
        return std::nullopt;
    }
    const auto plist = InfoPlist::parse(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(octets)),
                                                         size_t(ASN1_STRING_length(octets))));
    const PlistValue* list = plist ? plist->value("cdhashes") : nullptr;
    if (!list || list->type != PlistValue::Type::array) {
        failure = "the code directory hashes attribute is not a list";
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const PlistValue& item : list->array) {
        if (item.type != PlistValue::Type::data) {
            failure = "the code directory hashes attribute holds something other than hashes";
            return std::nullopt;
        }
        // The list's order is kept, because checkCMS compares by position.
        out.push_back(item.string);
    }
    return out;
}

/// The CMS signature over the primary CodeDirectory, with no trust evaluation of its certificates.
Failure checkCMS(const Blob& wrapper, const std::vector<Directory>& directories) {
    // Cannot wrap below zero, since readSuperBlob refuses a blob shorter than its header.
    const size_t length = wrapper.bytes.size() - kBlobHeaderSize;
    if (length > CodeSignatureVerifier::kMaxCMSBytes) return "the CMS signature exceeds the limit";
    // Decoding advances this pointer, so it is a local copy.
    const unsigned char* der = wrapper.bytes.data() + kBlobHeaderSize;
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_ContentInfo(nullptr, &der, long(length)));
    if (!cms) return "the CMS signature can't be decoded";
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return "the CMS blob is not signed data";
    // A detached signature has no content inside, so what gets verified is the code directory
    // handed in below and not bytes the signature brought along.
    if (CMS_is_detached(cms.get()) != 1) return "the CMS signature carries content of its own";
    const std::string_view primary = directories.front().blob.view();
    // The memory BIO reads the directory's bytes in place, so they must outlive it.
    std::unique_ptr<BIO, BioFree> content(BIO_new_mem_buf(primary.data(), int(primary.size())));
    if (!content) return "the CMS signature can't be checked";
    // CMS_BINARY keeps the directory from being converted as text, which would change its hash.
    // The other flag leaves the signer's certificate unverified: success shows that its key signed
    // these bytes, not whose key it is.
    if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
        return "the CMS signature does not match the code directory";
    std::string failure;
    const auto listed = listedCDHashes(cms.get(), failure);
    if (!failure.empty()) return failure;
    if (!listed) {
        // Without the list nothing in the signature binds a second code directory.
        if (directories.size() > 1) return "the CMS signature does not list the alternate code directories";
        return std::nullopt;
    }
    // Number and order must both match. With two directories, the first listed hash belongs to
    // slot 0 and the second to the alternate.
    if (listed->size() != directories.size()) return "the CMS signature lists another number of code directories";
    for (size_t i = 0; i < directories.size(); ++i)
        if ((*listed)[i] != directories[i].cdhash())
            return fmt::format("code directory {} does not match the hash the CMS signature lists", i);
    return std::nullopt;
}

// A file that is not universal is one range from 0 to its full size without a cpuType, which skips
// the processor comparison.
struct SliceRange {
    uint64_t offset = 0;
    uint64_t size = 0;
    std::optional<uint32_t> cpuType; // the table's claim, for a slice of a universal file
};

// Checks the structure first, then the hashes, then the CMS signature. The slice's hashes are
// appended after all of that has passed, but those of earlier slices stay in the list when a later
// one fails, so a caller may rely on it only after success.
Failure verifySlice(const RegularFile& file, const SliceRange& slice, const CodeSignatureVerifier::Bound& bound,
                    std::map<std::string, std::string>& fileCache, std::vector<std::string>& cdhashes, WorkPool& pool) {
    std::string failure;
    const auto read = [&](uint64_t offset, size_t count) { return file.read(offset, count); };
    const auto commands = LoadCommands::read(read, slice.offset, slice.size, failure);
    if (!commands) return failure;
    if (slice.cpuType) {
        // The processor type is the four bytes after the Mach-O magic, in the byte order found by
        // LoadCommands.
        const auto head = file.read(slice.offset + 4, 4);
        if (!head || head->size() != 4) return "the Mach-O header can't be read";
        if (ByteReader(*head).u32(0, commands->bigEndian) != *slice.cpuType)
            return "the slice's processor is not the one its table names";
    }
    std::optional<std::pair<uint32_t, uint32_t>> range;
    // Returning false ends the walk with the reason in failure. A second signature command is
    // refused because it would leave open which signature counts.
    const bool walked = commands->walk(
        [&](uint32_t index, uint32_t command, const ByteReader& bytes) {
            if (command != kLoadCommandCodeSignature) return true;
            if (range) {
                failure = fmt::format("load command {} is a second code signature", index);
                return false;
            }
            if (bytes.size() != kLinkeditDataCommandSize) {
                failure = fmt::format("code signature command {} has the wrong size", index);
                return false;
            }
            // The size test above guarantees 16 bytes, so the offset at 8 and the size at 12 are
            // both there.
            range = std::make_pair(*bytes.u32(8, commands->bigEndian), *bytes.u32(12, commands->bigEndian));
            return true;
        },
        failure);
    if (!walked) return failure;
    if (!range) return "the code is not signed";
    const auto [dataOffset, dataSize] = *range;
    if (dataSize == 0 || dataSize > CodeSignatureVerifier::kMaxSignatureBytes)
        return "the signature's size is not allowed";
    // Nothing may follow the signature: bytes after it would be covered by no hash.
    if (uint64_t(dataOffset) + dataSize != slice.size) return "the signature does not end the image";
    const auto signatureBytes = file.read(slice.offset + dataOffset, dataSize);
    if (!signatureBytes || signatureBytes->size() != dataSize) return "the signature can't be read";

    std::map<uint32_t, Blob> blobs;
    const ByteReader signature(*signatureBytes);
    if (auto f = readSuperBlob(signature, blobs)) return f;
    if (auto f = checkBlobKinds(blobs)) return f;
    if (!blobs.contains(kSlotCodeDirectory)) return "the signature has no code directory";

    std::vector<Directory> directories;
    // The map runs in slot order and slot 0 is known to exist, so directories.front() is the
    // primary directory, the one whose bytes checkCMS verifies. The alternates follow by slot.
    for (const auto& [slot, blob] : blobs) {
        if (blob.magic != kCodeDirectoryMagic) continue;
        Directory cd;
        if (auto f = parseDirectory(blob, cd)) return f;
        // Pages are hashed up to the code limit, so a limit short of the signature would leave
        // bytes in between that no page hash covers.
        if (cd.codeLimit != dataOffset)
            return fmt::format("the code limit of slot {:#x} is not where the signature begins", slot);
        // Equal flags also let the ad hoc test below look at the first directory and hold for the
        // others.
        if (!directories.empty() &&
            (cd.identifier != directories.front().identifier || cd.flags != directories.front().flags))
            return "the code directories disagree";
        directories.push_back(std::move(cd));
    }
    const auto wrapper = blobs.find(kSlotSignature);
    // A wrapper blob of just its 8-byte header carries no CMS data and counts the same as no
    // wrapper.
    const bool adHoc = wrapper == blobs.end() || wrapper->second.bytes.size() == kBlobHeaderSize;
    const bool adHocFlag = (directories.front().flags & kFlagAdHoc) != 0;
    if (adHoc != adHocFlag)
        return adHoc ? "the signature has no CMS signature but is not ad hoc"
                     : "an ad hoc signature carries a CMS signature";
    // Every code directory's pages are hashed together on the pool; failures are then told in the order the
    // checks come in: a directory's special slots, then its pages.
    std::vector<Failure> special(directories.size());
    std::vector<Failure> pagesQueued(directories.size());
    // The jobs keep references to these elements and to the directories, so neither container may
    // be resized while the batch is open.
    std::deque<PageCheck> pages(directories.size());
    {
        WorkPool::Batch batch(pool);
        for (size_t i = 0; i < directories.size(); ++i) {
            // Runs on this thread while the pool may already be hashing pages. The jobs do not
            // touch fileCache, so it needs no lock.
            special[i] = checkSpecialSlots(directories[i], blobs, bound, fileCache);
            pagesQueued[i] = queuePages(file, slice.offset, directories[i], batch, pages[i]);
        }
    }
    for (size_t i = 0; i < directories.size(); ++i) {
        if (special[i]) return fmt::format("code directory {}: {}", i, *special[i]);
        // A failure found while queuing goes first, since in that case no page of the directory
        // was hashed.
        if (auto f = pagesQueued[i] ? pagesQueued[i] : pages[i].result())
            return fmt::format("code directory {}: {}", i, *f);
    }
    if (!adHoc)
        if (auto f = checkCMS(wrapper->second, directories)) return f;
    for (const Directory& cd : directories) cdhashes.push_back(cd.cdhash());
    return std::nullopt;
}

// lstat does not follow links, so a link to a folder is not taken for one; isRegular treats links
// to files the same way.
bool isRealDirectory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegular(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/// Where the parts of a bundle lie.
struct BundleLayout {
    std::string root;       ///< the folder the resource seal's paths are relative to
    std::string infoPlist;  ///< where Info.plist lies
    std::string executable; ///< the main executable's folder, relative to `root` ("" or "MacOS/")
};

// Tries a Contents folder first, then a Versions folder, and otherwise takes the bundle's own
// folder as the root. The first two also refuse stray entries that would lie outside the root,
// where the resource seal does not reach.
Failure layoutOf(const std::string& bundle, BundleLayout& out) {
    const std::string contents = bundle + "/Contents";
    if (isRealDirectory(contents)) {
        // Nothing may lie beside Contents: it would be sealed by nothing.
        for (const auto& name : ResourceSeal::entries(bundle))
            if (name != "Contents") return fmt::format("“{}” lies outside Contents", name);
        out = {contents, contents + "/Info.plist", "MacOS/"};
        return std::nullopt;
    }
    const std::string versions = bundle + "/Versions";
    if (isRealDirectory(versions)) {
        // A versioned framework: the current version is the bundle; the links beside it must lead into it.
        char target[256] = {};
        // readlink writes no terminating zero and gives -1 for something that is not a link. The
        // string is therefore built from the returned length, and a failure becomes an empty name,
        // which is refused below.
        const ssize_t n = ::readlink((versions + "/Current").c_str(), target, sizeof target - 1);
        const std::string current(target, n > 0 ? size_t(n) : 0);
        if (current.empty() || current.find('/') != std::string::npos || current == "." || current == ".." ||
            !isRealDirectory(versions + "/" + current))
            return "the framework's current version is not a folder beside it";
        for (const auto& name : ResourceSeal::entries(versions))
            if (name != "Current" && name != current)
                return fmt::format("the framework holds another version “{}”", name);
        for (const auto& name : ResourceSeal::entries(bundle)) {
            if (name == "Versions") continue;
            const ssize_t m = ::readlink((bundle + "/" + name).c_str(), target, sizeof target - 1);
            const std::string link(target, m > 0 ? size_t(m) : 0);
            // "Versions/Current/Headers" passes and "Versions/A/Headers" does not. A plain file or
            // folder has no link text, so it is refused as well.
            if (link.rfind("Versions/Current/", 0) != 0 || link.find("..") != std::string::npos)
                return fmt::format("“{}” beside the framework's versions is not a link into the current one", name);
        }
        // Names the version's real folder, so that later paths do not go through the Current link.
        const std::string root = versions + "/" + current;
        out = {root, root + "/Resources/Info.plist", ""};
        return std::nullopt;
    }
    out = {bundle, bundle + "/Info.plist", ""};
    return std::nullopt;
}

} // namespace

std::optional<std::string> CodeSignatureVerifier::verifyExecutable(const std::string& path, const Bound& bound,
                                                                   std::vector<std::string>& cdhashes, WorkPool& pool) {
    if (!isRegular(path)) return "not a regular file";
    auto file = RegularFile::open(path);
    if (!file) return "can't be opened";
    const auto size = file->size();
    const auto head = file->read(0, MachOReader::kHeaderReadLimit);
    if (!size || !head) return "can't be read";
    std::vector<SliceRange> slices;
    const ByteReader headBytes(*head);
    const auto magic = headBytes.u32be(0);
    // A file shorter than four bytes has no magic and equals neither value, so it is left to
    // LoadCommands::read as a single slice.
    if (magic == MachOReader::kFatMagic || magic == MachOReader::kFatMagic64) {
        const auto table = MachOReader::fatSlices(std::span<const uint8_t>(*head), *size);
        if (!table) return "the universal table can't be read";
        const size_t stride =
            magic == MachOReader::kFatMagic64 ? MachOReader::kFatEntrySize64 : MachOReader::kFatEntrySize;
        // Starts behind the table, so a slice reaching into the table fails like one reaching into
        // another slice. A slice at 0x4000 of size 0x1000 moves the end to 0x5000, and a next one
        // at 0x4800 is refused.
        uint64_t end = MachOReader::kFatHeaderSize + table->size() * stride;
        std::vector<FatSlice> ordered = *table;
        std::sort(ordered.begin(), ordered.end(),
                  [](const FatSlice& a, const FatSlice& b) { return a.offset < b.offset; });
        for (const FatSlice& slice : ordered) {
            if (slice.offset < end) return "slices of the universal file overlap";
            end = slice.offset + slice.size;
        }
        // Bytes after the last slice would be covered by no signature.
        if (end != *size) return "bytes follow the last slice";
        // Uses the table's own order and not the sorted copy, so the slice numbers in failures
        // match the table.
        for (const FatSlice& slice : *table) slices.push_back({slice.offset, slice.size, slice.cpuType});
    } else {
        slices.push_back({0, *size, std::nullopt});
    }
    // Shared by the slices of this file, so for each digest type the Info.plist and the resource
    // seal are hashed once and not again for every slice.
    std::map<std::string, std::string> fileCache;
    for (size_t i = 0; i < slices.size(); ++i)
        if (auto f = verifySlice(*file, slices[i], bound, fileCache, cdhashes, pool))
            return slices.size() > 1 ? fmt::format("slice {}: {}", i, *f) : *f;
    return std::nullopt;
}

std::optional<std::string> CodeSignatureVerifier::verifyBundle(const std::string& path, int depth,
                                                               std::vector<std::string>& cdhashes, WorkPool& pool) {
    // The outermost bundle has depth 0 and each nested one adds 1 through the callback below, so
    // this ends the recursion.
    if (depth > kMaxNesting) return "bundles are nested too deeply";
    BundleLayout layout;
    if (auto f = layoutOf(path, layout)) return f;
    if (!isRegular(layout.infoPlist)) return "the bundle has no Info.plist";
    const auto info = InfoPlist::readDictionary(layout.infoPlist);
    if (!info) return "the Info.plist can't be read";
    const auto name = info->stringValue("CFBundleExecutable");
    // The name is joined to a folder's path, so it must be a single component: "Tool" passes,
    // "../Tool" does not.
    if (!name || name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..")
        return "the Info.plist names no main executable";
    const std::string executable = layout.executable + *name;
    const std::string seal = layout.root + "/_CodeSignature/CodeResources";
    if (!isRegular(seal)) return "the bundle has no resource seal";
    // Makes the main executable's special slots 1 and 3 bind these two files, which ties the list
    // of sealed files to the signed code directory.
    Bound bound{layout.infoPlist, seal};
    // The seal's files are hashed while the main executable's pages are.
    auto sealed = std::async(std::launch::async, [&] {
        return ResourceSeal::verify(
            layout.root, seal, executable, pool,
            [depth, &pool](const std::string& nested, bool isBundle, std::vector<std::string>& hashes) {
                // Nested hashes go into the list ResourceSeal passes in, not into cdhashes, which
                // the other check may be filling at the same time. A nested executable gets an
                // empty Bound, so its slots 1 and 3 must be empty.
                return isBundle ? verifyBundle(nested, depth + 1, hashes, pool)
                                : verifyExecutable(nested, Bound{}, hashes, pool);
            });
    });
    auto code = verifyExecutable(layout.root + "/" + executable, bound, cdhashes, pool);
    auto resources = sealed.get();
    // Both checks have ended by now. The executable's failure is told first, so the answer does
    // not depend on which finished sooner.
    if (code) return fmt::format("{}: {}", executable, *code);
    return resources;
}

std::optional<std::string> CodeSignatureVerifier::failure(const std::string& path) {
    std::vector<std::string> cdhashes;
    struct stat st {};
    // lstat looks at the path itself: a link is not a folder, so it goes on to verifyExecutable,
    // which refuses it as not a regular file.
    if (::lstat(path.c_str(), &st) != 0) return "nothing is there";
    // One pool for everything the check hashes, however deeply its bundles nest.
    WorkPool pool(ParallelFor::defaultThreads());
    if (S_ISDIR(st.st_mode)) return verifyBundle(path, 0, cdhashes, pool);
    return verifyExecutable(path, Bound{}, cdhashes, pool);
}

} // namespace morvanel
