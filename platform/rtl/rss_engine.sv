// The card's RSS engine as reference RTL: the Toeplitz hash of a frame's flow
// tuple under the key and input length programmed in the register block, and
// the c2h queue that the hash selects. The card stand-in runs it as a
// Verilated model; a user's own engine takes its place when it has the same
// ports.
//
// Port contract (every engine the stand-in runs must have exactly these
// ports, by name, direction and width; docs/rtl-engine.md says the same):
//
//   clk            in    1   the only clock; everything happens on its rising edge
//   rst            in    1   synchronous reset, active high: held high for at
//                            least 8 cycles at start, with in_valid low
//   key            in  128   the Toeplitz key as registers 0x118..0x124 hold it:
//                            key[127:96] = 0x118, key[95:64] = 0x11C,
//                            key[63:32] = 0x120, key[31:0] = 0x124;
//                            key[127] is the first key bit
//   hash_len_bits  in   32   register 0x114 as written: 96 hashes the whole
//                            tuple, 64 the two addresses only; any other value
//                            turns RSS off: hash 0, queue 0
//   in_valid       in    1   a tuple is offered on in_tuple this cycle
//   in_ready       out   1   the engine takes the offered tuple at this rising
//                            edge (in_valid && in_ready); tie it to 1 when the
//                            engine takes a tuple every cycle
//   in_tuple       in   96   the flow tuple: [95:64] source address,
//                            [63:32] destination address, [31:16] source port,
//                            [15:0] destination port, each in its numeric
//                            value (network order read as a number);
//                            in_tuple[95] is the first input bit
//   out_valid      out   1   a result is on out_hash and out_queue this cycle
//   out_hash       out  32   the 32-bit Toeplitz hash (0 while RSS is off)
//   out_queue      out   4   the c2h queue for the frame: out_hash[3:0]
//
// Handshake and timing, as the harness drives them:
//   - One result per tuple taken, in the order the tuples were taken, after
//     any latency of the engine's own (0 cycles, combinational, upwards), but
//     within 1024 cycles; a tuple offered is taken within 1024 cycles. The
//     harness samples the outputs just before each rising edge and never
//     stalls them (there is no out_ready).
//   - key and hash_len_bits are quasi-static, as register-block outputs are:
//     they change only while no tuple is in flight, and then stay put for at
//     least 16 cycles with in_valid low before the next tuple is offered. A
//     tuple is hashed with the values in force when it was offered.
//
// This engine: latency 1, a tuple every cycle. The hash is one level of
// combinational logic (per hash bit, the parity of 96 tuple bits ANDed with a
// 96-bit window of the key: three LUT6 levels, well within a 250 MHz user
// clock) between the input and the output register, so pipelining it would add
// registers and latency and save nothing. The key and length pass a
// configuration stage of registers first, as a register block feeds them.
module rss_engine (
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
    // Hash bit 31 - j is the parity of the input bits ANDed with key bits
    // j .. j + 95 (bit 0 being key[127]): window_q[j] holds those key bits.
    // The windows are only copies of key bits, which synthesis merges back
    // into the key's own registers; kept as registers, they spare the
    // simulation from slicing the key anew on every clock.
    logic [127:0]      key_q;
    logic [31:0][95:0] window_q;
    // The tuple bits that enter the hash: all 96, the addresses (the upper 64),
    // or none, which gives hash 0 and queue 0 with RSS off.
    logic [95:0]       input_mask_q;

    always_ff @(posedge clk) begin
        if (rst || key != key_q) begin
            key_q <= key;
            for (int j = 0; j < 32; j++)
                window_q[j] <= key[127 - j -: 96];
        end
        case (hash_len_bits)
            32'd96:  input_mask_q <= {96{1'b1}};
            32'd64:  input_mask_q <= {{64{1'b1}}, 32'b0};
            default: input_mask_q <= '0;
        endcase
    end

    // Bits shifted in from the bottom, most significant first: as cheap in
    // gates as an indexed bit, and a shift and an OR a bit in the simulation
    // rather than a mask as well.
    function automatic logic [31:0] toeplitz(logic [95:0] bits);
        logic [31:0] hash = '0;
        for (int j = 0; j < 32; j++)
            hash = {hash[30:0], ^(bits & window_q[j])};
        return hash;
    endfunction

    assign in_ready = 1'b1;

    always_ff @(posedge clk) begin
        if (rst)
            out_valid <= 1'b0;
        else
            out_valid <= in_valid;
        if (in_valid) begin
            automatic logic [31:0] hash = toeplitz(in_tuple & input_mask_q);
            out_hash  <= hash;
            out_queue <= hash[3:0];
        end
    end
endmodule
