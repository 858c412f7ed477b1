/* The card's RSS engine as RTL: a Verilated SystemVerilog module (the
 * reference rss_engine.sv or a user's own, with the ports of its contract)
 * behind a plain interface, so that the stand-in can hand it the flow tuples
 * of a burst and deliver each frame by the queue it selects. Nothing of
 * Verilator's is in this header: it needs none of Verilator's flags. */
#ifndef CARDSIM_RTL_ENGINE_H
#define CARDSIM_RTL_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace cardsim {

/* What the engine gave for one tuple: its out_hash and out_queue. */
struct rss_result {
	uint32_t hash;
	uint32_t queue;
};

/* One engine, one simulated clock; not for use by two threads at once, but
 * engines of their own on several threads run side by side. */
class rtl_engine {
public:
	virtual ~rtl_engine() = default;

	/* The key as registers 0x118 to 0x124 hold it, 0x118 first, and the
	 * hash length register 0x114. Both take effect for every tuple
	 * classified after the call (the engine is empty between calls, so the
	 * contract's quiet cycles come first). Power-on values: all zero. */
	virtual void set_key(const uint32_t key[4]) = 0;
	virtual void set_hash_len_bits(uint32_t bits) = 0;

	/* Offers tuples[0..n) (source address, destination address, source port
	 * << 16 | destination port) to the engine in order, one per cycle as
	 * far as it takes them, and fills results[i] for tuples[i]. False when
	 * the engine broke its contract (a result with no tuple in flight, no
	 * take or no result within the cycle limit, a $finish): then no result
	 * of the call can be trusted, the engine stays broken (every later call
	 * is false too) and error() says what happened. */
	virtual bool classify(const uint32_t (*tuples)[3], size_t n, rss_result results[]) = 0;

	/* Empty while the engine keeps its contract. */
	virtual const std::string &error() const = 0;
	/* Clock cycles run since the engine was made, reset included. */
	virtual uint64_t cycles() const = 0;
	/* Which module from which file, for messages. */
	virtual const std::string &description() const = 0;
};

/* The engine this build was configured with: RIG_RSS_RTL and RIG_RSS_TOP,
 * by default the reference rss_engine. */
std::unique_ptr<rtl_engine> make_rtl_engine();

} // namespace cardsim

#endif
