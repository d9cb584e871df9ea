// Writing into an instance through a hierarchical name (`assign dut.net = ...;`) where the
// instance's body first came from slang's instance cache: the instances on the name's path
// get bodies of their own, everything else under them keeps coming from the cache, and the
// published diagnostics stay what they were when everything under the path was elaborated
// again. The expected lists were taken from slang 11.0 before that change; they hold the
// repeats slang reports where one place carries diagnostics with differing arguments.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <slang/ast/ASTVisitor.h>
#include <slang/ast/Compilation.h>

#include "compile/hand_project.h"
#include "project/project.h"

namespace brevant {
namespace {

using Fixture = testing::OneUnitProject;

/// "file:line:column code message" of each record, 1-based, in the published order.
std::vector<std::string> published(const std::vector<DiagnosticRecord>& records) {
    // Builds one string per record in exactly the order collect_diagnostics returned them, so
    // comparing against a list checks order and repeats, not only which diagnostics occur. The
    // record holds 0-based line and character, hence the + 1 on both.
    std::vector<std::string> lines;
    for (const auto& record : records)
        lines.push_back(fmt::format("{}:{}:{} {} {}", record.file.filename().string(),
                                    record.start.line + 1, record.start.character + 1, record.code,
                                    record.message));
    return lines;
}

// One design to compile: the name goes to SCOPED_TRACE, the files are written and made targets,
// and the published lines must equal the expected list.
struct DesignCase {
    std::string_view name;
    // Each path is relative to the temporary folder and begins with "p/", so every file lands
    // inside the folder of the fixture's principal unit.
    std::vector<std::pair<std::string_view, std::string_view>> files;
    // Compared as one vector, so a reordering, a dropped repeat or an extra line each fails the
    // case; the counts and order are what slang reported and are not derived here.
    std::vector<std::string> expected;
};

// A chip of identical blocks in a generate loop and of differently parameterised cells,
// instantiated by an FPGA top and by a testbench that drives two of its nets by name, one
// of them inside a generate block.
const char* CHIP_BLOCKS =
    R"(module blk #(parameter int W = 8) (input logic clk, input logic [W-1:0] a, output logic [W-1:0] y);
  logic [W-1:0] acc;
  always_ff @(posedge clk) acc <= acc ^ a;
  assign y = acc;
endmodule
module trunc #(parameter int W = 4) (input logic [7:0] d, output logic [W-1:0] q);
  assign q = d + 8'd1;
endmodule
module typed #(parameter int W = 4) ();
  logic [W-1:0] v;
  string s;
  initial s = v;
endmodule
)";

// Four identical blk instances in g_blk plus three trunc and two typed cells; the testbench's path
// runs through g_blk[1], so that block lies on the path while the other three blocks and all the
// cells do not.
const char* CHIP = R"(module chip (input logic clk, input logic por_n, output logic [7:0] out [4]);
  logic por_net;
  assign por_net = por_n;
  for (genvar g = 0; g < 4; g++) begin : g_blk
    blk #(.W(8)) u_blk (.clk(clk), .a(out[g]), .y());
  end
  trunc #(.W(4)) u_t4 (.d(8'h0), .q());
  trunc #(.W(2)) u_t2 (.d(8'h0), .q());
  trunc #(.W(4)) u_t4b (.d(8'h0), .q());
  typed #(.W(3)) u_ty3 ();
  typed #(.W(5)) u_ty5 ();
endmodule
)";

