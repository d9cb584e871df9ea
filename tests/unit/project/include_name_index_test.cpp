// The include-name index: a file is named by every trailing part of its path, and by
// nothing else, whatever the path's spelling.
#include "project/include_name_index.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;
using Files = std::set<fs::path>;
using testing::LogCapture;

/// Every name of a file as a walk up its path gives them: each component's name followed
/// by the names below it, the root's (empty) name last.
std::vector<std::string> trailing_parts(const fs::path& file) {
    std::vector<std::string> parts;
    std::string suffix;
    for (fs::path current = file; !current.empty();) {
        const std::string name = current.filename().native();
        parts.push_back(name + suffix);
        suffix = "/" + name + suffix;
        fs::path parent = current.parent_path();
        if (parent.native() == current.native())
            break;
        current = std::move(parent);
    }
    return parts;
}

TEST(IncludeNames, EveryTrailingPartOfThePathAndNothingElse) {
    IncludeNameIndex index;
    index.add("/a/b/c.svh");
    for (const char* name : {"c.svh", "b/c.svh", "a/b/c.svh", "/a/b/c.svh"})
        EXPECT_EQ(index.files_named(name), Files{"/a/b/c.svh"}) << name;
    for (const char* name : {"", "/", "/c.svh", "/b/c.svh", "b", "a/b", "b/c", "bc.svh", "x/c.svh",
                             "/x/a/b/c.svh", "//a/b/c.svh", "b//c.svh", "./c.svh"})
        EXPECT_TRUE(index.files_named(name).empty()) << name;

    IncludeNameIndex relative;
    relative.add("a/b.sv");
    EXPECT_EQ(relative.files_named("b.sv"), Files{"a/b.sv"});
    EXPECT_EQ(relative.files_named("a/b.sv"), Files{"a/b.sv"});
    EXPECT_TRUE(relative.files_named("/a/b.sv").empty());
}

TEST(IncludeNames, SameNameInTwoFoldersKeepsBoth) {
    LogCapture log;
    IncludeNameIndex index;
    index.add("/p/lib2/pkg.svh");
    index.add("/p/lib1/pkg.svh");
    index.add("/p/lib2/pkg.svh"); // entered once only
    EXPECT_EQ(index.files_named("pkg.svh"), (Files{"/p/lib1/pkg.svh", "/p/lib2/pkg.svh"}));
    EXPECT_EQ(index.files_named("lib1/pkg.svh"), Files{"/p/lib1/pkg.svh"});
    EXPECT_TRUE(log.has("debug", "Duplicate include name found: pkg.svh"));
    EXPECT_FALSE(log.has_part("debug", "Duplicate include name found: lib1"));

    IncludeNameIndex same_order;
    same_order.add("/p/lib1/pkg.svh");
    same_order.add("/p/lib2/pkg.svh");
    EXPECT_EQ(index, same_order);
    same_order.clear();
    EXPECT_TRUE(same_order.empty());
}

// Each file is named by exactly the texts that the walk up its path gives, also where the
// path is spelled oddly: the lookups are those of an index holding every trailing part.
TEST(IncludeNames, LookupsMatchAnIndexOfEveryTrailingPart) {
    const std::vector<fs::path> files = {
        "/p/rtl/defs.svh",  "/p/lib/defs.svh",
        "/q/rtl/defs.svh",  "/p/rtl/x/defs.svh",
        "/p//rtl/top.sv",   "//p/top.sv",
        "/p/./rtl/a.sv",    "/p/../p/b.sv",
        "rel/rtl/defs.svh", "defs.svh",
        "../up/c.v",        "/p/dir.sv/",
        "/p/sp ace/d.svh",  "/",
        "/defs.svh",        "/p/rtl/defs.svh.svh",
    };
    std::map<std::string, Files> every_part;
    IncludeNameIndex index;
    for (const fs::path& file : files) {
        for (const std::string& part : trailing_parts(file))
            every_part[part].insert(file);
        index.add(file);
    }
    // Every name, and near misses of each: one more or one less leading character or
    // slash, and a stranger folder in front.
    std::set<std::string> probes = {"", "/", "//", "x"};
    for (const auto& [name, named] : every_part) {
        for (const std::string& probe :
             {name, "/" + name, "x" + name, "x/" + name, name.empty() ? name : name.substr(1),
              name + "/", "./" + name})
            probes.insert(probe);
    }
    for (const std::string& probe : probes) {
        auto expected = every_part.find(probe);
        EXPECT_EQ(index.files_named(probe),
                  expected == every_part.end() ? Files{} : expected->second)
            << "'" << probe << "'";
    }
}

} // namespace
} // namespace brevant
