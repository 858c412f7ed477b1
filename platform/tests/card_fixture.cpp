/* The card test fixture. */
#include "card_fixture.h"

#include <cstdlib>
#include <cstring>

#include <rte_ethdev.h>
#include <rte_log.h>
#include <rte_mbuf.h>

#include "cardsim.h"
#include "qdma_regs.h"
#include "rig/card_port.h"
#include "rig/text.h"

extern char **environ;

namespace cardsim_test {

rte_mempool *test_pool()
{
	// Created on the first call, which must come after DPDK is initialised, and then shared by all
	// tests. A failed creation is kept as null, which SetUp reports. The data room of 2176 bytes
	// is the default 128 of headroom plus 2048 for the frame.
	static rte_mempool *pool = rte_pktmbuf_pool_create("test_pool", 8191, 0, 0, 2176, 0);
	return pool;
}

cardsim_counters card_counters()
{
	cardsim_counters c;
	cardsim_counters_get(&c);
	return c;
}

void clear_settings()
{
	// Names are collected first because unsetenv changes the environ array, and a walk over it at
	// the same time could skip entries.
	std::vector<std::string> names;
	for (char **e = environ; *e != nullptr; e++)
		if (strncmp(*e, "CARDSIM_", 8) == 0)
			names.emplace_back(*e, strcspn(*e, "="));
	for (const std::string &n : names)
		unsetenv(n.c_str());
}

log_capture::log_capture()
{
	stream_ = open_memstream(&buf_, &len_);
	// If the stream cannot be opened the log stays where it was, and text() returns an empty
	// string.
	if (stream_ != nullptr)
		rte_openlog_stream(stream_);
}

log_capture::~log_capture()
{
	// DPDK has to let go of the stream before it is closed, or its next message would go to a
	// closed file.
	rte_openlog_stream(nullptr);
	if (stream_ != nullptr)
		fclose(stream_);
	// The buffer of open_memstream belongs to the caller and is final only after fclose, hence
	// freed last.
	free(buf_);
}

std::string log_capture::text()
{
	if (stream_ == nullptr)
		return "";
	// buf_ and len_ are brought up to date only by a flush or a close.
	fflush(stream_);
	return std::string(buf_, len_);
}

void CardTest::SetUp()
{
	clear_settings();
	tmp = std::make_unique<rig::TempDir>("cardsim-test");
	dir = tmp->path();
	ASSERT_NE(test_pool(), nullptr);
	// The test before may have left the port started, and it must be stopped to be configured
	// again.
	rte_eth_dev_stop(0);
	ASSERT_EQ(rig::bring_up_card_port(0, test_pool()), 0);
}

void CardTest::TearDown()
{
	// Frames still in the rings hold buffers of the pool, so they are drained before the detach;
	// the directory goes only after the card has finished with its files.
	if (cardsim_attached_port() >= 0) {
		drain_all();
		cardsim_detach();
	}
	clear_settings();
	tmp.reset();
	/* Whatever a test sent, once drained and freed every buffer is back. */
	EXPECT_EQ(rte_mempool_in_use_count(test_pool()), 0u) << "buffers leaked";
}

int CardTest::attach(const std::map<std::string, std::string> &env)
{
	setenv("CARDSIM_DUMP_DIR", dir.c_str(), 1);
	/* The fastest link there is, which a test's bursts never outrun: the
	 * tests of the data path count every frame offered as taken. The
	 * link's own tests give it a rate. */
	setenv("CARDSIM_GBPS", "1000", 1);
	// Set last, so a test can override both defaults above.
	for (const auto &[k, v] : env)
		setenv(k.c_str(), v.c_str(), 1);
	int32_t c = -1, u = -1, b = -1;
	// This call is what attaches the card; its result is passed on unchanged, 0 or a negative
	// errno.
	return rte_pmd_qdma_get_bar_details(0, &c, &u, &b);
}

void CardTest::write_reg(uint32_t off, uint32_t v, uint32_t bar)
{
	qdma_pci_write_reg(qdma_port_dev(0), bar, off, v);
}

uint32_t CardTest::read_reg(uint32_t off, uint32_t bar)
{
	return qdma_pci_read_reg(qdma_port_dev(0), bar, off);
}

void CardTest::program(uint32_t hash_len, const uint32_t key[4])
{
	for (const rig::reg_write &w : rig::accel_writes) {
		uint32_t v = w.value;
		// The length always replaces the table's value, the key only if one is given. Each key
		// word is 4 bytes, so offset 0x120 takes key[2].
		if (w.offset == 0x114)
			v = hash_len;
		else if (key != nullptr && w.offset >= 0x118 && w.offset < 0x128)
			v = key[(w.offset - 0x118) / 4];
		write_reg(w.offset, v);
	}
}

unsigned CardTest::send(std::vector<rte_mbuf *> frames)
{
	unsigned done = 0;
	while (done < frames.size()) {
		uint16_t n = (uint16_t)std::min<size_t>(32, frames.size() - done);
		uint16_t k = rte_eth_tx_burst(0, 0, frames.data() + done, n);
		done += k;
		// A short burst means the card takes no more for now, so sending stops instead of
		// spinning. 70 frames go as 32, 32 and 6.
		if (k < n)
			break;
	}
	// Frames not taken still belong to the sender and would otherwise show up as leaks in
	// TearDown.
	for (size_t i = done; i < frames.size(); i++)
		rte_pktmbuf_free(frames[i]);
	return done;
}

unsigned CardTest::send(const frame_shape &s, unsigned copies)
{
	std::vector<rte_mbuf *> frames;
	for (unsigned i = 0; i < copies; i++) {
		rte_mbuf *m = make_frame(test_pool(), s);
		// ASSERT_NE cannot be used here, as it returns no value from a function that must return
		// one.
		EXPECT_NE(m, nullptr);
		if (m != nullptr)
			frames.push_back(m);
	}
	return send(frames);
}

std::vector<rte_mbuf *> CardTest::drain(unsigned q)
{
	std::vector<rte_mbuf *> out;
	rte_mbuf *burst[32];
	uint16_t n;
	// One burst brings at most 32 frames, so it is repeated until the queue yields none.
	while ((n = rte_eth_rx_burst(0, (uint16_t)q, burst, 32)) > 0)
		out.insert(out.end(), burst, burst + n);
	return out;
}

unsigned CardTest::drain_all()
{
	unsigned n = 0;
	for (unsigned q = 0; q < rig::n_queues; q++) {
		for (rte_mbuf *m : drain(q)) {
			rte_pktmbuf_free(m);
			n++;
		}
	}
	return n;
}

std::string CardTest::dump_log(unsigned q)
{
	return rig::read_file(dir + "/dump_log_" + std::to_string(q));
}

} // namespace cardsim_test
