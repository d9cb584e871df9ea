// Top level of the counter example. Both width mismatches are deliberate: the one on
// `low_bits` is hidden by the suppression comment on its line, the one on `narrow` is
// reported.
module top (
    input  logic clk,
    input  logic rst_n,
    output logic [3:0] low_bits
);
    logic [7:0] count;

    counter #(.LIMIT(200)) u_counter (
        .clk(clk),
        .rst_n(rst_n),
        .enable(1'b1),
        .hold(1'b0),
        .count(count)
    );

    assign low_bits = count; // @suppress(WidthTruncate)

    // Not suppressed: reported as a warning.
    logic [2:0] narrow;
    assign narrow = count;
endmodule
