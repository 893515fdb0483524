/*
 * Reads what an executable's embedded code signature says about itself: its identifier, team,
 * flags and signing certificate. Each public read wraps its input in a Source and hands it to
 * readImage, which picks one image, finds the signature through the load commands, splits it into
 * blobs and decodes the code directory and the CMS blob. Each step relies on bounds proved by the
 * one before, so their order matters. The first failure ends the reading with a message in place
 * of partial results. Structure and sizes are checked, but no page hash is compared and no CMS
 * signature is verified.
 */
#include "MorvanelCore/Platform/CodeSigning.h"

#include "MorvanelCore/MachO/CPUArchs.h"
#include "MorvanelCore/MachO/LoadCommands.h"
#include "MorvanelCore/MachO/MachOReader.h"
#include "MorvanelCore/Support/ByteReader.h"
#include "MorvanelCore/Support/RegularFile.h"
#include "MorvanelCore/Support/Unicode.h"

#include <fmt/format.h>
#include <memory>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <vector>

namespace morvanel {

namespace {

constexpr uint32_t kLoadCommandCodeSignature = 0x1D;
constexpr size_t kLinkeditDataCommandSize = 16;

constexpr uint32_t kEmbeddedSignatureMagic = 0xFADE0CC0;
constexpr uint32_t kCodeDirectoryMagic = 0xFADE0C02;
constexpr uint32_t kBlobWrapperMagic = 0xFADE0B01;
constexpr uint32_t kSlotCodeDirectory = 0;
constexpr uint32_t kSlotAlternateCodeDirectories = 0x1000;
// Alternate directories occupy slots 0x1000 to 0x1004; 0x1005 is already outside the range.
constexpr uint32_t kAlternateCodeDirectoryLimit = 5;
constexpr uint32_t kSlotSignature = 0x10000;
constexpr size_t kSuperBlobHeaderSize = 12;
constexpr size_t kBlobIndexSize = 8;
constexpr size_t kBlobHeaderSize = 8;
constexpr size_t kCodeDirectoryMinSize = 44; // through spare2
constexpr uint32_t kCodeDirectoryTeamVersion = 0x20200;
constexpr size_t kCodeDirectoryTeamOffsetAt = 48; // a 4-byte field, present from kCodeDirectoryTeamVersion on

/// Random access to the bytes of an image, from a file or from memory.
class Source {
public:
    virtual ~Source() = default;
    virtual std::optional<uint64_t> size() const = 0;
    // An absent result means the read failed, while a short one means the data ended early.
    // readImage asks for a full header's worth from files of any length, so a small file has to
    // give a short result here.
    virtual std::optional<std::vector<uint8_t>> read(uint64_t offset, size_t count) const = 0;
};

class FileSource final : public Source {
public:
    explicit FileSource(RegularFile file) : file_(std::move(file)) {}
    std::optional<uint64_t> size() const override { return file_.size(); }
    std::optional<std::vector<uint8_t>> read(uint64_t offset, size_t count) const override {
        return file_.read(offset, count);
    }

private:
    RegularFile file_;
};

/// An open file whose first bytes are already in memory: reads that lie inside them are served from there. A
/// head shorter than the header read limit is the whole file.
class HeadSource final : public Source {
public:
    // The head must start at offset 0 of the file and be cut only at the header read limit. A
    // shorter partial head would be taken for the whole file, and reads running past its end would
    // be truncated.
    HeadSource(const RegularFile& file, std::span<const uint8_t> head)
        : file_(file), head_(head), whole_(head.size() < MachOReader::kHeaderReadLimit) {}
    std::optional<uint64_t> size() const override { return file_.size(); }
    std::optional<std::vector<uint8_t>> read(uint64_t offset, size_t count) const override {
        // A read of 50 bytes starting 20 before the end of the head goes to the file, unless the
        // head is the whole file, in which case the 20 remaining bytes are the answer. Testing the
        // offset first keeps the subtraction from wrapping.
        if (offset <= head_.size() && (whole_ || count <= head_.size() - offset)) {
            const size_t n = std::min<uint64_t>(count, head_.size() - offset);
            return std::vector<uint8_t>(head_.begin() + offset, head_.begin() + offset + n);
        }
        return file_.read(offset, count);
    }

private:
    // Both the file and the head are borrowed, so they must outlive this object; CodeSigning::read
    // keeps it only for the length of one call.
    const RegularFile& file_;
    std::span<const uint8_t> head_;
    bool whole_;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    std::optional<uint64_t> size() const override { return bytes_.size(); }
    std::optional<std::vector<uint8_t>> read(uint64_t offset, size_t count) const override {
        // Starting at or past the end gives an empty result, not an absent one, so a caller that
        // needs an exact count has to compare sizes itself.
        if (offset >= bytes_.size()) return std::vector<uint8_t>{};
        const size_t n = std::min<uint64_t>(count, bytes_.size() - offset);
        return std::vector<uint8_t>(bytes_.begin() + offset, bytes_.begin() + offset + n);
    }

private:
    std::span<const uint8_t> bytes_;
};

// Builds a fresh result, so fields decoded before the failure don't reach the caller. The unknown
// kind keeps "couldn't tell" apart from "has no signature".
SigningInformation failed(std::string where) {
    SigningInformation info;
    info.kind = SignatureKind::unknown;
    info.failure = std::move(where);
    return info;
}

/// Records where reading stopped; the result converts to an absent value.
std::nullopt_t stop(std::string& failure, std::string where) {
    failure = std::move(where);
    return std::nullopt;
}

// Sets only the message and leaves the kind alone; readImage turns it into a failed result when it
// sees false.
bool stop(SigningInformation& info, std::string where) {
    info.failure = std::move(where);
    return false;
}

SigningInformation unsignedInfo() {
    SigningInformation info;
    info.kind = SignatureKind::unsigned_;
    return info;
}

/// Where the code signature of one image lies, relative to the start of the file.
struct SignatureRange {
    uint64_t offset = 0;
    uint32_t size = 0;
};

struct Blob {
    uint32_t magic = 0;
    ByteReader bytes; // the whole blob, its 8-byte header included
};

struct SuperBlobEntries {
    std::optional<Blob> codeDirectory;
    std::optional<Blob> cms;
};

/// Records where reading stopped and ends a walk of the load commands.
bool endWalk(std::string& failure, std::string where) {
    failure = std::move(where);
    return false;
}

/// The location of the signature of the image at [base, base + limit), or nullopt with `failure` set; an image
/// without a signature gives a range of size 0.
std::optional<SignatureRange> locateSignature(const Source& source, uint64_t base, uint64_t limit,
                                              std::string& failure) {
    // The limit is a length counted from base, not an end offset in the file.
    const auto commands = LoadCommands::read(
        [&source](uint64_t offset, size_t count) { return source.read(offset, count); }, base, limit, failure);
    if (!commands) return std::nullopt;

    std::optional<SignatureRange> found;
    const bool walked = commands->walk(
        [&](uint32_t i, uint32_t cmd, const ByteReader& command) {
            if (cmd != kLoadCommandCodeSignature) return true;
            // Two signature commands would leave it open which one counts, so the image is refused
            // instead of taking the first.
            if (found) return endWalk(failure, fmt::format("load command {} is a second code signature", i));
            if (command.size() < kLinkeditDataCommandSize)
                return endWalk(failure, fmt::format("code signature command {} is too short", i));
            // The size check above covers bytes 8 to 15, so both fields can be dereferenced
            // without a test. They follow the byte order of the image, unlike the signature's own
            // contents, which are read as big-endian.
            const uint32_t dataOffset = *command.u32(8, commands->bigEndian);
            const uint32_t dataSize = *command.u32(12, commands->bigEndian);
            // Comparing by subtraction avoids overflow. With a limit of 0x10000 and an offset of
            // 0xC000, a size of 0x4000 just fits and 0x4001 is refused.
            if (dataOffset > limit || dataSize > limit - dataOffset)
                return endWalk(failure, "the code signature extends past the end of the image");
            // The command's offset counts from the start of the image, so a slice at 0x4000 with
            // data offset 0x8000 has its signature at 0xC000 in the file.
            found = SignatureRange{base + dataOffset, dataSize};
            return true;
        },
        failure);
    if (!walked) return std::nullopt;
    if (!found) return SignatureRange{};
    // Size 0 is how this function reports an unsigned image, so a command that declares an empty
    // signature must fail here or it would pass for unsigned.
    if (found->size == 0) return stop(failure, "the code signature is empty");
    return found;
}

/// One blob of a SuperBlob, checked to lie wholly inside it.
std::optional<Blob> blobAt(const ByteReader& superBlob, uint32_t offset, std::string& failure, uint32_t slot) {
    const auto magic = superBlob.u32be(offset);
    // The sum is widened because a 32-bit offset of 0xFFFFFFFC plus 4 would wrap to 0 and read the
    // length from the start of the signature.
    const auto length = superBlob.u32be(size_t(offset) + 4);
    if (!magic || !length) return stop(failure, fmt::format("blob of slot {:#x} lies past the signature", slot));
    // The minimum of 8 guarantees that the blob holds its own header, which readCertificates
    // relies on when it subtracts the header size.
    if (*length < kBlobHeaderSize || !superBlob.has(offset, *length))
        return stop(failure, fmt::format("blob of slot {:#x} extends past the signature", slot));
    return Blob{*magic, *superBlob.sub(offset, *length)};
}

// Picks the blobs needed out of the index. For a repeated slot the first entry wins, though later
// ones must still lie within bounds. A missing CMS blob is accepted, and a missing code directory
// is left for readImage to refuse.
std::optional<SuperBlobEntries> readSuperBlob(const ByteReader& signature, std::string& failure) {
    const auto magic = signature.u32be(0);
    const auto length = signature.u32be(4);
    const auto count = signature.u32be(8);
    if (!magic || !length || !count) return stop(failure, "the signature is shorter than its header");
    if (*magic != kEmbeddedSignatureMagic)
        return stop(failure, fmt::format("the signature has magic {:#010x}", *magic));
    if (*length < kSuperBlobHeaderSize || *length > signature.size())
        return stop(failure, "the signature's length exceeds its space");
    if (*count > CodeSigning::kMaxBlobs) return stop(failure, fmt::format("{} blobs exceed the limit", *count));
    // The space set aside may be larger than the declared length. Narrowing to that length keeps
    // index entries from pointing into the padding after it.
    const ByteReader superBlob = *signature.sub(0, *length);
    // Each entry is a 4-byte slot and a 4-byte offset, so 3 blobs need 24 bytes after the 12-byte
    // header. Once this holds, the reads in the loop can't fail.
    if (!superBlob.has(kSuperBlobHeaderSize, size_t(*count) * kBlobIndexSize))
        return stop(failure, "the blob index extends past the signature");

    SuperBlobEntries entries;
    std::optional<Blob> alternate;
    for (uint32_t i = 0; i < *count; ++i) {
        const size_t at = kSuperBlobHeaderSize + size_t(i) * kBlobIndexSize;
        const uint32_t slot = *superBlob.u32be(at);
        const uint32_t offset = *superBlob.u32be(at + 4);
        const bool isAlternate = slot >= kSlotAlternateCodeDirectories &&
                                 slot < kSlotAlternateCodeDirectories + kAlternateCodeDirectoryLimit;
        // Other slots are skipped before their offsets are looked at, so a damaged blob that isn't
        // used here doesn't stop the reading.
        if (slot != kSlotCodeDirectory && slot != kSlotSignature && !isAlternate) continue;
        auto blob = blobAt(superBlob, offset, failure, slot);
        if (!blob) return std::nullopt;
        if (slot == kSlotCodeDirectory && !entries.codeDirectory)
            entries.codeDirectory = blob;
        else if (slot == kSlotSignature && !entries.cms)
            entries.cms = blob;
        else if (isAlternate && !alternate)
            alternate = blob;
    }
    // The alternate is used only when slot 0 is absent, and it is the first one in index order,
    // whatever its slot number.
    if (!entries.codeDirectory) entries.codeDirectory = alternate;
    return entries;
}

// Offsets count from the start of the code directory. One below 44 would point into the fixed
// header fields and is refused, which also covers an offset of 0.
std::optional<std::string> directoryText(const ByteReader& cd, uint32_t offset) {
    if (offset < kCodeDirectoryMinSize) return std::nullopt;
    auto text = cd.cString(offset, CodeSigning::kMaxIdentifierLength);
    if (!text) return std::nullopt;
    return Unicode::lossyUTF8(*text);
}

bool readCodeDirectory(const Blob& blob, SigningInformation& info) {
    const ByteReader& cd = blob.bytes;
    if (blob.magic != kCodeDirectoryMagic)
        return stop(info, fmt::format("the code directory has magic {:#010x}", blob.magic));
    if (cd.size() < kCodeDirectoryMinSize) return stop(info, "the code directory is cut short");
    const uint32_t version = *cd.u32be(8);
    // Stored exactly as found, without interpreting any bit.
    info.codeDirectoryFlags = *cd.u32be(12);
    info.identifier = directoryText(cd, *cd.u32be(20));
    if (!info.identifier) return stop(info, "the identifier lies outside the code directory");
    if (version >= kCodeDirectoryTeamVersion) {
        // The minimum size checked above is 44 bytes, but this field ends at byte 52, so a newer
        // version number alone doesn't prove that it is there.
        const auto teamOffset = cd.u32be(kCodeDirectoryTeamOffsetAt);
        if (!teamOffset) return stop(info, "the code directory is cut short before its team offset");
        // An offset of 0 means that no team is recorded, which is valid and leaves the team
        // identifier unset.
        if (*teamOffset != 0) {
            info.teamIdentifier = directoryText(cd, *teamOffset);
            if (!info.teamIdentifier) return stop(info, "the team identifier lies outside the code directory");
        }
    }
    return true;
}

// Gives the first entry of the kind asked for as UTF-8, or nullopt when it is missing, can't be
// converted or is empty, so that the caller can move on to the next kind.
std::optional<std::string> nameEntry(X509_NAME* name, int nid) {
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) return std::nullopt;
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0 || !utf8) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(utf8),
                     std::min<size_t>(size_t(length), CodeSigning::kMaxSummaryLength));
    OPENSSL_free(utf8);
    // The cut to the maximum length counts bytes and can split a multi-byte character, so the
    // cleaning has to come after it.
    text = Unicode::lossyUTF8(text);
    if (text.empty()) return std::nullopt;
    return text;
}