// A second top that instantiates chip without any hierarchical name, so a copy of chip that is on
// no path sits beside the testbench's copy.
const char* CHIP_FPGA = R"(module chip_fpga (input logic clk);
  logic [7:0] o [4];
  chip u_chip (.clk(clk), .por_n(1'b1), .out(o));
endmodule
)";

// Two hierarchical assignments: one ends at a net of dut itself, the other goes through the
// generate block g_blk[1] and its u_blk instance down to acc.
const char* CHIP_TB = R"(module tb;
  logic clk, rst_n;
  logic [7:0] o [4];
  chip dut (.clk(clk), .por_n(1'b1), .out(o));
  assign dut.por_net = rst_n;
  assign dut.g_blk[1].u_blk.acc = '0;
endmodule
)";

// A checker module bound into every instance of a differently parameterised IP.
const char* BIND = R"(module ip #(parameter int W = 8) (input logic clk, input logic [W-1:0] data);
  logic busy;
endmodule
module chk (input logic clk, input logic [7:0] d);
endmodule
bind ip chk u_chk (.clk(clk), .d(data));
module soc (input logic clk);
  logic [3:0] a4; logic [15:0] a16;
  logic n;
  ip #(4) u_a (.clk(clk), .data(a4));
  ip #(16) u_b (.clk(clk), .data(a16));
  logic [1:0] a2;
  ip #(2) u_c (.clk(clk), .data(a2));
  ip #(4) u_d (.clk(clk), .data(a4));
endmodule
module soc_fpga (input logic clk);
  soc u_soc (.clk(clk));
endmodule
module tb_soc;
  logic clk;
  soc dut (.clk(clk));
  assign dut.n = 1'b1;
  assign dut.u_b.busy = 1'b0;
endmodule
)";

// Interfaces of two widths driven through interface ports; the name's path ends in one.
const char* INTERFACES = R"(interface bus_if #(parameter int W = 8);
  logic [W-1:0] data;
  logic valid;
endinterface
module prod (bus_if bus);
  assign bus.data = 12'hABC;
endmodule
module leaf #(parameter int W = 2) (input logic [7:0] x);
  logic [W-1:0] q;
  assign q = x;
endmodule
module sys;
  bus_if #(4) b4 ();
  bus_if #(6) b6 ();
  prod p4 (.bus(b4));
  prod p6 (.bus(b6));
  leaf #(3) l3 (.x(8'h1));
  leaf #(5) l5 (.x(8'h1));
endmodule
module sys_fpga;
  sys u_sys ();
endmodule
module tb_sys;
  sys dut ();
  assign dut.b4.valid = 1'b1;
endmodule
)";

// A tree whose parameter shrinks level by level in a generate block; the path goes into it.
const char* TREE = R"(module tree #(parameter int D = 3) (input logic [7:0] x);
  logic [D:0] w;
  assign w = x;
  if (D > 0) begin : g_sub
    tree #(D - 1) l (.x(x));
    tree #(D - 1) r (.x(x));
  end
endmodule
module forest (input logic [7:0] x);
  logic hook;
  tree #(3) u_tree (.x(x));
  tree #(2) u_small (.x(x));
