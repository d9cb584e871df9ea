`include "counter_defs.svh"

// A counter with an enable and a hold input; WIDTH comes from the project's macros.
module counter #(
    parameter int W = `WIDTH,
    parameter int LIMIT
) (
    input  logic         clk,
    input  logic         rst_n,
    input  logic         enable,
    input  logic         hold,
    output logic [W-1:0] count
);
    counter_state_t state;

    always_ff @(posedge clk or negedge rst_n) begin
        if (!rst_n) begin
            state <= IDLE;
            count <= '0;
        end else begin
            state <= hold ? HOLD : (enable ? COUNT : IDLE);
            if (state == COUNT && count != LIMIT[W-1:0])
                count <= count + 1'b1;
        end
    end
endmodule