struct CmsFree {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
struct CertsFree {
    // CMS_get1_certs hands over a new stack with its own reference to each certificate, so both
    // the stack and its elements are released here.
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};

/// The certificate that signed: the one the first signer names, else one that issued no other certificate of
/// the set, else the first.
X509* signingCertificate(CMS_ContentInfo* cms, STACK_OF(X509) * certs) {
    const int count = sk_X509_num(certs);
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (signers && sk_CMS_SignerInfo_num(signers) > 0) {
        CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
        for (int i = 0; i < count; ++i)
            if (CMS_SignerInfo_cert_cmp(signer, sk_X509_value(certs, i)) == 0) return sk_X509_value(certs, i);
    }
    // In a set of root, intermediate and leaf, the root issued the intermediate and the
    // intermediate issued the leaf, which leaves the leaf. Skipping j == i keeps a self-signed
    // certificate from being ruled out by itself. The result is borrowed from the set, which must
    // not be empty.
    for (int i = 0; i < count; ++i) {
        X509* candidate = sk_X509_value(certs, i);
        bool issuesAnother = false;
        for (int j = 0; j < count && !issuesAnother; ++j)
            issuesAnother = j != i && X509_check_issued(candidate, sk_X509_value(certs, j)) == X509_V_OK;
        if (!issuesAnother) return candidate;
    }
    return sk_X509_value(certs, 0);
}

bool readCertificates(const Blob& blob, SigningInformation& info) {
    if (blob.magic != kBlobWrapperMagic)
        return stop(info, fmt::format("the signature blob has magic {:#010x}", blob.magic));
    const size_t length = blob.bytes.size() - kBlobHeaderSize;
    if (length == 0) return true; // an empty wrapper: signed without certificates
    if (length > CodeSigning::kMaxCMSBytes) return stop(info, "the CMS blob exceeds the limit");
    const unsigned char* der = blob.bytes.data() + kBlobHeaderSize;
    // Decoding advances the pointer it is given, so a local one is passed. The size limit above
    // keeps the length within the range of long.
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_ContentInfo(nullptr, &der, long(length)));
    if (!cms) return stop(info, "the CMS blob can't be decoded");
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return stop(info, "the CMS blob is not signed data");
    std::unique_ptr<STACK_OF(X509), CertsFree> certs(CMS_get1_certs(cms.get()));
    const int count = certs ? sk_X509_num(certs.get()) : 0;
    // Checked before the signer is searched for, since that search can compare every pair of
    // certificates.
    if (count > CodeSigning::kMaxCertificates)
        return stop(info, fmt::format("{} certificates exceed the limit", count));
    info.certificateCount = size_t(count);
    if (count == 0) return true;
    X509_NAME* subject = X509_get_subject_name(signingCertificate(cms.get(), certs.get()));
    if (!subject) return true;
    // The summary is the first of these that is present: common name, then email address,
    // organization and organizational unit. With none of them it stays unset, which is not a
    // failure.
    for (int nid : {NID_commonName, NID_pkcs9_emailAddress, NID_organizationName, NID_organizationalUnitName}) {
        info.leafSummary = nameEntry(subject, nid);
        if (info.leafSummary) break;
    }
    info.leafOrganization = nameEntry(subject, NID_organizationName);
    return true;
}

