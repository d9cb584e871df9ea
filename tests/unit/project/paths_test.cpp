// Containment of paths and the URI <-> path conversions.
#include "project/paths.h"

#include <gtest/gtest.h>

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
    {"file:///a%20b.sv", "/a%20b.sv"}, // no percent-decoding
    {"file://host/x.sv", "host/x.sv"}, // no authority handling
    {"", ""},
};

TEST(Paths, UriToPath) {
    for (const auto& c : URI_CASES)
        EXPECT_EQ(uri_to_path(c.uri), path(c.path)) << c.uri;
}

TEST(Paths, PathToUriKeepsTheTextAndRoundTrips) {
    EXPECT_EQ(path_to_uri("/a/b.sv"), "file:///a/b.sv");
    EXPECT_EQ(path_to_uri("/a b.sv"), "file:///a b.sv");
    EXPECT_EQ(path_to_uri(""), "file://");
    EXPECT_EQ(path_to_uri("x/y.sv"), "file://x/y.sv");
    for (const char* uri : {"file:///home/u/top.sv", "file:///a%20b.sv", "file://host/x.sv"})
        EXPECT_EQ(path_to_uri(uri_to_path(uri)), uri);
}

} // namespace
} // namespace brevant
