// Tests of the module list that completion builds its instantiation snippets from, and of
// cutting a parameter's default text out of the source.
#include <gtest/gtest.h>

#include <slang/ast/symbols/CompilationUnitSymbols.h>
#include <slang/ast/symbols/InstanceSymbols.h>
#include <slang/text/SourceLocation.h>

#include "compile/cached_compilation.h"
#include "compile/hand_project.h"
#include "project/project.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

using testing::cache_compilation;
using testing::LogCapture;
using testing::TempDir;

// Writes the source as design.sv in a fresh temporary folder, caches a compilation of that one
// file and returns the list by value, so the result is kept after the folder and project go out of
// scope.
std::vector<ModuleInfo> modules_of(std::string_view source) {
    TempDir dir;
    Project project;
    cache_compilation(project, {dir.write("design.sv", source)});
    return project.list_modules();
}

// Linear search that returns the first module with this name, or nullptr when there is none; the
// pointer is valid only while the passed vector lives.
const ModuleInfo* find_module(const std::vector<ModuleInfo>& modules, std::string_view name) {
    for (const ModuleInfo& module : modules) {
        if (module.name == name)
            return &module;
    }
    return nullptr;
}

using Parameters = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Keeps the order of module.parameters, so the comparisons also check declaration order.
Parameters parameters_of(const ModuleInfo& module) {
    Parameters result;
    for (const ParameterInfo& parameter : module.parameters)
        result.emplace_back(parameter.name, parameter.default_value);
    return result;
}

struct ParameterCase {
    const char* what;
    // Each case source must declare a module named m, since the loop below looks it up by that
    // name.
    const char* source; // declares module m
    // Each default is nullopt where no text can be cut: no default at all, or one that ends inside
    // a macro expansion.
    Parameters expected;
};

TEST(ModuleList, ListsOverridableParametersWithTheirDefaultTexts) {
    const ParameterCase cases[] = {
        {"header list, two names in one declaration",
         "module m #(parameter W = 8, D = 4) (input logic clk, output logic q); endmodule",
         {{"W", "8"}, {"D", "4"}}},
        {"type parameter with a default type, value parameter without default",
         "module m #(parameter type T = logic [7:0], parameter N) (); endmodule",
         {{"T", "logic [7:0]"}, {"N", std::nullopt}}},
        {"header localparam and body parameters are local",
         "module m #(parameter A = 1, localparam L = 2) (); parameter P = 3; localparam Q = 4; "
         "endmodule",
         {{"A", "1"}}},
        {"body type parameter of a module without header list is listed",
         "module m; parameter P = 1; parameter type T = int; localparam L = 0; endmodule",
         {{"T", "int"}}},
        {"default over two lines keeps its line break, blanks after = dropped",
         "module m #(parameter W =   WIDTH_A +\n    WIDTH_B // trailing\n) (); "
         "localparam WIDTH_A = 1; localparam WIDTH_B = 2; endmodule",
         {{"W", "WIDTH_A +\n    WIDTH_B"}}},
        {"default that ends inside a macro expansion has no text",
         "`define WIDTH 8\nmodule m #(parameter W = `WIDTH, parameter V = 2) (); endmodule",
         {{"W", std::nullopt}, {"V", "2"}}},
    };
    // ASSERT_NE inside the loop returns from the whole test, so a case with no module m stops the
    // remaining cases from running.
    for (const ParameterCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto modules = modules_of(c.source);
        const ModuleInfo* m = find_module(modules, "m");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(parameters_of(*m), c.expected);
    }
}

TEST(ModuleList, LogsHowEachParameterDeclarationWasTaken) {
    // The capture is created before compiling, so the messages logged while listing are seen.
    LogCapture log;
    modules_of("module m #(parameter W = 8, localparam L = 1, parameter type T = int) (); "
               "endmodule\n"
               "module n; parameter P = 1; endmodule");
    EXPECT_TRUE(log.has("debug", "Port param: parameter W = 8"));
    // has_part because the test does not fix the text that follows the prefix for the header
    // localparam.
    EXPECT_TRUE(log.has_part("debug", "Local param: "));
    EXPECT_TRUE(log.has("debug", "Type param: T"));
    // Of the four declarations W, L, T and P, the three checks above cover W, L and T, so exactly
    // one declaration must end up under this message.
    EXPECT_EQ(log.count("debug", "Unknown parameter type"), 1U);
}

/// The port names slang gives a module's default instance when it elaborates it.
std::vector<std::string> elaborated_ports(slang::ast::Compilation& compilation,
                                          std::string_view module) {
    // Filters by name and by kind Definition, since getDefinitions can return other kinds of
    // symbols; createDefault elaborates an instance with default parameters. Several matching
    // definitions would have their port names appended one after another, and no match gives an
    // empty list.
    std::vector<std::string> names;
    for (const slang::ast::Symbol* symbol : compilation.getDefinitions()) {
        if (symbol->name != module || symbol->kind != slang::ast::SymbolKind::Definition)
            continue;
        auto& instance = slang::ast::InstanceSymbol::createDefault(
            compilation, symbol->as<slang::ast::DefinitionSymbol>());
        for (const slang::ast::Symbol* port : instance.body.getPortList())
            names.emplace_back(port->name);
    }
    return names;
}

