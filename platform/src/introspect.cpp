/* The in-process view declared in cardsim.h. */
#include <rte_ring.h>

#include "card.h"
#include "cardsim.h"

using namespace cardsim;

extern "C" {

int cardsim_rtl_engine_built(void)
{
	return rtl_engine_built() ? 1 : 0;
}

size_t cardsim_trace_count(void)
{
	// The count can be out of date once the lock is released, so cardsim_trace_get checks its
	// index again.
	std::lock_guard<std::mutex> g(trace_lock);
	return trace.size();
}

int cardsim_trace_get(size_t i, struct cardsim_trace_entry *entry)
{
	std::lock_guard<std::mutex> g(trace_lock);
	// Checked under the lock that also covers the copy; with 3 entries, index 3 returns -1 and
	// leaves *entry untouched.
	if (i >= trace.size() || entry == nullptr)
		return -1;
	*entry = {trace[i].op, trace[i].bar, trace[i].offset, trace[i].value};
	return 0;
}

void cardsim_counters_get(struct cardsim_counters *counters)
{
	std::lock_guard<std::mutex> g(trace_lock);
	counters->h2c_packet = counter_value(the_card, h2c_packet);
	counters->h2c_error = counter_value(the_card, h2c_error);
	counters->c2h_packet = counter_value(the_card, c2h_packet);
	counters->c2h_error = counter_value(the_card, c2h_error);
}

int cardsim_attached_port(void)
{
	// -1 marks no card, since 0 is a valid port id.
	return the_card.attached ? the_card.port : -1;
}

unsigned cardsim_c2h_room(unsigned queue)
{
	if (!the_card.attached || queue >= n_queues)
		return 0;
	return the_card.queues[queue].room;
}

unsigned cardsim_c2h_fill(unsigned queue)
{
	if (!the_card.attached || queue >= n_queues)
		return 0;
	// Includes frames hand_over left in the ring for want of a clone.
	return rte_ring_count(the_card.queues[queue].ring);
}

unsigned cardsim_c2h_in_flight(void)
{
	if (!the_card.attached)
		return 0;
	// Counts descriptors, so a frame doubled by dup counts twice until it lands.
	return in_flight_count(the_card);
}

void cardsim_dump_flush(void)
{
	if (!the_card.attached)
		return;
	// dump_flush and dump_append both change the buffer's fill without a lock, so no lcore may be
	// polling these queues meanwhile.
	for (c2h_queue &q : the_card.queues)
		if (q.dump.fd >= 0)
			dump_flush(q.dump);
}

int cardsim_detach(void)
{
	return card_detach();
}

} /* extern "C" */
