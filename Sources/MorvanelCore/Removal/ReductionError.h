#pragma once

#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace morvanel {

/// Why a plug-in was not reduced to its ARM part; the message is already localised and is shown as it is.
class ReductionError : public std::runtime_error {
public:
    explicit ReductionError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

/// A file-system failure of the Intel-part thinning: the `errno` value as its code (generic category), and as
/// `what()` only the localised sentence shown to the user.
class FileError : public std::system_error {
public:
    enum class Kind {
        writeNoPermission, ///< a file could not be created or opened
        readCorruptFile,   ///< a file ended before the bytes it promised
        posix,             ///< a system call failed
        cannotCopy,        ///< an item this process cannot copy whole (FileCopy)
    };

    FileError(Kind kind, int code, std::string description)
        : std::system_error(code, std::generic_category()), kind_(kind), description_(std::move(description)) {}

    /// "You don't have permission to save the file ..." for `path` (EACCES).
    static FileError writeNoPermission(const std::string& path);
    /// "The file ... couldn't be opened because it isn't in the correct format." for `path` (EIO).
    static FileError readCorruptFile(const std::string& path);
    /// The failure of a system call with `errno` value `code` (EIO when it is 0) on `path`.
    static FileError posix(int code, const std::string& path);
    /// An item that cannot be copied whole, for the reason `description` (localised), with `errno` value `code`.
    static FileError cannotCopy(int code, std::string description) {
        return FileError(Kind::cannotCopy, code, std::move(description));
    }

    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Kind kind_;
    std::string description_;
};

} // namespace morvanel