// Ports are read from the header's syntax, without elaborating the module; every name
// must be the one slang gives the port when it does elaborate it.
TEST(ModuleList, ListsPortsOfEveryHeaderStyleInPortOrder) {
    TempDir dir;
    Project project;
    // The interface bus supplies the modport bus.mp that non_ansi_bus and with_bus use as a port
    // type.
    cache_compilation(
        project, {dir.write("design.sv",
                            "interface bus; logic v; modport mp(input v); endinterface\n"
                            "module ansi(input logic clk, rst, output logic [3:0] q); endmodule\n"
                            "module explicit_ansi(input .a(x), output .b({y, z})); logic x, y, z; "
                            "endmodule\n"
                            "module non_ansi(a, b); input a; output b; endmodule\n"
                            "module non_ansi_forms(.e(a), {b, c}, d[1:0], , .f()); input a, b, c; "
                            "input [3:0] d; endmodule\n"
                            "module non_ansi_bus(p); bus.mp p; endmodule\n"
                            "module with_bus(bus.mp port, input x); endmodule\n"
                            "module no_ports; endmodule\n"
                            "module empty_list(); endmodule\n")});
    const auto& modules = project.list_modules();
    struct Expected {
        const char* module;
        std::vector<std::string> ports;
    };
    // non_ansi_forms: .e(a) and .f() are named ports, while the concatenation {b, c}, the part
    // select d[1:0] and the empty slot between the commas have no name, which gives e, three empty
    // names and f.
    const Expected expected[] = {
        {"ansi", {"clk", "rst", "q"}},
        {"explicit_ansi", {"a", "b"}},
        {"non_ansi", {"a", "b"}},
        {"non_ansi_forms", {"e", "", "", "", "f"}},
        {"non_ansi_bus", {"p"}},
        {"with_bus", {"port", "x"}},
        {"no_ports", {}},
        {"empty_list", {}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.module);
        const ModuleInfo* m = find_module(modules, e.module);
        // ASSERT ends the whole test if a module is missing from the list.
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->ports, e.ports);
        // Ties the names read from syntax to what slang itself produces when it elaborates the
        // module.
        EXPECT_EQ(m->ports, elaborated_ports(*project.cached_compilation, e.module));
    }
}

TEST(ModuleList, ListsOnlyModulesInByteOrderOfTheirNames) {
    auto modules = modules_of("module alu; endmodule\n"
                              "module Alu; endmodule\n"
                              "interface intf; endinterface\n"
                              "program prog; endprogram\n"
                              "primitive prim(output o, input a); table 0 : 0; 1 : 1; endtable "
                              "endprimitive\n"
                              "package pkg; endpackage\n"
                              "module ALU; endmodule\n"
                              "module al; endmodule\n");
    std::vector<std::string> names;
    for (const ModuleInfo& module : modules)
        names.push_back(module.name);
    // Byte order puts upper case first ('A' is 65, 'a' is 97), and "al" comes before "alu" as its
    // prefix; the interface, program, primitive and package are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"ALU", "Alu", "al", "alu"}));
}

// An instance must name an escaped identifier with its backslash and the blank that ends it.
TEST(ModuleList, EscapedNamesKeepTheirBackslashAndEndingBlank) {
    // In the C++ literal "\\" is a single backslash; each escaped identifier ends at the blank
    // after it.
    auto modules = modules_of("module \\weird+name #(parameter \\W- = 2, V = 1) "
                              "(input \\a+b , input c); endmodule\n"
                              "module \\plain (input \\d ); endmodule\n");
    ASSERT_EQ(modules.size(), 2U);
    // Both escaped names begin with a backslash, so the next byte decides the order: 'p' (112)
    // comes before 'w' (119).
    EXPECT_EQ(modules[0].name, "\\plain ");
    EXPECT_EQ(modules[0].ports, (std::vector<std::string>{"\\d "}));
    EXPECT_EQ(modules[1].name, "\\weird+name ");
    // c is an ordinary identifier and so carries no trailing blank, unlike the escaped port before
    // it.
    EXPECT_EQ(modules[1].ports, (std::vector<std::string>{"\\a+b ", "c"}));
    EXPECT_EQ(parameters_of(modules[1]), (Parameters{{"\\W- ", "2"}, {"V", "1"}}));
}

