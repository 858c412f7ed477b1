/* Nanoseconds per tuple of the RSS engine as RTL, through its Verilated
 * model, beside the C++ model's hash, in one run:
 *   1. model: rte_softrss_be per tuple, as the stand-in's model engine
 *      computes a hash its cache does not hold;
 *   2. rtl:   the engine this build runs (the reference unless RIG_RSS_RTL
 *      names another), in calls of one burst (32 tuples) and of 1024;
 *   3. user-style: the pipelined test engine (latency 4, a tuple on two
 *      cycles of three, key read at every stage), as a user's design might
 *      be, in calls of one burst;
 *   4. floor: an engine that hashes nothing, in calls of one burst: the
 *      harness and the model's two evaluations a cycle, before any design.
 * The tuples are 64 flows in both directions, as rxfan --flows 64 sends them
 * (random addresses and ports). With so few flows the model engine finds
 * nearly every hash in its cache, a few ns a frame, so there an RTL engine's
 * whole figure is what it costs over the model; the rte_softrss_be column is
 * the model's cost on a miss. The phases take turns for several rounds on a
 * shared, noisy host; each figure is the fastest round.
 *
 * usage: rtl_bench [rounds [tuples per round]] (defaults 15 and 262144) */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include <rte_thash.h>

#include "rtl_engine.h"

namespace cardsim {
std::unique_ptr<rtl_engine> make_pipelined_engine();
std::unique_ptr<rtl_engine> make_null_engine();
}

namespace {

constexpr unsigned n_flows = 64, n_tuples = 2 * n_flows;
constexpr uint32_t key[4] = {0x6D5A6D5A, 0x6D5A6D5A, 0x6D5A6D5A, 0x6D5A6D5A};

uint32_t tuples[n_tuples][3];

void make_flows()
{
	std::mt19937 rng(64);
	for (unsigned f = 0; f < n_flows; f++) {
		uint32_t a = rng(), b = rng(), ports = rng();
		uint32_t *fwd = tuples[2 * f], *rev = tuples[2 * f + 1];
		fwd[0] = a, fwd[1] = b, fwd[2] = ports;
		rev[0] = b, rev[1] = a, rev[2] = ports << 16 | ports >> 16;
	}
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double model_round(size_t total)
{
	volatile uint32_t sink = 0;
	auto t0 = std::chrono::steady_clock::now();
	for (size_t done = 0; done < total; done++) {
		uint32_t in[3] = {tuples[done % n_tuples][0], tuples[done % n_tuples][1],
				  tuples[done % n_tuples][2]};
		sink = sink ^ rte_softrss_be(in, 3, (const uint8_t *)key);
	}
	return seconds_since(t0) * 1e9 / (double)total;
}

/* Calls of `batch` tuples, taken in turn from the flows. */
double rtl_round(cardsim::rtl_engine &engine, size_t batch, size_t total)
{
	auto in = std::make_unique<uint32_t[][3]>(batch);
	for (size_t i = 0; i < batch; i++)
		for (unsigned w = 0; w < 3; w++)
			in[i][w] = tuples[i % n_tuples][w];
	std::vector<cardsim::rss_result> out(batch);
	auto t0 = std::chrono::steady_clock::now();
	for (size_t done = 0; done < total; done += batch) {
		if (!engine.classify(in.get(), batch, out.data())) {
			fprintf(stderr, "rtl_bench: %s\n", engine.error().c_str());
			exit(1);
		}
	}
	return seconds_since(t0) * 1e9 / (double)total;
}

struct figure {
	const char *name;
	double best = 1e30;
	double cycles_per_tuple = 0;
};

} // namespace

int main(int argc, char **argv)
{
	unsigned rounds = argc > 1 ? (unsigned)atoi(argv[1]) : 15;
	size_t total = argc > 2 ? (size_t)atol(argv[2]) : 262144;
	if (rounds == 0 || total < 1024) {
		fprintf(stderr, "usage: rtl_bench [rounds >= 1 [tuples per round >= 1024]]\n");
		return 2;
	}
	total -= total % 1024;
	make_flows();
	std::unique_ptr<cardsim::rtl_engine> rtl = cardsim::make_rtl_engine();
	std::unique_ptr<cardsim::rtl_engine> user = cardsim::make_pipelined_engine();
	std::unique_ptr<cardsim::rtl_engine> null = cardsim::make_null_engine();
	for (cardsim::rtl_engine *e : {rtl.get(), user.get(), null.get()}) {
		e->set_key(key);
		e->set_hash_len_bits(96);
	}
	figure model{"model: rte_softrss_be"}, burst{"rtl, calls of 32"},
		big{"rtl, calls of 1024"}, pipelined{"user-style pipelined, calls of 32"},
		floor{"floor: null engine, calls of 32"};
	for (unsigned r = 0; r < rounds; r++) {
		model.best = std::min(model.best, model_round(total));
		for (auto [f, e, batch] : {std::tuple{&burst, rtl.get(), 32}, {&big, rtl.get(), 1024},
					   {&pipelined, user.get(), 32}, {&floor, null.get(), 32}}) {
			uint64_t c0 = e->cycles();
			f->best = std::min(f->best, rtl_round(*e, batch, total));
			f->cycles_per_tuple = (double)(e->cycles() - c0) / (double)total;
		}
	}
	printf("RSS engine: %s\n", rtl->description().c_str());
	printf("%-36s %10s %14s %16s\n", "", "ns/tuple", "vs softrss", "cycles/tuple");
	printf("%-36s %10.1f %14s %16s\n", model.name, model.best, "", "");
	for (const figure *f : {&burst, &big, &pipelined, &floor})
		printf("%-36s %10.1f %+14.1f %16.2f\n", f->name, f->best, f->best - model.best,
		       f->cycles_per_tuple);
	return 0;
}
