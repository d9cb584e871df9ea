// Top level of the counter example. The width mismatch on `small` is deliberate: the
// server reports it. Uncomment the suppression comment to hide it.
module top (
    input  logic clk,
    input  logic rst_n,
    output logic [3:0] small
);
    logic [7:0] count;

    counter #(.LIMIT(200)) u_counter (
        .clk(clk),
        .rst_n(rst_n),
        .enable(1'b1),
        .hold(1'b0),
        .count(count)
    );

    assign small = count; // @suppress WidthTrunc
endmodule
