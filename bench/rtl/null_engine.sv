// An engine that hashes nothing (latency 1, a tuple every cycle, hash 0), for
// the benchmark's floor: what the harness and two evaluations of a Verilated
// model cost per tuple before a design does any work.
module null_engine (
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
    assign in_ready = 1'b1;
    assign out_hash = '0;
    assign out_queue = '0;
    always_ff @(posedge clk)
        out_valid <= !rst && in_valid;
endmodule
