// The top of every Verilated RSS engine: it instantiates the engine module
// named by RSS_ENGINE_TOP (the reference rss_engine, or a user's own) with the
// ports of the contract in rss_engine.sv, so that the C++ harness always sees
// the same ports, and Verilator itself reports an engine whose ports differ:
// a missing port as PINNOTFOUND, an extra one as PINMISSING, a width as WIDTH,
// an output declared as an input as this shell's UNDRIVEN output.
`ifndef RSS_ENGINE_TOP
`define RSS_ENGINE_TOP rss_engine
`endif

module rss_engine_shell (
    input  logic         clk,
    input  logic         rst,
    input  logic [127:0] key,
    input  logic [31:0]  hash_len_bits,
    input  logic         in_valid,
    output logic         in_ready,
    input  logic [95:0]  in_tuple,
    output logic         out_valid,
    output logic [31:0]  out_hash,
    output logic [3:0]   out_queue
);
    `RSS_ENGINE_TOP engine (
        .clk,
        .rst,
        .key,
        .hash_len_bits,
        .in_valid,
        .in_ready,
        .in_tuple,
        .out_valid,
        .out_hash,
        .out_queue
    );
endmodule
