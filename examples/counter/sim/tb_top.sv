// Simulation-only testbench; the project excludes this folder from compilation.
module tb_top;
    logic clk = 0;
    always #5 clk = ~clk;
endmodule