// Takes the image from container to finished result. In a universal file only one slice is
// described, and the others may be signed differently.
SigningInformation readImage(const Source& source, CPUArch machine) {
    const auto fileSize = source.size();
    if (!fileSize) return failed("the size of the file can't be had");
    const auto head = source.read(0, MachOReader::kHeaderReadLimit);
    if (!head) return failed("the file can't be read");
    const ByteReader headBytes(*head);
    const auto magic = headBytes.u32be(0);

    uint64_t base = 0;
    uint64_t limit = *fileSize;
    // The magic is always read as big-endian, so images of the other byte order show up as the
    // swapped constants below. A file too short to hold a magic has none, matches nothing and is
    // reported as unsigned.
    if (magic == MachOReader::kFatMagic || magic == MachOReader::kFatMagic64) {
        const auto slices = MachOReader::fatSlices(std::span<const uint8_t>(*head), *fileSize);
        if (!slices) return failed("the universal table can't be read");
        // The first slice stands in when none matches the requested architecture.
        const FatSlice* chosen = &slices->front();
        for (const FatSlice& slice : *slices)
            if (CPUArchs::arch(slice.cpuType) == machine) {
                chosen = &slice;
                break;
            }
        base = chosen->offset;
        limit = chosen->size;
    } else if (magic != MachOReader::kMagic32 && magic != MachOReader::kMagic64 &&
               magic != MachOReader::kMagic32Swapped && magic != MachOReader::kMagic64Swapped) {
        return unsignedInfo(); // not code: nothing can be signed inside it
    }

    std::string failure;
    const auto range = locateSignature(source, base, limit, failure);
    if (!range) return failed(std::move(failure));
    if (range->size == 0) return unsignedInfo();
    // The size comes from the file itself, so it is limited before that much memory is requested.
    if (range->size > CodeSigning::kMaxSignatureBytes) return failed("the code signature exceeds the limit");
    const auto signatureBytes = source.read(range->offset, range->size);
    // A short read counts as failure too, because the parsing that follows takes the buffer to be
    // the full declared range.
    if (!signatureBytes || signatureBytes->size() != range->size) return failed("the code signature can't be read");

    const auto entries = readSuperBlob(ByteReader(*signatureBytes), failure);
    if (!entries) return failed(std::move(failure));
    if (!entries->codeDirectory) return failed("the signature has no code directory");

    SigningInformation info;
    if (!readCodeDirectory(*entries->codeDirectory, info)) return failed(std::move(info.failure));
    if (entries->cms && !readCertificates(*entries->cms, info)) return failed(std::move(info.failure));
    // The kind rests only on whether the CMS blob held a certificate; who issued it is not
    // examined. No CMS blob, an empty wrapper and a CMS without certificates all count as ad hoc.
    info.kind = info.certificateCount > 0 ? SignatureKind::developerID : SignatureKind::adHoc;
    return info;
}

} // namespace

SigningInformation CodeSigning::read(const std::string& path, CPUArch machine) {
    auto file = RegularFile::open(path);
    if (!file) return failed("the path is not a readable regular file");
    return readImage(FileSource(std::move(*file)), machine);
}

// Describes the slice for the architecture of the running machine.
SigningInformation CodeSigning::read(const std::string& path) {
    return read(path, CPUArchs::machine());
}

// Meant for a caller that already holds the start of the file: header reads come from the head,
// and the signature is read from the file only if it lies beyond it.
SigningInformation CodeSigning::read(const RegularFile& file, std::span<const uint8_t> head, CPUArch machine) {
    return readImage(HeadSource(file, head), machine);
}

SigningInformation CodeSigning::read(std::span<const uint8_t> image, CPUArch machine) {
    return readImage(MemorySource(image), machine);
}

} // namespace morvanel
