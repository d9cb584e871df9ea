// Find-and-report: pending warnings sent once (the file-limit warning once per
// registration), publication bookkeeping, and what happens when the client is gone.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project/created_project.h"
#include "project/project.h"
#include "server/frames.h"
#include "server/language_client.h"
#include "server/packet_handler.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

using nlohmann::json;
using testing::take_frames;

// Used both to register the warning and as the key of the expected pending_warnings map, which
// compares string_view keys by their characters.
constexpr std::string_view OTHER_WARNING = "Other warning";

// An error one position wide at column 2 of `line`, always with code "X"; the tests below change
// the code to "Y" to see which of two alike records is kept.
DiagnosticRecord record(const std::filesystem::path& file, std::string message, uint64_t line) {
    return DiagnosticRecord{file, std::move(message), SEVERITY_ERROR, {line, 2}, {line, 2}, "X"};
}

class ReportHandlers : public ::testing::Test {
protected:
    // current_project is not a member of the fixture, so TearDown resets it to keep one test's
    // project from reaching the next.
    void SetUp() override {
        // A project without targets: every compile fails, so collections are empty.
        current_project = testing::create_project(dir);
        ASSERT_TRUE(current_project);
        // The input stream stays empty; the client writes its frames into `output`, which
        // take_frames parses and empties.
        client = std::make_shared<LanguageClient>(input, output);
        handler = std::make_unique<PacketHandler>(client);
    }
    void TearDown() override {
        current_project.reset();
    }

    testing::TempDir dir;
    std::istringstream input;
    std::ostringstream output;
    std::shared_ptr<LanguageClient> client;
    std::unique_ptr<PacketHandler> handler;
};

TEST_F(ReportHandlers, WarningsAreSentOnceAndTheFileLimitWarningLeaves) {
    current_project->register_warning(OTHER_WARNING);
    current_project->register_warning(FILE_LIMIT_WARNING);
    testing::LogCapture log;

    // The file-limit warning is sent first even though it was registered second, and goes out with
    // type 2.
    EXPECT_TRUE(handler->find_and_report());
    auto frames = take_frames(output);
    ASSERT_EQ(frames.size(), 2u); // no diagnostics, none published before: no publication
    EXPECT_EQ(frames[0], (json{{"jsonrpc", "2.0"},
                               {"method", "backend/warning"},
                               {"params", {{"message", FILE_LIMIT_WARNING}, {"type", 2}}}}));
    EXPECT_EQ(frames[1]["params"]["message"], OTHER_WARNING);
    // A sent warning stays registered and is marked true, while the file-limit warning is dropped,
    // so a later registration can send it again.
    EXPECT_EQ(current_project->pending_warnings,
              (std::map<std::string_view, bool>{{OTHER_WARNING, true}}));

    // The second run sends no frame but logs the other warning again: 2 log lines for it against 1
    // for the file-limit warning, and one compile failure per run.
    EXPECT_TRUE(handler->find_and_report());
    EXPECT_TRUE(take_frames(output).empty());
    EXPECT_EQ(log.count("warning", "Compiler warning: Other warning"), 2u);
    EXPECT_EQ(
        log.count("warning", std::string("Compiler warning: ") + std::string(FILE_LIMIT_WARNING)),
        1u);
    EXPECT_EQ(log.count("error", "Compilation failed: Failed to add target files to compilation"),
              2u);
    // has_part matches a prefix of the line, since the elapsed time that follows varies.
    EXPECT_TRUE(log.has_part("info", "Time to find and send diagnostics: "));
}

