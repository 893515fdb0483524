#include "MorvanelCore/Support/JsonWriter.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {
namespace {

void appendString(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += fmt::format("\\u{:04x}", c);
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void appendValue(std::string& out, const nlohmann::json& v, int depth) {
    const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
    const std::string closing(static_cast<size_t>(depth) * 2, ' ');
    switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += fmt::format("{}", v.get<int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += fmt::format("{}", v.get<uint64_t>()); break;
    case nlohmann::json::value_t::number_float: {
        const double d = v.get<double>();
        if (d == static_cast<double>(static_cast<int64_t>(d)) && d > -1e15 && d < 1e15) {
            out += fmt::format("{}", static_cast<int64_t>(d));
        } else {
            out += fmt::format("{}", d);
        }
        break;
    }
    case nlohmann::json::value_t::string: appendString(out, v.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array: {
        if (v.empty()) {
            out += "[]";
            break;
        }
        out += "[\n";
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ",\n";
            first = false;
            out += indent;
            appendValue(out, e, depth + 1);
        }
        out += '\n' + closing + ']';
        break;
    }
    case nlohmann::json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            break;
        }
        // nlohmann::json keeps object keys in a std::map: byte order of UTF-8, which is code point order.
        out += "{\n";
        bool first = true;
        for (const auto& [key, value] : v.items()) {
            if (!first) out += ",\n";
            first = false;
            out += indent;
            appendString(out, key);
            out += " : ";
            appendValue(out, value, depth + 1);
        }
        out += '\n' + closing + '}';
        break;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: out += "null"; break;
    }
}

} // namespace

std::string JsonWriter::text(const nlohmann::json& value) {
    std::string out;
    appendValue(out, value, 0);
    return out;
}

bool JsonWriter::writeFile(const std::filesystem::path& path, const nlohmann::json& value, std::string* error) {
    return writeFileAtomically(path, text(value), error);
}

bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    std::error_code ec;
    const auto parent = path.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail(fmt::format("cannot create {}: {}", parent.string(), ec.message()));
    }
    std::string tmpl = (parent / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(tmpl.data());
    if (fd < 0)
        return fail(fmt::format("cannot create a temporary file in {}: {}", parent.string(), std::strerror(errno)));
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string reason = std::strerror(errno);
            ::close(fd);
            ::unlink(tmpl.c_str());
            return fail("cannot write " + tmpl + ": " + reason);
        }
        written += static_cast<size_t>(n);
    }
    ::fchmod(fd, 0644);
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(tmpl.c_str());
        return fail("cannot save " + tmpl);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(tmpl.c_str());
        return fail("cannot replace " + path.string() + ": " + reason);
    }
    return true;
}

bool JsonWriter::nestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

} // namespace morvanel
