// Elaboration walks that meet more of what they walk on the way: parameterised classes
// nested in unused ones (checked at the end of elaboration, and when a bind target is looked
// up past a wildcard import), and attributes inside attribute values. Each fixture file once
// made slang read freed memory; its diagnostics must be complete and the same every time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "compile/hand_project.h"
#include "project/project.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;
using testing::add_unit;
using testing::Seen;
using testing::seen;

fs::path fixture_folder() {
    const char* fixtures = std::getenv("TESSIVA_FIXTURES");
    return fs::path(fixtures ? fixtures : "tests/fixtures") / "nested_classes";
}

/// One diagnostic of `code` on each line of `file` from `first` to `last`.
Seen on_every_line(const std::string& file, uint64_t first, uint64_t last,
                   const std::string& code) {
    Seen expected;
    for (uint64_t line = first; line <= last; ++line)
        expected.emplace(file, code, line);
    return expected;
}

struct Case {
    std::string file;
    Seen expected;
};

TEST(NestedClasses, EveryClassAndAttributeIsCheckedOnceAndAlike) {
    const std::vector<Case> cases = {
        // The undeclared name in the fifth nested class of an unused class.
        {"unused_classes.sv", {{"unused_classes.sv", "UndeclaredIdentifier", 10}}},
        // The same, reached first through the lookup of the bind's target.
        {"bind_lookup.sv",
         {{"bind_lookup.sv", "UndeclaredIdentifier", 11}, {"bind_lookup.sv", "UnknownModule", 21}}},
        // Each outer attribute's value, with the attribute inside it.
        {"attributes.sv", on_every_line("attributes.sv", 4, 18, "AttributesNotAllowed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Project project;
        const fs::path folder = fixture_folder();
        add_unit(project, folder, {folder / c.file}, true);
        for (int run = 1; run <= 3; ++run) {
            const std::vector<DiagnosticRecord> records = project.collect_diagnostics();
            EXPECT_EQ(seen(records), c.expected) << "run " << run;
            EXPECT_EQ(records.size(), c.expected.size()) << "run " << run;
        }
    }
}

} // namespace
} // namespace brevant