TEST_F(ReportHandlers, OnlyChangedListsArePublishedAndOpenedDocumentsGetTheirsAnyway) {
    const std::filesystem::path a = "/p/a.sv", b = "/p/b.sv", opened = "/p/opened.sv";
    ASSERT_TRUE(handler->publish_diagnostics({record(a, "a1", 1), record(b, "b1", 4)}));
    EXPECT_EQ(take_frames(output).size(), 2u);

    // The same lists: nothing is sent. A code the editor is not shown counts as the same,
    // and is kept for the queries that read it.
    DiagnosticRecord recoded = record(a, "a1", 1);
    // Only the code differs, and it is not part of the sent JSON, so the lists compare equal, yet
    // the stored record takes the new code.
    recoded.code = "Y";
    ASSERT_TRUE(handler->publish_diagnostics({recoded, record(b, "b1", 4)}));
    EXPECT_TRUE(take_frames(output).empty());
    EXPECT_EQ(current_project->published_diagnostics.at(a)[0].code, "Y");

    // One file changed (its diagnostic moved a line), two documents opened: the changed
    // file, and each opened document with its list, changed or not.
    current_project->opened_unpublished = {a, opened};
    ASSERT_TRUE(handler->publish_diagnostics({record(a, "a1", 1), record(b, "b1", 5)}));
    auto frames = take_frames(output);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0]["params"]["uri"], "file:///p/a.sv");
    EXPECT_EQ(frames[0]["params"]["diagnostics"].size(), 1u);
    EXPECT_EQ(frames[1]["params"]["uri"], "file:///p/b.sv");
    EXPECT_EQ(frames[1]["params"]["diagnostics"][0]["range"]["start"]["line"], 5);
    EXPECT_EQ(frames[2]["params"],
              (json{{"uri", "file:///p/opened.sv"}, {"diagnostics", json::array()}}));
    // Each publication empties opened_unpublished, so an opened document gets its list only once.
    EXPECT_TRUE(current_project->opened_unpublished.empty());

    // Opened while nothing is compiled: the lists as last published.
    current_project->opened_unpublished = {b};
    ASSERT_TRUE(handler->publish_opened());
    frames = take_frames(output);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["params"]["diagnostics"][0]["message"], "b1");
}

TEST_F(ReportHandlers, PublicationsCarryWholeListsAndClearGoneFilesOnce) {
    const std::filesystem::path a = "/p/a.sv", b = "/p/b.sv";

    ASSERT_TRUE(
        handler->publish_diagnostics({record(b, "b1", 4), record(a, "a1", 1), record(a, "a2", 0)}));
    auto frames = take_frames(output);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]["params"]["uri"], "file:///p/a.sv");
    EXPECT_EQ(frames[0]["params"]["diagnostics"].size(), 2u);
    // The sent diagnostic has no code member, SEVERITY_ERROR is written as 1, and every diagnostic
    // carries the same source.
    EXPECT_EQ(frames[0]["params"]["diagnostics"][0],
              (json{{"message", "a1"},
                    {"range",
                     {{"start", {{"line", 1}, {"character", 2}}},
                      {"end", {{"line", 1}, {"character", 2}}}}},
                    {"severity", 1},
                    {"source", "HDL Corvella"}}));
    EXPECT_EQ(frames[0]["params"]["diagnostics"][1]["message"], "a2");
    EXPECT_EQ(frames[1]["params"]["uri"], "file:///p/b.sv");
    EXPECT_EQ(current_project->published_diagnostics.size(), 2u);

    // a no longer has diagnostics, so it gets an empty list once, in the same pass as b's new
    // list, and leaves the published map.
    ASSERT_TRUE(handler->publish_diagnostics({record(b, "b2", 5)}));
    frames = take_frames(output);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]["params"],
              (json{{"uri", "file:///p/a.sv"}, {"diagnostics", json::array()}}));
    EXPECT_EQ(frames[1]["params"]["diagnostics"][0]["message"], "b2");
    ASSERT_EQ(current_project->published_diagnostics.size(), 1u);
    EXPECT_EQ(current_project->published_diagnostics.at(b)[0].code, "X");

    ASSERT_TRUE(handler->publish_diagnostics({}));
    EXPECT_EQ(take_frames(output).size(), 1u); // b cleared
    // Nothing is published any more, so this second empty call has no file to clear and writes
    // nothing.
    ASSERT_TRUE(handler->publish_diagnostics({}));
    EXPECT_TRUE(take_frames(output).empty());
    EXPECT_TRUE(current_project->published_diagnostics.empty());
}