endmodule
module forest_fpga;
  forest u_f (.x(8'h5));
endmodule
module tb_forest;
  forest dut (.x(8'h7));
  assign dut.hook = 1'b0;
  assign dut.u_tree.g_sub.l.w = '0;
endmodule
)";

// A defparam that changes one cell of one copy of the design.
const char* DEFPARAM = R"(module cel #(parameter int W = 4) (input logic [7:0] d);
  logic [W-1:0] q;
  assign q = d;
endmodule
module top_d;
  logic s;
  cel #(4) u_c1 (.d(8'h1));
  cel #(4) u_c2 (.d(8'h1));
  cel #(6) u_c3 (.d(8'h1));
endmodule
module top_d_fpga;
  top_d u_t ();
  top_d u_t2 ();
  defparam u_t.u_c2.W = 2;
endmodule
module top_d_tb;
  top_d dut ();
  assign dut.s = 1'b1;
endmodule
)";

// Diagnostics that compare equal apart from their types are coalesced by the number of
// instances of their definition, which includes those in quiet subtrees below the path.
const char* INSTANCE_COUNTS = R"(module typed #(parameter int W = 4) ();
  logic [W-1:0] v;
  string s;
  if (W > 4) begin : g_wide
    initial s = v;
  end
endmodule
module quietw;
  typed #(3) u_q1 ();
  typed #(3) u_q2 ();
  typed #(3) u_q3 ();
  typed #(3) u_q4 ();
endmodule
module quieter;
  quietw u_qw ();
endmodule
module core;
  logic n;
  typed #(5) u_a [3] ();
  typed #(6) u_b [3] ();
  quieter u_qq ();
endmodule
module core_fpga;
  core u_core ();
endmodule
module core_tb;
  core dut ();
  assign dut.n = 1'b0;
endmodule
)";

// What is checked only after the walk: class specialisations, virtual interfaces, DPI
// imports and attributes inside the instances below the path.
const char* LATE_CHECKS = R"(interface vbus #(parameter int W = 4);
  logic [W-1:0] d;
  assign d = 8'hFF;
endinterface
module gc #(parameter int W = 4) ();
  class C #(parameter int N = 1);
    logic [N-1:0] x;
    function void f();
      x = 16'hFFFF;
    endfunction
  endclass
  C #(W) c;
  virtual vbus #(W) vif;
  import "DPI-C" function void dpi_f(input bit [W-1:0] a);
  (* tag = W *) logic t;
endmodule
module quietg ();
  logic q;
endmodule
module top_l (input logic clk);
  logic n;
  gc #(2) u_g2 ();
  gc #(3) u_g3 ();
  gc #(2) u_g2b ();
  quietg u_q ();
endmodule
module top_l_fpga;
  top_l u_t (.clk(1'b0));
endmodule
module top_l_tb;
  top_l dut (.clk(1'b0));
  assign dut.n = 1'b1;
  assign dut.u_q.q = 1'b0;
endmodule
)";

// Built once, on the first call, as a function-local static; the returned reference stays valid
// for the rest of the program, so the loop in the test can hold it.
const std::vector<DesignCase>& design_cases() {
    static const std::vector<DesignCase> cases = {
        {"chip with an FPGA top and a testbench",
         {{"p/ip/blk.sv", CHIP_BLOCKS},
          {"p/chip/chip.sv", CHIP},
          {"p/chip/chip_fpga.sv", CHIP_FPGA},
          {"p/chip/tb.sv", CHIP_TB}},
         {
             "blk.sv:7:14 WidthTruncate implicit conversion truncates from 8 to 4 bits",
             "blk.sv:7:14 WidthTruncate implicit conversion truncates from 8 to 2 bits",
             "blk.sv:7:14 WidthTruncate implicit conversion truncates from 8 to 4 bits",
             "blk.sv:7:14 WidthTruncate implicit conversion truncates from 8 to 2 bits",
             "blk.sv:7:14 WidthTruncate implicit conversion truncates from 8 to 4 bits",
             "blk.sv:12:13 NoImplicitConversion no implicit conversion from 'logic[2:0]' to "
             "'string'; explicit conversion exists, are you missing a cast?",
         }},
        {"bound instances",
         {{"p/bind.sv", BIND}},
         {
             "bind.sv:6:34 PortWidthExpand implicit conversion of port connection expands from 4 "
             "to 8 bits",
             "bind.sv:6:34 PortWidthExpand implicit conversion of port connection expands from 2 "
             "to 8 bits",
             "bind.sv:6:34 PortWidthExpand implicit conversion of port connection expands from 4 "
             "to 8 bits",
             "bind.sv:6:34 PortWidthExpand implicit conversion of port connection expands from 2 "
             "to 8 bits",
             "bind.sv:6:34 PortWidthExpand implicit conversion of port connection expands from 4 "
             "to 8 bits",
             "bind.sv:6:34 PortWidthTruncate implicit conversion of port connection truncates from "
             "16 to 8 bits",
         }},
        {"interfaces",
         {{"p/interfaces.sv", INTERFACES}},
         {
             "interfaces.sv:6:19 ConstantConversion implicit conversion from 'logic[11:0]' to "
             "'logic[3:0]' changes value from 12'd2748 to 4'b1100",
             "interfaces.sv:6:19 ConstantConversion implicit conversion from 'logic[11:0]' to "
             "'logic[5:0]' changes value from 12'd2748 to 6'b111100",
             "interfaces.sv:6:19 ConstantConversion implicit conversion from 'logic[11:0]' to "
             "'logic[3:0]' changes value from 12'd2748 to 4'b1100",
             "interfaces.sv:6:19 ConstantConversion implicit conversion from 'logic[11:0]' to "
             "'logic[5:0]' changes value from 12'd2748 to 6'b111100",
             "interfaces.sv:10:14 WidthTruncate implicit conversion truncates from 8 to 3 bits",
             "interfaces.sv:10:14 WidthTruncate implicit conversion truncates from 8 to 5 bits",
             "interfaces.sv:10:14 WidthTruncate implicit conversion truncates from 8 to 3 bits",
             "interfaces.sv:10:14 WidthTruncate implicit conversion truncates from 8 to 5 bits",
         }},
        {"parameterised generate tree",
         {{"p/tree.sv", TREE}},
         {
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 4 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 3 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 2 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 1 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 4 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 3 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 2 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 1 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 2 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 1 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 3 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 2 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 1 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 2 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 1 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 3 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 2 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 1 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 2 bits",
             "tree.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 1 bits",
         }},
        {"defparam",
         {{"p/defparam.sv", DEFPARAM}},
         {
             "defparam.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 4 bits",
             "defparam.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 2 bits",
             "defparam.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 6 bits",
             "defparam.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 4 bits",
             "defparam.sv:3:14 WidthTruncate implicit conversion truncates from 8 to 6 bits",
         }},
        {"instance counts",
         {{"p/counts.sv", INSTANCE_COUNTS}},
         {
             "counts.sv:5:15 NoImplicitConversion no implicit conversion from 'logic[5:0]' to "
             "'string'; explicit conversion exists, are you missing a cast?",
         }},
        {"checks after the walk",
         {{"p/late.sv", LATE_CHECKS}},
         {
             "late.sv:3:12 ConstantConversion implicit conversion from 'logic[7:0]' to "
             "'logic[1:0]' changes value from 8'd255 to 2'b11",
             "late.sv:3:12 ConstantConversion implicit conversion from 'logic[7:0]' to "
             "'logic[2:0]' changes value from 8'd255 to 3'b111",
             "late.sv:9:9 ConstantConversion implicit conversion from 'logic[15:0]' to "
             "'logic[1:0]' changes value from 16'd65535 to 2'b11",
             "late.sv:9:9 ConstantConversion implicit conversion from 'logic[15:0]' to "
             "'logic[2:0]' changes value from 16'd65535 to 3'b111",
             "late.sv:9:9 ConstantConversion implicit conversion from 'logic[15:0]' to "
             "'logic[1:0]' changes value from 16'd65535 to 2'b11",
             "late.sv:9:9 ConstantConversion implicit conversion from 'logic[15:0]' to "
             "'logic[2:0]' changes value from 16'd65535 to 3'b111",
             "late.sv:9:9 ConstantConversion implicit conversion from 'logic[15:0]' to "
             "'logic[1:0]' changes value from 16'd65535 to 2'b11",
             "late.sv:14:32 DPISignatureMismatch more than one DPI subroutine with C identifier "
             "'dpi_f' declared with mismatching type signatures",
         }},
    };
    return cases;
}

// Each design gets a fresh fixture, a new temporary folder and Project, so no case shares a
// compilation or an instance cache with another case.
TEST(HierarchicalAssignment, DiagnosticsAreThoseOfElaboratingEverythingBelowThePath) {
    for (const auto& design : design_cases()) {
        SCOPED_TRACE(design.name);
        Fixture f;
        // Files are written in listed order, and target() appends each one to the principal unit's
        // target files in that same order.
        for (const auto& [relative, text] : design.files)
            f.target(relative, text);
        // A mismatch reports the design through the trace above and keeps looping, so one failing
        // design does not hide the others.
        EXPECT_EQ(published(f.project.collect_diagnostics()), design.expected);
    }
}

/// Counts the instances whose bodies were elaborated (not taken from the instance cache).
struct ElaboratedBodies : slang::ast::ASTVisitor<ElaboratedBodies> {
    // Number of instances reached during the walk whose body was elaborated for them.
    size_t count = 0;
    // The visitor calls this overload for every InstanceSymbol it reaches.
    void handle(const slang::ast::InstanceSymbol& instance) {
        // A non-null canonical body means the body is shared from the cache; returning here
        // without visitDefault also skips everything beneath it, so instances under a cached body
        // are never counted.
        if (instance.getCanonicalBody())
            return;
        ++count;
        // Walking on into the elaborated body lets nested instances be checked and counted as
        // well.
        visitDefault(instance);
    }
};

/// A chip of `blocks` identical blocks under an FPGA top and a testbench; the testbench
/// drives the chip's reset net by name, or through the chip's port.
std::string generated_chip(int blocks, bool by_name) {
    // blk is given sixteen assignments and a loop so that its body is not trivial; with blocks =
    // 64 the chip holds 64 u_blk instances.
    std::string text = "module blk (input logic [7:0] a, output logic [7:0] y);\n"
                       "  logic [7:0] w [16];\n";
    // Emits w[0] = a + 8'd0 up to w[15] = a + 8'd15; every constant from 0 to 15 fits in eight
    // bits, as the empty-diagnostics check in elaborated_bodies needs.
    for (int i = 0; i < 16; ++i)
        text += fmt::format("  assign w[{}] = a + 8'd{};\n", i, i);
    text += "  always_comb begin\n"
            "    y = '0;\n"
            "    for (int i = 0; i < 16; i++) y ^= w[i];\n"
            "  end\n"
            "endmodule\n";
    // The positional {0} puts blocks in three places: the size of chip's out port, the generate
    // loop bound and the array in chip_fpga.
    text += fmt::format("module chip (input logic por_n, output logic [7:0] out [{0}]);\n"
                        "  logic por_net;\n"
                        "  assign por_net = por_n;\n"
                        "  for (genvar g = 0; g < {0}; g++) begin : g_blk\n"
                        "    blk u_blk (.a(8'(g)), .y(out[g]));\n"
                        "  end\n"
                        "endmodule\n"
                        "module chip_fpga;\n"
                        "  logic [7:0] o [{0}];\n"
                        "  chip u_chip (.por_n(1'b1), .out(o));\n"
                        "endmodule\n",
                        blocks);
    // The testbench's array takes the same size, so its connection to out matches in width.
    text += fmt::format("module tb;\n"
                        "  logic rst_n;\n"
                        "  logic [7:0] o [{}];\n",
                        blocks);
    // With by_name, por_n is tied to 1'b1 and rst_n reaches por_net through dut.por_net, putting
    // dut on a path; otherwise rst_n goes through the port and no hierarchical name exists. Both
    // variants have the same instances, so only the count of elaborated bodies can differ.
    text += by_name ? "  chip dut (.por_n(1'b1), .out(o));\n"
                      "  assign dut.por_net = rst_n;\n"
                    : "  chip dut (.por_n(rst_n), .out(o));\n";
    text += "endmodule\n";
    return text;
}

// Compiles the design as the only target of a fresh project, then counts elaborated bodies in the
// compilation the project holds once collect_diagnostics has run.
size_t elaborated_bodies(const std::string& design) {
    Fixture f;
    f.target("p/design.sv", design);
    // EXPECT rather than ASSERT, so a diagnostic fails the test but the count is still returned
    // and compared.
    EXPECT_TRUE(f.project.collect_diagnostics().empty());
    ElaboratedBodies bodies;
    // Visiting from the root reaches the instances under both tops, chip_fpga and tb.
    f.project.cached_compilation->getRoot().visit(bodies);
    return bodies.count;
}

TEST(HierarchicalAssignment, OnlyThePathGetsABodyOfItsOwn) {
    // With 64 blocks, elaborating the blocks again under the testbench would show as a gap of
    // about 64 instead of the expected 1.
    const int blocks = 64;
    const size_t by_port = elaborated_bodies(generated_chip(blocks, false));
    const size_t by_name = elaborated_bodies(generated_chip(blocks, true));
    // The chip under the testbench is the one instance more: the blocks in it still come
    // from the cache (before, all of them were elaborated again).
    EXPECT_EQ(by_name, by_port + 1);
}

} // namespace
} // namespace brevant
