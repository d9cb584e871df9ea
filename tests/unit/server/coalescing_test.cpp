// Edits that wait on the input together are compiled once, and what the editor is told
// stays right: the last publication of a file is its newest state, and every request is
// answered after the changes sent before it.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project/paths.h"
#include "project/project.h"
#include "server/frames.h"
#include "server/language_client.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

using nlohmann::json;
using testing::LogCapture;

constexpr std::string_view BROKEN = "module top;\n  missing_a u ();\nendmodule\n";

json notification(std::string_view method, json params) {
    return json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

json change(const std::filesystem::path& file, std::string_view text) {
    return notification("textDocument/didChange",
                        {{"textDocument", {{"uri", path_to_uri(file)}}},
                         {"contentChanges", json::array({{{"text", text}}})}});
}

json position_request(int id, std::string_view method, const std::filesystem::path& file, int line,
                      int character) {
    return json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", method},
                {"params",
                 {{"textDocument", {{"uri", path_to_uri(file)}}},
                  {"position", {{"line", line}, {"character", character}}}}}};
}

size_t lines_starting(const LogCapture& log, std::string_view start) {
    return std::ranges::count_if(log.lines(),
                                 [&](const std::string& line) { return line.starts_with(start); });
}

class Coalescing : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write(".hdl-project", "{}");
        top = dir.write("top.sv", BROKEN);
    }
    void TearDown() override {
        current_project.reset();
    }

    /// Serves `messages` as if they all waited on the input at once, the project being
    /// opened first; returns what was written.
    std::vector<json> serve(const std::vector<json>& messages) {
        std::string input = frame_message(notification("setProjectPath", {{"path", dir.path()}}));
        for (const json& message : messages)
            input += frame_message(message);
        std::istringstream in(input);
        std::ostringstream out;
        {
            auto client = std::make_shared<LanguageClient>(in, out);
            client->init();
            client->run();
        }
        return testing::take_frames(out);
    }

    /// The "diagnostics" of every publication for `file`, in order.
    std::vector<json> publications_of(const std::vector<json>& frames,
                                      const std::filesystem::path& file) {
        std::vector<json> found;
        for (const json& frame : frames) {
            if (frame.value("method", "") == "textDocument/publishDiagnostics" &&
                frame["params"]["uri"] == path_to_uri(file))
                found.push_back(frame["params"]["diagnostics"]);
        }
        return found;
    }

    testing::TempDir dir;
    std::filesystem::path top;
};

// An editor that pulls diagnostics after every change (Neovim 0.11) does not break the run.
TEST_F(Coalescing, QuickEditsCompileOnceAndTheLastOneDecidesThePublication) {
    LogCapture log(spdlog::level::info);
    const json pull{{"jsonrpc", "2.0"},
                    {"id", 9},
                    {"method", "textDocument/diagnostic"},
                    {"params", {{"textDocument", {{"uri", path_to_uri(top)}}}}}};
    auto frames = serve({change(top, "module top;\n  missing_b u ();\nendmodule\n"), pull,
                         change(top, "module top;\n  missing_c u ();\nendmodule\n"),
                         change(top, "module top;\nendmodule\n")});

    auto published = publications_of(frames, top);
    ASSERT_EQ(published.size(), 2U);
    EXPECT_EQ(published[0].size(), 1U); // the broken file as opened
    EXPECT_EQ(published[1], json::array());
    EXPECT_EQ(log.count("info", "More messages waiting: compile put off"), 2U);
    EXPECT_EQ(lines_starting(log, "[info] Time to find and send diagnostics: "), 2U);
}

TEST_F(Coalescing, CompletionBehindTwoEditsIsAnsweredAgainstTheSecond) {
    LogCapture log(spdlog::level::info);
    auto frames = serve({change(top, "module top;\n  as\nendmodule\n"),
                         change(top, "module top;\n  fi\nendmodule\n"),
                         position_request(5, "textDocument/completion", top, 1, 4)});

    auto reply = std::ranges::find_if(frames, [](const json& f) { return f.contains("id"); });
    ASSERT_NE(reply, frames.end());
    std::vector<std::string> labels;
    for (const json& item : (*reply)["result"]["items"])
        labels.push_back(item["label"]);
    EXPECT_EQ(labels, std::vector<std::string>{"final"});
    // Answered from the changed text without waiting: the edits' compile comes after.
    EXPECT_EQ(publications_of({reply, frames.end()}, top).size(), 1U);
    EXPECT_EQ(lines_starting(log, "[info] Time to find and send diagnostics: "), 2U);
}

TEST_F(Coalescing, OtherRequestsWaitForTheCompileOfTheEditsBeforeThem) {
    const auto leaf = dir.write("leaf.sv", "module leaf; endmodule\n");
    dir.write("top.sv", "module top; leaf u (); endmodule\n");
    auto frames = serve({change(leaf, "\n\nmodule leaf; endmodule\n"),
                         position_request(6, "textDocument/definition", top, 0, 13)});

    ASSERT_FALSE(frames.empty());
    const json& reply = frames.back();
    ASSERT_EQ(reply["id"], 6);
    ASSERT_EQ(reply["result"].size(), 1U);
    EXPECT_EQ(reply["result"][0]["range"]["start"]["line"], 2);
}

TEST_F(Coalescing, EachCompileMakesItsModuleListAndAFailedOneIsNotRetried) {
    serve({});
    ASSERT_TRUE(current_project && current_project->cached_compilation);
    EXPECT_TRUE(current_project->indexes.modules);

    // A project that does not compile is not compiled again behind the editor's back.
    std::filesystem::remove(top);
    LogCapture log(spdlog::level::info);
    serve({});
    EXPECT_FALSE(current_project->cached_compilation);
    EXPECT_EQ(log.count("error", "No target files found for compilation"), 1U);
}

} // namespace
} // namespace brevant