TEST_F(ReportHandlers, EachDiagnosticIsPublishedOnce) {
    const std::filesystem::path a = "/p/a.sv", b = "/p/b.sv";
    DiagnosticRecord as_warning = record(a, "a1", 1);
    as_warning.severity = SEVERITY_WARNING;
    DiagnosticRecord wider = record(a, "a1", 1);
    wider.end.character = 9;
    DiagnosticRecord other_code = record(a, "a1", 1);
    other_code.code = "Y";

    // Records alike in file, range, severity and message are one diagnostic, whatever
    // their code; a record that differs in any of them is another.
    ASSERT_TRUE(handler->publish_diagnostics(
        {record(a, "a1", 1), record(b, "a1", 1), record(a, "a1", 1), as_warning, other_code,
         record(a, "a1", 2), wider, record(a, "a2", 1), record(a, "a1", 1)}));
    auto frames = take_frames(output);
    ASSERT_EQ(frames.size(), 2u);
    const json& sent = frames[0]["params"]["diagnostics"];
    const auto& kept = current_project->published_diagnostics.at(a);
    ASSERT_EQ(sent.size(), 5u);
    ASSERT_EQ(kept.size(), 5u);
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(sent[i]["message"], kept[i].message);
        EXPECT_EQ(sent[i]["severity"], kept[i].severity);
        EXPECT_EQ(sent[i]["range"]["start"]["line"], kept[i].start.line);
        EXPECT_EQ(sent[i]["range"]["end"]["character"], kept[i].end.character);
    }
    // The first of the merged records is the one kept, so its code stays "X" and not "Y".
    EXPECT_EQ(kept[0].code, "X");
    EXPECT_EQ(kept[1].severity, SEVERITY_WARNING);
    EXPECT_EQ(kept[2].start.line, 2u);
    EXPECT_EQ(kept[3].end.character, 9u);
    EXPECT_EQ(kept[4].message, "a2");
    // b's record is alike in message and range but lies in another file, so it is kept apart.
    EXPECT_EQ(frames[1]["params"]["diagnostics"].size(), 1u);
}

TEST_F(ReportHandlers, WithoutProjectNothingIsDone) {
    current_project.reset();
    testing::LogCapture log;
    // Both calls return false, log the missing project and return before the timing line or any
    // frame.
    EXPECT_FALSE(handler->publish_diagnostics({record("/p/a.sv", "a", 0)}));
    EXPECT_FALSE(handler->find_and_report());
    EXPECT_TRUE(log.has("error", "Find and report: No current project"));
    EXPECT_FALSE(log.has_part("info", "Time to find and send diagnostics"));
    EXPECT_TRUE(output.str().empty());
}

TEST_F(ReportHandlers, ClientGoneWarningsStillSettleAndPublicationIsRecorded) {
    client.reset();
    current_project->register_warning(OTHER_WARNING);
    current_project->register_warning(FILE_LIMIT_WARNING);
    testing::LogCapture log;

    // With the client gone a send returns false, but find_and_report still succeeds and settles
    // the warnings as if they were sent.
    EXPECT_FALSE(handler->send_warning("anything"));
    EXPECT_TRUE(handler->find_and_report());
    EXPECT_TRUE(log.has("error", "Failed to send warning: Other warning"));
    EXPECT_TRUE(log.has_part("error", "Failed to send warning: Exceeded max files"));
    EXPECT_EQ(current_project->pending_warnings,
              (std::map<std::string_view, bool>{{OTHER_WARNING, true}}));

    // Publication still returns true and records the list, so the next compile compares against
    // it.
    EXPECT_TRUE(handler->publish_diagnostics({record("/p/a.sv", "a", 0)}));
    EXPECT_EQ(current_project->published_diagnostics.size(), 1u);
}

} // namespace
} // namespace brevant