TEST(ModuleList, TwoCallsOnOneCachedCompilationGiveEqualLists) {
    TempDir dir;
    Project project;
    cache_compilation(project,
                      {dir.write("a.sv", "module a #(parameter W = 1) (input x); endmodule"),
                       dir.write("b.sv", "module b (output y); a u (.x(y)); endmodule")});
    // Two calls on the same cached compilation; the checks compare index by index, so the order
    // must match too.
    auto first = project.list_modules();
    auto second = project.list_modules();
    ASSERT_EQ(first.size(), 2U);
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i].name, first[i].name);
        EXPECT_EQ(second[i].ports, first[i].ports);
        EXPECT_EQ(parameters_of(second[i]), parameters_of(first[i]));
    }
}

TEST(ModuleList, IsEmptyWhenTheProjectCannotBeCompiled) {
    TempDir dir;
    Project project;
    // A principal unit rooted at the temporary folder with no target files, which the test expects
    // to fail to compile.
    testing::add_unit(project, dir.path(), {}, /*principal=*/true);
    LogCapture log;
    EXPECT_TRUE(project.list_modules().empty());
    EXPECT_TRUE(log.has("error", "Failed to compile project"));
}

// Ranges built by hand over two in-memory buffers.
TEST(DefaultValueText, CutsTheTextAfterTheEqualsSignOrGivesNone) {
    Project project;
    // Only a source manager is set up by hand; no compilation is needed to cut text out of a
    // range.
    project.source_manager = std::make_shared<slang::SourceManager>();
    // Three declarations in one buffer: W with blanks and a tab after the =, V with nothing but
    // blanks after it, and X with no = at all.
    const std::string_view text = "parameter W = \t 16 ;parameter V =   ;parameter X 3;";
    auto buffer = project.source_manager->assignText("/virtual/a.sv", text);
    // A second buffer, used only to end a range in a different buffer from its start.
    auto other = project.source_manager->assignText("/virtual/b.sv", "= 1");
    auto at = [&](size_t offset) { return slang::SourceLocation(buffer.id, offset); };
    // at(w_eq + 6) spans "= \t 16" exactly: '=', blank, tab, blank, '1', '6', so the cut text is
    // "16".
    const size_t w_eq = text.find("= \t 16");
    // at(v_eq + 4) spans the = and its three blanks and stops just before the ';'.
    const size_t v_eq = text.find("=   ;");
    // at(x_name + 3) spans "X 3", which holds no = sign.
    const size_t x_name = text.find("X 3");

    struct Case {
        const char* what;
        slang::SourceRange range;
        std::optional<std::string> expected;
        const char* error; // logged at error, or null
    };
    const Case cases[] = {
        {"blanks and tab after = are skipped", {at(w_eq), at(w_eq + 6)}, "16", nullptr},
        {"range without =", {at(x_name), at(x_name + 3)}, std::nullopt, nullptr},
        {"only white space after =", {at(v_eq), at(v_eq + 4)}, std::nullopt, nullptr},
        {"range over two buffers",
         {at(w_eq), slang::SourceLocation(other.id, 3)},
         std::nullopt,
         nullptr},
        {"end beyond the buffer",
         {at(w_eq), at(text.size() + 10)},
         std::nullopt,
         "Source text is smaller than the end offset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture for each case, so every case's log is checked on its own; cases without
        // an expected error must leave the log completely empty.
        LogCapture log;
        EXPECT_EQ(project.default_value_text(c.range), c.expected);
        if (c.error)
            EXPECT_TRUE(log.has("error", c.error));
        else
            EXPECT_TRUE(log.lines().empty());
    }
}

TEST(DefaultValueText, NeedsASourceManager) {
    Project project;
    LogCapture log;
    // A default-constructed Project has no source manager, so even an empty range gives nullopt
    // and logs this error.
    EXPECT_EQ(project.default_value_text(slang::SourceRange()), std::nullopt);
    EXPECT_TRUE(log.has("error", "Source manager not available"));
}

} // namespace
} // namespace brevant

namespace brevant {
namespace {

// Port names are kept per compilation: a new compilation must never see the ports of
// the one before it, even when the module keeps its name.
TEST(ModuleList, PortsFollowTheCompilationTheyCameFrom) {
    TempDir dir;
    Project project;
    auto file = dir.write("design.sv", "module m (input logic a); endmodule");
    cache_compilation(project, {file});
    // Listed twice before the file changes, so the later check shows a change caused by the new
    // compilation rather than by a second call.
    ASSERT_EQ(project.list_modules().at(0).ports, std::vector<std::string>{"a"});
    EXPECT_EQ(project.list_modules().at(0).ports, std::vector<std::string>{"a"});

    // The same path is rewritten and the module keeps its name m, so ports looked up by name alone
    // would still show "a".
    dir.write("design.sv", "module m (input logic b, c); endmodule");
    cache_compilation(project, {file});
    EXPECT_EQ(project.list_modules().at(0).ports, (std::vector<std::string>{"b", "c"}));
}

} // namespace
} // namespace brevant
