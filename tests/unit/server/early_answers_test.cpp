// Which requests the reader thread answers from the last compile's snapshot, as the editor's
// messages come in: the newest texts count, and a message that may change the project holds
// every answer back until the main thread has judged it (a compile that saw it, or its word
// that it changed nothing a compile reads).
#include <gtest/gtest.h>

#include "compile/definition_snapshot.h"
#include "compile/hand_project.h"
#include "project/paths.h"
#include "server/early_answers.h"
#include "server/packet_handler.h"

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

json request(std::string_view method, const std::filesystem::path& file, uint64_t line,
             uint64_t character) {
    json asked = message(method, {{"textDocument", {{"uri", path_to_uri(file)}}},
                                  {"position", {{"line", line}, {"character", character}}}});
    asked["id"] = 1;
    return asked;
}

class Early : public ::testing::Test {
protected:
    void SetUp() override {
        leaf = f.target("p/leaf.sv", LEAF);
        top = f.target("p/top.sv", TOP);
        f.project.collect_diagnostics();
        f.project.modules_of(f.project.cached_compilation);
        snapshot = make_definition_snapshot(f.project);
    }

    /// Message number `seq` read from the editor.
    void read(const json& message, uint64_t seq) {
        const std::string method = message.value("method", "");
        early.observe(message, method, seq, changes_the_project(method));
    }

    /// Whether the definition of leaf's instance in top.sv is answered, and rightly.
    bool answered(uint64_t line = 1) {
        auto found = early.definition(request("textDocument/definition", top, line, 3));
        if (found) {
            EXPECT_EQ(found->size(), 1U);
        }
        return found.has_value();
    }

    testing::OneUnitProject f;
    EarlyAnswers early;
    std::filesystem::path leaf, top;
    std::shared_ptr<const DefinitionSnapshot> snapshot;
};

TEST_F(Early, FollowTheEditorsTexts) {
    early.publish(snapshot, 0);
    EXPECT_TRUE(answered());
    read(open(top, TOP), 1);
    EXPECT_TRUE(answered()); // opened as compiled
    read(change(top, "\nmodule top;\n  leaf u ();\nendmodule\n"), 2);
    // Nothing stands on that line now: the answer is that there is nothing.
    auto moved_away = early.definition(request("textDocument/definition", top, 1, 3));
    ASSERT_TRUE(moved_away);
    EXPECT_TRUE(moved_away->empty());
    EXPECT_TRUE(answered(2));
    read(change(leaf, "// unsaved\n"), 3);
    read(close(leaf), 4);
    EXPECT_TRUE(answered(2)); // the disk's text counts again
}

TEST_F(Early, WaitForTheMainThreadsJudgementOfWhatMayChangeTheProject) {
    early.publish(snapshot, 0);
    struct Case {
        const char* what;
        json message;
    };
    const Case cases[] = {
        {"a setting", message("setMacros", {{"macros", json::array()}})},
        {"another project", message("setProjectPath", {{"path", f.dir.path()}})},
        {"shutdown", message("shutdown", nullptr)},
        {"a file new to the compile", open(f.dir.path() / "p" / "new.sv", "module x; endmodule\n")},
    };
    uint64_t seq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        read(c.message, ++seq);
        EXPECT_FALSE(answered());
        early.publish(snapshot, seq - 1); // a compile that began before the message
        EXPECT_FALSE(answered());
        early.confirm(seq); // it changed nothing a compile reads, or a compile saw it
        EXPECT_TRUE(answered());
    }
    // Requests, the editor's own notifications and methods the server does not know change
    // nothing.
    for (std::string_view method :
         {"textDocument/completion", "initialize", "$/cancelRequest", "$/setTrace",
          "workspace/didChangeConfiguration", "textDocument/didSave", "no/suchMethod"})
        read(message(method, json::object()), ++seq);
    EXPECT_TRUE(answered());
}

TEST_F(Early, DocumentsOpenedBeforeTheFirstSnapshotWaitOnlyForTheMainThreadsWord) {
    // The order editors send: the project, then its documents while the first compile runs.
    read(message("setProjectPath", {{"path", f.dir.path()}}), 1);
    read(open(top, TOP), 2);
    EXPECT_FALSE(answered());
    early.publish(snapshot, 1); // the first compile saw the project, not the document
    EXPECT_FALSE(answered());
    early.confirm(2); // opening it compiled nothing
    read(change(top, "module top;\n  leaf u ();\n  leaf v ();\nendmodule\n"), 3);
    EXPECT_TRUE(answered(2));
}

TEST_F(Early, CompletionsComeFromTheNewestLineAndTheCompilesModules) {
    early.publish(snapshot, 0);
    auto complete = [&](const std::filesystem::path& file, uint64_t line, uint64_t character) {
        return early.completion(request("textDocument/completion", file, line, character));
    };
    EXPECT_FALSE(complete(top, 1, 0)); // the main thread answers for a document not held
    read(open(top, TOP), 1);
    read(change(top, "module top;\n  le\nendmodule\n"), 2);
    auto input = complete(top, 1, 4);
    ASSERT_TRUE(input);
    EXPECT_EQ(input->line_text, "  le");
    EXPECT_EQ(input->modules->size(), 2U);
    const auto outside = f.dir.path() / "elsewhere.sv";
    read(open(outside, "le"), 3);
    early.confirm(3);
    EXPECT_FALSE(complete(outside, 0, 2)); // no root unit holds it
    read(message("setMacros", {{"macros", json::array()}}), 4);
    EXPECT_FALSE(complete(top, 1, 4));
}

} // namespace
} // namespace brevant
