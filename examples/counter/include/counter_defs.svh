// Shared definitions of the counter example.
`ifndef COUNTER_DEFS_SVH
`define COUNTER_DEFS_SVH
typedef enum logic [1:0] { IDLE, COUNT, HOLD } counter_state_t;
`endif
