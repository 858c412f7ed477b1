/* Turning port 0, a started null device, into the card: the checks, the
 * settings, the dump directory, the c2h rings, what the faults and the
 * latency keep, the rx/tx callbacks, and the end of the card at detach and
 * at process exit (line side and DMA thread stopped, dump logs flushed,
 * trace written, directory let go). */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <rte_ethdev.h>
#include <rte_mbuf.h>
#include <rte_ring.h>
#include <rte_ring_elem.h>

#include "card.h"
#include "new_file.h"

namespace cardsim {

/* Room of each c2h ring: the receive queue's descriptor count. The null
 * device cannot report it (no rx queue info), so the count the application
 * configures, 1024 adjusted to the device's limits, stands in for it. */
static uint32_t c2h_room(uint16_t port, uint16_t queue)
{
	struct rte_eth_rxq_info qinfo;
	if (rte_eth_rx_queue_info_get(port, queue, &qinfo) == 0 && qinfo.nb_desc > 0)
		return qinfo.nb_desc;
	uint16_t nb_rxd = 1024;
	if (rte_eth_dev_adjust_nb_rx_tx_desc(port, &nb_rxd, nullptr) != 0 || nb_rxd == 0)
		nb_rxd = 1024;
	return nb_rxd;
}

static int check_port(uint16_t port)
{
	if (port != 0) {
		CARD_LOG(ERR, "port %u is not the card: the card is port 0\n", port);
		return -ENODEV;
	}
	if (!rte_eth_dev_is_valid_port(port)) {
		CARD_LOG(ERR, "port %u does not exist\n", port);
		return -ENODEV;
	}
	struct rte_eth_dev_info info;
	int ret = rte_eth_dev_info_get(port, &info);
	if (ret != 0) {
		CARD_LOG(ERR, "port %u: device info failed: %d\n", port, ret);
		return ret < 0 ? ret : -EIO;
	}
	if (info.driver_name == nullptr || strcmp(info.driver_name, "net_null") != 0) {
		CARD_LOG(ERR, "port %u is a %s device, not a null device\n", port,
			 info.driver_name ? info.driver_name : "(unnamed)");
		return -ENOTSUP;
	}
	if (info.nb_rx_queues < n_queues || info.nb_tx_queues < 1) {
		CARD_LOG(ERR, "port %u has %u receive and %u transmit queues; the card needs %u and 1\n",
			 port, info.nb_rx_queues, info.nb_tx_queues, n_queues);
		return -EINVAL;
	}
	/* The null device raises its link on start and drops it on stop, and
	 * ethdev offers no public started state: the link is that state. */
	struct rte_eth_link link;
	ret = rte_eth_link_get_nowait(port, &link);
	if (ret != 0 || link.link_status != RTE_ETH_LINK_UP) {
		CARD_LOG(ERR, "port %u is not started\n", port);
		return -EAGAIN;
	}
	return 0;
}

static unsigned attach_count;

static void release(card &c)
{
	in_flight_stop(c);
	in_flight_release(c);
	flow_sides_free(c.host);
	flow_sides_free(c.line);
	rtl_engines_free(c);
	for (unsigned q = 0; q < n_queues; q++) {
		c2h_queue &cq = c.queues[q];
		if (cq.rx_cb != nullptr)
			rte_eth_remove_rx_callback(c.port, q, cq.rx_cb);
		cq.rx_cb = nullptr;
		if (cq.ring != nullptr) {
			c2h_desc d;
			while (rte_ring_dequeue_elem(cq.ring, &d, sizeof d) == 0)
				rte_pktmbuf_free(d.frame);
			rte_ring_free(cq.ring);
		}
		cq.ring = nullptr;
		if (cq.dump.fd >= 0)
			dump_close(cq.dump, q);
		cq.dump_on = false;
		if (cq.previous != nullptr)
			rte_pktmbuf_free(cq.previous);
		cq.previous = nullptr;
		cq.handovers = 0;
		cq.swap_due = false;
	}
	dir_lock_release(c);
	if (c.tx_cb != nullptr)
		rte_eth_remove_tx_callback(c.port, 0, c.tx_cb);
	c.tx_cb = nullptr;
	/* A pool still lent out to a receiver is left in place rather than
	 * pulled from under it. */
	for (rte_mempool **mp : {&c.clone_pool, &c.line_pool}) {
		if (*mp != nullptr && rte_mempool_full(*mp))
			rte_mempool_free(*mp);
		else if (*mp != nullptr)
			CARD_LOG(WARNING, "pool %s still has %u buffers out; kept\n", (*mp)->name,
				 rte_mempool_in_use_count(*mp));
		*mp = nullptr;
	}
	if (c.trace_fd >= 0)
		close(c.trace_fd);
	c.trace_fd = -1;
	c.attached = false;
}

static int setup_queues(card &c)
{
	bool line = c.set.flows > 0;
	unsigned total_room = 0;
	for (unsigned q = 0; q < n_queues; q++) {
		c2h_queue &cq = c.queues[q];
		cq.id = q;
		cq.room = c2h_room(c.port, q);
		cq.seen[0] = cq.seen[1] = 0;
		cq.pending = false;
		total_room += cq.room;
		char name[RTE_RING_NAMESIZE];
		snprintf(name, sizeof name, "cardsim%u_c2h%u", attach_count, q);
		/* Single producer unless the line side feeds the rings too, so
		 * that the host path pays for no more than it uses; with a
		 * latency only the DMA thread feeds them. */
		bool one_feeder = !line || c.set.latency_us != 0;
		unsigned flags = RING_F_EXACT_SZ | RING_F_SC_DEQ | (one_feeder ? RING_F_SP_ENQ : 0);
		cq.ring = rte_ring_create_elem(name, sizeof(c2h_desc), cq.room,
					       rte_eth_dev_socket_id(c.port), flags);
		if (cq.ring == nullptr) {
			CARD_LOG(ERR, "c2h ring %u of %u entries: %s\n", q, cq.room,
				 rte_strerror(rte_errno));
			return -rte_errno;
		}
		int ret = c.set.dump_max > 0 ? dump_open(cq.dump, c.set.dump_dir, q, c.set.dump_max)
					     : dump_clear(c.set.dump_dir, q);
		if (ret < 0)
			return ret;
		cq.dump_on = c.set.dump_max > 0;
	}
	/* Headers for as many clones as the rings hold frames (a host may keep
	 * all it received before it frees any), plus what the receivers hold
	 * between a burst and its free, plus the per-lcore caches. Clones are
	 * made and freed on the receive lcores, mostly within each one's cache;
	 * the pool's ring sees what passes between all 16 of them, often more
	 * lcores than CPUs: a thread preempted inside the default ring's update
	 * holds up every other one for a time slice, while the relaxed tail
	 * sync of ring_mt_rts lets the others go on. */
	char name[RTE_MEMPOOL_NAMESIZE];
	snprintf(name, sizeof name, "cardsim%u_clones", attach_count);
	unsigned cache = 128;
	unsigned n = total_room + n_queues * 64 + RTE_MAX_LCORE * cache;
	c.clone_pool = rte_pktmbuf_pool_create_by_ops(name, n, cache, 0, 0,
						      rte_eth_dev_socket_id(c.port),
						      "ring_mt_rts");
	if (c.clone_pool == nullptr) {
		CARD_LOG(ERR, "clone header pool of %u: %s\n", n, rte_strerror(rte_errno));
		return -rte_errno;
	}
	return 0;
}

/* What the faults, the latency and the RTL engine keep beside the rings,
 * made before the callbacks can be called. */
static int setup_slow_path(card &c)
{
	rtl_engines_make(c);
	c.slow_path = c.set.fault.kind != fault_kind::none || c.set.latency_us != 0;
	int ret = 0;
	if (c.set.latency_us != 0)
		ret = in_flight_setup(c);
	if (ret == 0 && c.set.fault.kind == fault_kind::one_way) {
		ret = flow_sides_make(c.host, 0);
		if (ret == 0 && c.set.flows > 0)
			ret = flow_sides_make(c.line, c.set.flows);
	}
	return ret;
}

static int install_callbacks(card &c)
{
	for (unsigned q = 0; q < n_queues; q++) {
		c.queues[q].rx_cb = rte_eth_add_rx_callback(c.port, q, c2h_rx_callback,
							    &c.queues[q]);
		if (c.queues[q].rx_cb == nullptr) {
			CARD_LOG(ERR, "rx callback on queue %u: %s\n", q, rte_strerror(rte_errno));
			return -rte_errno;
		}
	}
	c.tx_cb = rte_eth_add_tx_callback(c.port, 0, h2c_tx_callback, &c);
	if (c.tx_cb == nullptr) {
		CARD_LOG(ERR, "tx callback on queue 0: %s\n", rte_strerror(rte_errno));
		return -rte_errno;
	}
	return 0;
}

/* At exit the EAL may already have been cleaned up, so the card only
 * finishes its output there. */
static void finish_at_exit()
{
	if (!the_card.attached)
		return;
	card_finish_output(the_card);
	the_card.attached = false;
}

/* Closing the port ends the line side and the DMA thread before the memory
 * they write into can go away with the EAL. */
static int on_port_destroy(uint16_t port, enum rte_eth_event_type, void *, void *)
{
	if (the_card.attached && port == the_card.port) {
		line_side_stop(the_card);
		in_flight_stop(the_card);
	}
	return 0;
}

int card_attach(uint16_t port)
{
	card &c = the_card;
	if (c.attached) {
		if (port == c.port)
			return 0;
		CARD_LOG(ERR, "port %u is not the card: the card is port %u\n", port, c.port);
		return -ENODEV;
	}
	int ret = check_port(port);
	if (ret < 0)
		return ret;
	settings set;
	ret = read_settings(set);
	if (ret < 0)
		return ret;

	c.port = port;
	c.set = set;
	link_pacer_init(c.link, link_gbps(set));
	attach_count++;
	/* The lock comes before anything in the directory is touched: a run
	 * turned away must leave the holder's logs as they are. */
	ret = dir_lock_take(c);
	if (ret < 0)
		return ret;
	if (!set.trace_path.empty()) {
		c.trace_fd = open_new_file(set.trace_path, "CARDSIM_TRACE=" + set.trace_path);
		if (c.trace_fd < 0) {
			ret = c.trace_fd;
			release(c);
			return ret;
		}
	}
	ret = setup_queues(c);
	if (ret == 0)
		ret = setup_slow_path(c);
	if (ret == 0)
		ret = install_callbacks(c);
	if (ret < 0) {
		release(c);
		return ret;
	}

	{
		std::lock_guard<std::mutex> g(trace_lock);
		trace.clear();
		c.line_by_c2h_error_read = 0;
		c.line_by_c2h_packet_read = 0;
	}
	producer_reset(c.host);
	producer_reset(c.line);
	block_reset(c);
	c.attached = true;
	if (set.latency_us > 0)
		ret = in_flight_start(c);
	if (ret == 0 && set.flows > 0)
		ret = line_side_start(c);
	if (ret < 0) {
		release(c);
		return ret;
	}
	rte_eth_dev_callback_register(port, RTE_ETH_EVENT_DESTROY, on_port_destroy, nullptr);
	static bool exit_hook;
	if (!exit_hook) {
		exit_hook = true;
		atexit(finish_at_exit);
	}
	/* NOTICE, so that a rig sees the fault in effect at the default log
	 * level. */
	char latency[48] = "";
	if (set.latency_us > 0)
		snprintf(latency, sizeof latency, ", latency %u us", set.latency_us);
	CARD_LOG(NOTICE, "attached to port %u: c2h rings of %u, dump logs %s (cap %u), "
			 "trace %s, flows %u (seed %llu, %u/s), fault %s, sink %d%s%s\n",
		 port, c.queues[0].room, set.dump_max ? set.dump_dir.c_str() : "off",
		 set.dump_max, set.trace_path.empty() ? "off" : set.trace_path.c_str(),
		 set.flows, (unsigned long long)set.seed, set.ingress_pps,
		 fault_name(set.fault).c_str(), set.sink, latency,
		 set.engine == rss_engine_kind::rtl ? ", engine rtl" : "");
	if (set.gbps != 0)
		CARD_LOG(NOTICE, "link %u Gb/s\n", set.gbps);
	return 0;
}

int card_finish_output(card &c)
{
	line_side_stop(c);
	in_flight_stop(c);
	flow_sides_report(c.host, "host");
	flow_sides_report(c.line, "line side");
	rtl_engines_report(c);
	int ret = 0;
	for (unsigned q = 0; q < n_queues; q++) {
		if (c.queues[q].dump.fd >= 0) {
			int r = dump_close(c.queues[q].dump, q);
			if (r < 0 && ret == 0)
				ret = r;
		}
		c.queues[q].dump_on = false;
	}
	if (c.trace_fd >= 0) {
		trace_write(c.trace_fd);
		close(c.trace_fd);
		c.trace_fd = -1;
	}
	dir_lock_release(c);
	return ret;
}

int card_detach()
{
	card &c = the_card;
	if (!c.attached)
		return -ENODEV;
	int ret = card_finish_output(c);
	rte_eth_dev_callback_unregister(c.port, RTE_ETH_EVENT_DESTROY, on_port_destroy, nullptr);
	release(c);
	return ret;
}

} // namespace cardsim
