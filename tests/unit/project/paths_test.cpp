// Containment of paths and the URI <-> path conversions.
#include "project/paths.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace brevant {
namespace {

using std::filesystem::path;

struct WithinCase {
    const char* path;
    const char* base;
    bool within;
};

constexpr WithinCase WITHIN_CASES[] = {
    {"/p/src/a.sv", "/p", true},
    {"/p", "/p", true},
    {"/p", "/p/src", false},
    {"/p2/a.sv", "/p", false},
    {"/work/ab", "/work/a", false},    // whole components, not characters
    {"/p/src/a.sv", "/p/src/", false}, // the trailing separator is an empty component
    {"/p/src/", "/p/src", true},
    {"/p/src/a.sv", "", true},
    {"", "", true},
    {"", "/p", false},
    {"src/a.sv", "src", true},
    {"/p/src/a.sv", "src", false},
    {"/p/./src/a.sv", "/p/src", false}, // nothing is normalised
    {"/p/x/../src/a.sv", "/p/src", false},
    {"/p/src/../src/a.sv", "/p/src", true}, // its first components are /p/src
    {"/P/a.sv", "/p", false},
};

TEST(Paths, IsWithinComparesWholeComponentsExactly) {
    for (const auto& c : WITHIN_CASES)
        EXPECT_EQ(is_within(c.path, c.base), c.within) << c.path << " within " << c.base;
}

TEST(Paths, NormalPathIsOneSpellingOfTheSameText) {
    const std::pair<const char*, const char*> cases[] = {
        {"/p/proj/", "/p/proj"},
        {"/p/proj//", "/p/proj"},
        {"/p/./proj/.", "/p/proj"},
        {"/p/x/../proj", "/p/proj"},
        {"/", "/"},
        {"proj/", "proj"},
        {"../dep/", "../dep"},
        {".", "."},
        {"", ""},
    };
    for (const auto& [given, normal] : cases)
        EXPECT_EQ(normal_path(given).native(), normal) << given;
}

TEST(Paths, NormalPathFromTakesARelativePathAgainstItsBase) {
    struct Case {
        const char* base;
        const char* given;
        const char* normal;
    };
    const Case cases[] = {
        {"/p/proj", "../dep/", "/p/dep"}, {"/p/proj", "rtl/./a.sv", "/p/proj/rtl/a.sv"},
        {"/p/proj", "/q/dep/", "/q/dep"},                      // an absolute path is itself
        {"/p/proj", ".", "/p/proj"},      {"/p/proj", "", ""}, // names nothing, not the base
        {"", "../dep", "../dep"}, // without a base a relative path stays relative
    };
    for (const auto& c : cases)
        EXPECT_EQ(normal_path_from(c.base, c.given).native(), c.normal) << c.base << " " << c.given;
    EXPECT_EQ(working_folder(), std::filesystem::current_path());
}

TEST(Paths, IsWithinAnyIsOrderIndependentAndFalseForNoBases) {
    EXPECT_FALSE(is_within_any("/p/a.sv", {}));
    std::vector<path> bases = {"/q", "/p/src"};
    EXPECT_TRUE(is_within_any("/p/src/a.sv", bases));
    std::reverse(bases.begin(), bases.end());
    EXPECT_TRUE(is_within_any("/p/src/a.sv", bases));
    EXPECT_FALSE(is_within_any("/p/a.sv", bases));
}

TEST(Paths, NormalPathRefusesAPathHoldingANulByte) {
    testing::LogCapture log;
    // The system would read the path only up to the NUL, here the folder /p itself.
    for (std::string text : {std::string("/p/\0", 4), std::string("/p/\0/gen", 8)}) {
        EXPECT_EQ(normal_path(text), path()) << text.size();
    }
    EXPECT_TRUE(log.has("warning", "Path holds a NUL byte and names no file: /p/\\0"));
    EXPECT_TRUE(log.has("warning", "Path holds a NUL byte and names no file: /p/\\0/gen"));
}

struct UriCase {
    const char* uri;
    const char* path;
};

constexpr UriCase URI_CASES[] = {
    {"file:///home/u/top.sv", "/home/u/top.sv"},
    {"file:///a", "/a"}, // 9 bytes: the shortest usable URI
    {"file:///", ""},    // 8 bytes: not the root directory
    {"file://x", ""},
    {"untitled:Untitled-1", ""},
    {"FILE:///a/b.sv", ""},
    {"file://host/x.sv", "host/x.sv"}, // no authority handling
    {"", ""},
    // Percent-decoded byte by byte, in either case of hex digits.
    {"file:///My%20Designs/a%20b.sv", "/My Designs/a b.sv"},
    {"file:///home/jos%C3%A9/top.sv", "/home/jos\xC3\xA9/top.sv"},
    {"file:///home/jos%c3%a9/top.sv", "/home/jos\xC3\xA9/top.sv"},
    {"file:///p/caf%E9.sv", "/p/caf\xE9.sv"}, // a Latin-1 file name
    {"file:///p/100%25.sv", "/p/100%.sv"},
    {"file:///home/jos\xC3\xA9/top.sv", "/home/jos\xC3\xA9/top.sv"}, // raw bytes stay
    // Then given the normal spelling of every other path.
    {"file:///p/./m.sv", "/p/m.sv"},
    {"file:///p//m.sv", "/p/m.sv"},
    {"file:///p/sub/../m.sv", "/p/m.sv"},
    {"file:///p/%2E/m.sv", "/p/m.sv"},
    {"file:///p/", "/p"},
    // An invalid escape makes the URI unusable, and so does a NUL byte.
    {"file:///a%2", ""},
    {"file:///a%", ""},
    {"file:///a%zz.sv", ""},
    {"file:///a%%20", ""},
    {"file:///p/%00/top.sv", ""},
};

TEST(Paths, UriToPath) {
    for (const auto& c : URI_CASES)
        EXPECT_EQ(uri_to_path(c.uri), path(c.path)) << c.uri;
}

TEST(Paths, PathToUriEncodesAllButUnreservedCharactersAndSlashes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b.sv", "file:///a/b.sv"},
        {"/My Designs/a b.sv", "file:///My%20Designs/a%20b.sv"},
        {"/home/jos\xC3\xA9/top.sv", "file:///home/jos%C3%A9/top.sv"},
        {"/p/caf\xE9.sv", "file:///p/caf%E9.sv"},
        {"/p/Az09-._~.sv", "file:///p/Az09-._~.sv"},
        {"/p/100%#?:@+&=,;!$'()*[].sv",
         "file:///p/100%25%23%3F%3A%40%2B%26%3D%2C%3B%21%24%27%28%29%2A%5B%5D.sv"},
        {"", "file://"},
        {"x/y.sv", "file://x/y.sv"},
    };
    for (const auto& [given, uri] : cases)
        EXPECT_EQ(path_to_uri(given), uri) << given;
}

TEST(Paths, EveryByteOfANameSurvivesTheRoundTrip) {
    std::string name;
    for (int byte = 1; byte < 256; ++byte) {
        if (byte != '/')
            name += static_cast<char>(byte);
    }
    const path file = path("/p") / name;
    EXPECT_EQ(uri_to_path(path_to_uri(file)), file);
}

} // namespace
} // namespace brevant
