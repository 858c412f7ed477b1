/* The harness around one Verilated RSS engine (any model whose top is
 * rss_engine_shell.sv): it drives the port contract of rss_engine.sv cycle
 * by cycle, and reports an engine that breaks it instead of waiting for it
 * or taking its word. Only the engines' own factories include this. */
#ifndef CARDSIM_VERILATED_ENGINE_H
#define CARDSIM_VERILATED_ENGINE_H

#include <verilated.h>

#include <cstdio>
#include <string>

#include "rtl_engine.h"
#include "verilated_ends.h"

namespace cardsim {

/* The contract's numbers (rss_engine.sv). */
constexpr unsigned reset_cycles = 8;
constexpr unsigned config_quiet_cycles = 16;
constexpr unsigned max_wait_cycles = 1024;

template <class Model>
class verilated_engine final : public rtl_engine {
public:
	explicit verilated_engine(std::string description)
		: description_(std::move(description)), model_(&context_, "rss")
	{
		model_.rst = 1;
		model_.in_valid = 0;
		apply_config();
		for (unsigned i = 0; i < reset_cycles && ended().empty(); i++)
			cycle();
		if (!ended().empty())
			fail(ended().c_str(), 0);
		model_.rst = 0;
		/* The power-on configuration is settled like any other. */
		config_dirty_ = true;
	}

	~verilated_engine() override
	{
		/* A model that Verilator stopped mid-eval is not run again. */
		if (!context_.gotError())
			model_.final();
		/* Verilator keeps the context of this thread, and the last one
		 * set on any; neither may name this one once it is gone. */
		if (Verilated::threadContextp() == &context_)
			Verilated::threadContextp(nullptr);
		if (Verilated::lastContextp() == &context_)
			Verilated::lastContextp(nullptr);
	}

	void set_key(const uint32_t key[4]) override
	{
		for (unsigned i = 0; i < 4; i++)
			key_[i] = key[i];
		config_dirty_ = true;
	}

	void set_hash_len_bits(uint32_t bits) override
	{
		hash_len_bits_ = bits;
		config_dirty_ = true;
	}

	bool classify(const uint32_t (*tuples)[3], size_t n, rss_result results[]) override
	{
		if (!error_.empty())
			return false;
		/* $finish and $stop mark the context of the running thread. */
		if (Verilated::threadContextp() != &context_)
			Verilated::threadContextp(&context_);
		if (config_dirty_ && !settle_config())
			return false;
		if (n == 0)
			return true;
		size_t taken = 0, done = 0;
		unsigned waited = 0; /* cycles since the last take or result */
		while (done < n) {
			bool offer = taken < n;
			if (offer) {
				/* VlWide word 0 holds bits 31:0. */
				model_.in_tuple[2] = tuples[taken][0];
				model_.in_tuple[1] = tuples[taken][1];
				model_.in_tuple[0] = tuples[taken][2];
			}
			model_.in_valid = offer;
			sample s = cycle();
			if (!ended().empty())
				return fail(ended().c_str(), done);
			/* Taken first: an engine of latency 0 gives the result of the
			 * tuple it takes in the same cycle. */
			bool took = offer && s.ready;
			taken += took;
			if (s.valid) {
				if (done == taken)
					return fail("gave a result with no tuple in flight", done);
				results[done++] = {s.hash, s.queue};
			}
			waited = took || s.valid ? 0 : waited + 1;
			if (waited > max_wait_cycles)
				return fail(offer ? "did not take a tuple (in_ready low)"
						  : "gave no result for a tuple taken",
					    done);
		}
		/* One more cycle, empty: a valid held high one cycle too long, the
		 * commonest way to give a result twice, shows here rather than as
		 * the first result of the next call. */
		model_.in_valid = 0;
		sample last = cycle();
		if (!ended().empty())
			return fail(ended().c_str(), done);
		if (last.valid)
			return fail("gave a result with no tuple in flight", done);
		return true;
	}

	const std::string &error() const override { return error_; }
	uint64_t cycles() const override { return cycles_; }
	const std::string &description() const override { return description_; }

private:
	struct sample {
		bool ready, valid;
		uint32_t hash, queue;
	};

	/* One clock cycle: the inputs are in place with the clock low; the
	 * outputs are sampled there, as the rising edge takes them; then the
	 * edge. */
	sample cycle()
	{
		sample s{};
		if (!ended_.empty())
			return s;
		try {
			model_.clk = 0;
			model_.eval();
			s = {model_.in_ready != 0, model_.out_valid != 0, model_.out_hash,
			     model_.out_queue};
			if (!context_.gotFinish()) {
				model_.clk = 1;
				model_.eval();
			}
		} catch (const rss_engine_fatal &) {
			/* The model is left mid-eval: it is never run again. */
		}
		cycles_++;
		if (context_.gotFinish()) {
			ended_ = rss_engine_take_end();
			if (ended_.empty())
				ended_ = "ran $finish or $stop";
		}
		return s;
	}

	/* What ended the engine, "" while it runs. */
	const std::string &ended() const { return ended_; }

	void apply_config()
	{
		/* key[127:96] is register 0x118; VlWide word 3 holds those bits. */
		for (unsigned i = 0; i < 4; i++)
			model_.key[3 - i] = key_[i];
		model_.hash_len_bits = hash_len_bits_;
	}

	/* A new key or length, then the quiet cycles of the contract; the
	 * engine is empty here, so a result now has no tuple. */
	bool settle_config()
	{
		apply_config();
		model_.in_valid = 0;
		for (unsigned i = 0; i < config_quiet_cycles; i++) {
			bool valid = cycle().valid;
			if (!ended().empty())
				return fail(ended().c_str(), 0);
			if (valid)
				return fail("gave a result with no tuple in flight", 0);
		}
		config_dirty_ = false;
		return true;
	}

	bool fail(const char *what, size_t done)
	{
		char at[96];
		snprintf(at, sizeof at, " (after %zu results of the call, at cycle %llu)", done,
			 (unsigned long long)cycles_);
		error_ = "RSS engine " + description_ + " " + what + at;
		return false;
	}

	std::string description_;
	VerilatedContext context_;
	Model model_;
	uint32_t key_[4] = {};
	uint32_t hash_len_bits_ = 0;
	bool config_dirty_ = true;
	uint64_t cycles_ = 0;
	std::string error_;
	std::string ended_;
};

} // namespace cardsim

#endif
