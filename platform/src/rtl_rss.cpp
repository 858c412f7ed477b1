/* The card classifying with the RTL engine (CARDSIM_ENGINE=rtl): each
 * producer hands its tuples, a burst at a time, to a Verilated engine of its
 * own, given the key and hash length of the producer's RSS view, so that
 * the key and length faults act on what the engine is given as they act on
 * what the model hashes with. A stand-in built without Verilator has no
 * engine to run and refuses the setting. */
#include "card.h"
#include "rtl_engine.h"

namespace cardsim {

#ifdef CARDSIM_HAVE_RTL

bool rtl_engine_built()
{
	return true;
}

void rtl_engines_make(card &c)
{
	if (c.set.engine != rss_engine_kind::rtl)
		return;
	/* The line side's thread classifies its frames while the transmit
	 * lcore classifies the host's: one engine each, since a Verilated
	 * model (and the context it runs in) belongs to one thread at a
	 * time. */
	producer *users[] = {&c.host, c.set.flows > 0 ? &c.line : nullptr};
	for (producer *p : users) {
		if (p == nullptr)
			continue;
		p->engine = make_rtl_engine().release();
		p->engine_generation = 0;
	}
	CARD_LOG(NOTICE, "RSS engine: %s\n", c.host.engine->description().c_str());
}

bool rtl_classify(producer &p, const uint32_t (*tuples)[3], unsigned n, rss_result results[])
{
	rtl_engine &e = *p.engine;
	if (p.engine_generation != p.rss.generation) {
		e.set_key(p.rss.key);
		e.set_hash_len_bits(p.rss.hash_len_bits);
		p.engine_generation = p.rss.generation;
	}
	if (e.classify(tuples, n, results))
		return true;
	p.engine_stuck += n;
	return false;
}

void rtl_engines_report(const card &c)
{
	const struct {
		const producer &p;
		const char *who;
	} users[] = {{c.host, "host"}, {c.line, "line side"}};
	for (const auto &u : users) {
		if (u.p.engine == nullptr || u.p.engine->error().empty())
			continue;
		CARD_LOG(ERR, "%s; %llu frames of the %s went into it from that burst on and were "
			      "neither delivered nor counted\n",
			 u.p.engine->error().c_str(), (unsigned long long)u.p.engine_stuck, u.who);
	}
}

#else

bool rtl_engine_built()
{
	return false;
}

void rtl_engines_make(card &) {}

bool rtl_classify(producer &, const uint32_t (*)[3], unsigned, rss_result[])
{
	return false;
}

void rtl_engines_report(const card &) {}

#endif

void rtl_engines_free(card &c)
{
	for (producer *p : {&c.host, &c.line}) {
		delete p->engine;
		p->engine = nullptr;
	}
}

} // namespace cardsim
