/* The card test fixture. */
#include "card_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <rte_ethdev.h>
#include <rte_mbuf.h>

#include "cardsim.h"
#include "eal_env.h"
#include "qdma_regs.h"

namespace cardsim_test {

static const char *const all_settings[] = {
	"CARDSIM_TRACE", "CARDSIM_DUMP_DIR", "CARDSIM_DUMP_MAX", "CARDSIM_FLOWS",
	"CARDSIM_SEED", "CARDSIM_INGRESS_PPS", "CARDSIM_MISROUTE",
	"CARDSIM_H2C_STALL", "CARDSIM_SINK",
};

rte_mempool *test_pool()
{
	static rte_mempool *pool = rte_pktmbuf_pool_create("test_pool", 8191, 0, 0, 2176, 0);
	return pool;
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

void CardTest::SetUp()
{
	for (const char *s : all_settings)
		unsetenv(s);
	char tmpl[] = "/tmp/cardsim_test_XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	dir = tmpl;
	ASSERT_NE(test_pool(), nullptr);
	rte_eth_dev_stop(0);
	ASSERT_EQ(bring_up(0, 16, true, test_pool()), 0);
}

void CardTest::TearDown()
{
	if (cardsim_attached_port() >= 0) {
		drain_all();
		cardsim_detach();
	}
	for (const char *s : all_settings)
		unsetenv(s);
	std::filesystem::remove_all(dir);
	/* Whatever a test sent, once drained and freed every buffer is back. */
	EXPECT_EQ(rte_mempool_in_use_count(test_pool()), 0u) << "buffers leaked";
}

int CardTest::attach(const std::map<std::string, std::string> &env)
{
	setenv("CARDSIM_DUMP_DIR", dir.c_str(), 1);
	for (const auto &[k, v] : env)
		setenv(k.c_str(), v.c_str(), 1);
	int32_t c = -1, u = -1, b = -1;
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
	write_reg(0x110, 1);
	write_reg(0x110, 0);
	write_reg(0x114, hash_len);
	for (unsigned i = 0; i < 4; i++)
		write_reg(0x118 + 4 * i, key ? key[i] : rig_key);
	write_reg(0x128, 0x99968058);
	write_reg(0x12C, 0x24ECDAAB);
	for (uint32_t off = 0x130; off <= 0x154; off += 4)
		write_reg(off, 0);
}

unsigned CardTest::send(std::vector<rte_mbuf *> frames)
{
	unsigned done = 0;
	while (done < frames.size()) {
		uint16_t n = (uint16_t)std::min<size_t>(32, frames.size() - done);
		uint16_t k = rte_eth_tx_burst(0, 0, frames.data() + done, n);
		done += k;
		if (k < n)
			break;
	}
	for (size_t i = done; i < frames.size(); i++)
		rte_pktmbuf_free(frames[i]);
	return done;
}

unsigned CardTest::send(const frame_shape &s, unsigned copies)
{
	std::vector<rte_mbuf *> frames;
	for (unsigned i = 0; i < copies; i++) {
		rte_mbuf *m = make_frame(test_pool(), s);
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
	while ((n = rte_eth_rx_burst(0, (uint16_t)q, burst, 32)) > 0)
		out.insert(out.end(), burst, burst + n);
	return out;
}

void CardTest::drain_all()
{
	for (unsigned q = 0; q < 16; q++)
		for (rte_mbuf *m : drain(q))
			rte_pktmbuf_free(m);
}

std::string CardTest::dump_log(unsigned q)
{
	return read_file(dir + "/dump_log_" + std::to_string(q));
}

} // namespace cardsim_test
