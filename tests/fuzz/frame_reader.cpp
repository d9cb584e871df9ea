// Fuzzes the transport with whatever reaches standard input: frames read, parsed, dispatched
// to every handler (no project is open). Whatever the input, standard output holds nothing
// but whole frames of JSON.
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quiet_log.h"
#include "server/language_client.h"

namespace {

/// Every byte of the output belongs to a frame: "Content-Length: N\r\n\r\n" and N bytes of
/// JSON.
bool only_frames(std::string_view out) {
    constexpr std::string_view HEADER = "Content-Length: ";
    while (!out.empty()) {
        if (!out.starts_with(HEADER))
            return false;
        out.remove_prefix(HEADER.size());
        size_t length = 0;
        auto [end, error] = std::from_chars(out.data(), out.data() + out.size(), length);
        if (error != std::errc())
            return false;
        out.remove_prefix(static_cast<size_t>(end - out.data()));
        if (!out.starts_with("\r\n\r\n") || out.size() - 4 < length)
            return false;
        if (!nlohmann::json::accept(out.substr(4, length)))
            return false;
        out.remove_prefix(4 + length);
    }
    return true;
}

/// The server pauses 10 ms after an empty header line; inputs made of many are slow to run
/// and find nothing the first few do not.
bool has_many_empty_lines(std::string_view input) {
    size_t count = input.starts_with('\n') ? 1 : 0;
    for (size_t at = input.find("\n\n"); at != std::string_view::npos && count <= 4;
         at = input.find("\n\n", at + 1))
        ++count;
    return count > 4;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    brevant::fuzz::use_quiet_log();
    // Relative paths in the messages ("setProjectPath" to ".", say) lead into an empty
    // folder, never into the project's own files.
    static std::string folder = std::filesystem::temp_directory_path() / "tessiva-fuzz-XXXXXX";
    if (!mkdtemp(folder.data()) || chdir(folder.c_str()) != 0)
        std::abort();
    std::atexit([] { std::filesystem::remove_all(folder); });
    // An assistant request fails at once instead of reaching a service.
    unsetenv("OPENAI_API_KEY");
    unsetenv("OPENAI_BASE_URL");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (has_many_empty_lines(input))
        return -1;
    std::istringstream in{std::string(input)};
    std::ostringstream out;
    {
        // A fresh client for each input; its end also waits for the assistant's worker,
        // which may still be sending.
        auto client = std::make_shared<brevant::LanguageClient>(in, out);
        client->init();
        client->run();
    }
    if (!only_frames(out.str()))
        std::abort();
    return 0;
}
