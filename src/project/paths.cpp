// Path containment and the conversions between document URIs and file paths.
#include "project/paths.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include <spdlog/spdlog.h>

#include "project/text.h"

namespace brevant {

namespace {
constexpr std::string_view FILE_SCHEME = "file://";
constexpr size_t MIN_URI_LENGTH = 9; // "file:///" alone names nothing
// Upper-case digits are written by path_to_uri; hex_value reads either case, so both spellings
// decode.
constexpr std::string_view HEX_DIGITS = "0123456789ABCDEF";

// The value 0 to 15 of one hex digit, or -1 for any other character, which makes percent_decoded
// reject the whole text.
int hex_value(char digit) {
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

/// The bytes that a percent-encoded text stands for; none when an escape is invalid.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // An escape needs two more bytes after the "%": a "%" or "%4" at the end fails the decode
        // instead of being kept as text.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For example "%2F" gives 2 * 16 + 15 = 47, a "/", which the path then reads as a
        // separator.
        decoded += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own increment passes the last one.
        i += 2;
    }
    return decoded;
}

// These bytes are the only ones path_to_uri writes as they are, besides "/".
bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

bool is_within(const std::filesystem::path& path, const std::filesystem::path& base) {
    auto p = path.begin();
    // Walks the base's components alongside the path's. For "/a/bc" under "/a/b", "bc" differs
    // from "b" and the answer is false, where a plain string prefix would say true. An empty base
    // has no components and holds every path.
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        // The path running out first means the base is deeper than the path.
        if (p == path.end() || p->native() != b->native())
            return false;
    }
    return true;
}

std::filesystem::path normal_path(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) {
        spdlog::warn("Path holds a NUL byte and names no file: {}",
                     replace_each(path.native(), '\0', "\\0"));
        return {};
    }
    // For example "/a/./b/../c/" becomes "/a/c/", whose empty last component the next step drops.
    std::filesystem::path normal = path.lexically_normal();
    // A trailing separator stays as an empty last component; the root alone keeps it.
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

std::filesystem::path normal_path_from(const std::filesystem::path& base,
                                       const std::filesystem::path& path) {
    // Without this, base / "" would gain a trailing separator that normal_path drops, and the
    // empty path would name the base itself.
    if (path.empty())
        return {};
    return normal_path(base / path); // an absolute path replaces the base
}

std::filesystem::path working_folder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::filesystem::path() : folder;
}

std::filesystem::path requested_path(const std::filesystem::path& requested) {
    return normal_path_from(working_folder(), requested);
}

nonstd::expected<bool, std::string> path_existence(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code form reports a missing file as false with no error; only a failure to look at
    // the path sets the error.
    const bool found = std::filesystem::exists(path, error);
    if (error)
        return nonstd::make_unexpected(error.message());
    return found;
}

bool path_exists(const std::filesystem::path& path) {
    return path_existence(path).value_or(false);
}

bool is_within_any(const std::filesystem::path& path,
                   const std::vector<std::filesystem::path>& bases) {
    return std::any_of(bases.begin(), bases.end(),
                       [&](const std::filesystem::path& base) { return is_within(path, base); });
}

std::filesystem::path uri_to_path(std::string_view uri) {
    if (uri.size() < MIN_URI_LENGTH || !uri.starts_with(FILE_SCHEME))
        return {};
    std::optional<std::string> decoded = percent_decoded(uri.substr(FILE_SCHEME.size()));
    if (!decoded)
        return {};
    // Decoding comes before normalising, so "%2E%2E" is resolved as "..", and a decoded "%00" is
    // refused by normal_path's NUL check.
    return normal_path(std::move(*decoded));
}

std::string path_to_uri(const std::filesystem::path& path) {
    std::string uri(FILE_SCHEME);
    for (char c : path.native()) {
        if (is_unreserved(c) || c == '/') {
            uri += c;
            continue;
        }
        // Unsigned, so that a byte such as 0xC3 shifts to the digits "C3" instead of indexing with
        // a negative value.
        const auto byte = static_cast<unsigned char>(c);
        uri += '%';
        uri += HEX_DIGITS[byte >> 4];
        uri += HEX_DIGITS[byte & 0xF];
    }
    return uri;
}

} // namespace brevant
