// Which definition requests the reader thread answers from the last compile's snapshot, as
// the editor's messages come in: the newest texts count, and a message that changes the
// project or a setting holds every answer back until a compile has seen it.
#include <gtest/gtest.h>

#include "compile/definition_snapshot.h"
#include "project/paths.h"
#include "server/early_definitions.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

using nlohmann::json;

constexpr std::string_view LEAF = "module leaf;\nendmodule\n";
constexpr std::string_view TOP = "module top;\n  leaf u ();\nendmodule\n";

json message(std::string_view method, json params) {
    return json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

json change(const std::filesystem::path& file, std::string_view text) {
    return message("textDocument/didChange", {{"textDocument", {{"uri", path_to_uri(file)}}},
                                              {"contentChanges", json::array({{{"text", text}}})}});
}

json open(const std::filesystem::path& file, std::string_view text) {
    return message("textDocument/didOpen",
                   {{"textDocument", {{"uri", path_to_uri(file)}, {"text", text}}}});
}

json close(const std::filesystem::path& file) {
    return message("textDocument/didClose", {{"textDocument", {{"uri", path_to_uri(file)}}}});
}

class EarlyAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        leaf = dir.write("leaf.sv", LEAF);
        top = dir.write("top.sv", TOP);
        other = dir.write("other.sv", "module other;\nendmodule\n");
        declared = Location{leaf, Range{{0, 0}, {1, 9}}};
        publish(0);
    }

    /// The snapshot of a compile of the three files that saw the messages up to `covered`.
    void publish(uint64_t covered) {
        auto snapshot = std::make_shared<DefinitionSnapshot>();
        snapshot->declarations["leaf"] = {declared};
        snapshot->compiled[leaf] = print_of(LEAF);
        snapshot->compiled[top] = print_of(TOP);
        snapshot->compiled[other] = print_of("module other;\nendmodule\n");
        early.publish(std::move(snapshot), covered);
    }

    /// Message number `seq` read from the editor.
    void read(const json& message, uint64_t seq) {
        early.observe(message, message.value("method", ""), seq);
    }

    bool answered() {
        json request{{"jsonrpc", "2.0"},
                     {"id", 1},
                     {"method", "textDocument/definition"},
                     {"params",
                      {{"textDocument", {{"uri", path_to_uri(top)}}},
                       {"position", {{"line", 1}, {"character", 3}}}}}};
        std::optional<std::vector<Location>> found = early.answer(request);
        if (found) {
            EXPECT_EQ(*found, std::vector<Location>{declared});
        }
        return found.has_value();
    }

    testing::TempDir dir;
    EarlyDefinitions early;
    std::filesystem::path leaf, top, other;
    Location declared;
};

TEST_F(EarlyAnswers, FollowTheEditorsTextsOfTheDeclaringFile) {
    EXPECT_TRUE(answered());
    read(open(leaf, LEAF), 1);
    EXPECT_TRUE(answered()); // opened as compiled
    read(change(leaf, "\nmodule leaf;\nendmodule\n"), 2);
    EXPECT_FALSE(answered());
    read(change(leaf, LEAF), 3);
    EXPECT_TRUE(answered()); // typed back to the compiled text
    read(change(leaf, "// unsaved\n"), 4);
    read(close(leaf), 5);
    EXPECT_TRUE(answered()); // the disk's text counts again
}

TEST_F(EarlyAnswers, WaitForTheCompileOfWhatCouldChangeTheAnswer) {
    struct Case {
        const char* what;
        json message;
    };
    const Case cases[] = {
        {"a setting", message("setMacros", {{"macros", json::array()}})},
        {"another project", message("setProjectPath", {{"path", dir.path()}})},
        {"shutdown", message("shutdown", nullptr)},
        {"a file new to the compile", open(dir.path() / "new.sv", "module leaf2; endmodule\n")},
    };
    uint64_t seq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        read(c.message, ++seq);
        EXPECT_FALSE(answered());
        publish(seq - 1); // a compile that began before the message
        EXPECT_FALSE(answered());
        publish(seq);
        EXPECT_TRUE(answered());
    }
    // Requests and the editor's own notifications change nothing.
    read(message("textDocument/completion", {}), ++seq);
    read(message("initialize", {{"capabilities", json::object()}}), ++seq);
    read(message("$/cancelRequest", {{"id", 1}}), ++seq);
    EXPECT_TRUE(answered());
}

TEST_F(EarlyAnswers, AnEditThatDeclaresTheNameAnewWaits) {
    read(change(other, "module other;\nendmodule\nmodule leaf;\nendmodule\n"), 1);
    EXPECT_FALSE(answered());
    read(change(other, "module other;\n  leaf u ();\nendmodule\n"), 2);
    EXPECT_TRUE(answered());
}

} // namespace
} // namespace brevant
