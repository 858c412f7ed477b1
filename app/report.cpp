/* rxfan run report (--report FILE): a temporary file beside FILE made at
 * start-up, and at close-down one JSON object with the settings, the time the
 * roles ran, the software and card counters, the test flows, the port as it
 * was set up, the drain and the capture, written there and renamed into
 * place. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <rte_debug.h>
#include <rte_lcore.h>

#include "accel.h"
#include "capture.h"
#include "config.h"
#include "drain.h"
#include "flows.h"
#include "flows_json.h"
#include "frame_mix.h"
#include "idle.h"
#include "ports.h"
#include "rekey.h"
#include "report.h"
#include "roles.h"
#include "rxfan.h"
#include "verify.h"
#include "window.h"

static char *report_tmp; /* NULL once renamed into place or removed */
static int report_fd = -1;

/* A start-up that fails after the temporary file was made leaves through
 * rte_exit, and with it exit(): nothing half-made stays beside FILE. */
static void remove_report_tmp(void)
{
	if (report_tmp == NULL)
		return;
	unlink(report_tmp);
	free(report_tmp);
	report_tmp = NULL;
}

static void refuse_report_file(const char *reason)
{
	fprintf(stderr, "Cannot create report file %s: %s\n", rxfan_cfg.report_path,
		reason);
	rte_exit(EXIT_FAILURE, "Invalid RXFAN arguments\n");
}

void rxfan_report_begin(void)
{
	struct stat st;
	mode_t mask;

	if (rxfan_cfg.report_path == NULL)
		return;

	/* The rename puts a regular file in FILE's place: a directory would
	 * refuse it only at the end of the run, and a device or a pipe (say
	 * /dev/null) would be replaced, and so would a symbolic link, which a
	 * caller may take for the file it points to. */
	if (lstat(rxfan_cfg.report_path, &st) == 0 && !S_ISREG(st.st_mode))
		refuse_report_file(S_ISDIR(st.st_mode)   ? strerror(EISDIR)
				   : S_ISLNK(st.st_mode) ? "a symbolic link"
							 : "not a regular file");

	const std::string name = std::string(rxfan_cfg.report_path) + ".XXXXXX";
	report_tmp = strdup(name.c_str());
	if (report_tmp == NULL)
		refuse_report_file(strerror(ENOMEM));
	report_fd = mkstemp(report_tmp);
	if (report_fd < 0) {
		const int err = errno;

		free(report_tmp);
		report_tmp = NULL;
		refuse_report_file(strerror(err));
	}
	atexit(remove_report_tmp);

	/* mkstemp makes the file private; the report is not, and gets the
	 * mode any new file of this process would. */
	mask = umask(0);
	umask(mask);
	if (fchmod(report_fd, 0666 & ~mask) != 0)
		refuse_report_file(strerror(errno));
}

/* Seconds to the millisecond, the clock's own noise below that. */
static double milliseconds(double seconds)
{
	return std::round(seconds * 1000) / 1000;
}

/* null: no --capture. */
static nlohmann::ordered_json capture_counts(void)
{
	using nlohmann::ordered_json;
	struct rxfan_capture_counts c;

	if (rxfan_cfg.capture_dir == NULL)
		return ordered_json();
	rxfan_capture_read_counts(&c);
	const auto per_queue = [](const uint64_t (&v)[RXFAN_NB_RX_QUEUES]) {
		return ordered_json(std::vector<uint64_t>(std::begin(v), std::end(v)));
	};
	return {{"written", per_queue(c.written)},
		{"not_captured", per_queue(c.not_captured)},
		{"over_cap", per_queue(c.over_cap)},
		{"write_errors", per_queue(c.write_errors)},
		{"no_tuple", per_queue(c.no_tuple)}};
}

static const char *idle_name(void)
{
	return rxfan_cfg.idle == RXFAN_IDLE_SLEEP ? "sleep" : "poll";
}

static nlohmann::ordered_json idle_report(void)
{
	std::vector<double> asleep;

	for (uint16_t q = 0; q < RXFAN_NB_RX_QUEUES; q++)
		asleep.push_back(milliseconds(rxfan_idle_asleep_seconds(q)));
	return {{"mode", idle_name()}, {"asleep_seconds", asleep}};
}

/* Each lcore the EAL runs, its role as the roles take it from its id and
 * the CPUs it may run on. */
static nlohmann::ordered_json lcores_report(void)
{
	nlohmann::ordered_json lcores = nlohmann::ordered_json::array();
	bool transmit_seen = false;
	unsigned int id;

	RTE_LCORE_FOREACH(id) {
		nlohmann::ordered_json cpus = nlohmann::ordered_json::array();
		rte_cpuset_t set = rte_lcore_cpuset(id);
		const char *role = "none";

		for (unsigned int cpu = 0; cpu < CPU_SETSIZE; cpu++)
			if (CPU_ISSET(cpu, &set))
				cpus.push_back(cpu);
		if (id < RXFAN_STATS_LCORE)
			role = "receive";
		else if (id == RXFAN_STATS_LCORE)
			role = "statistics";
		else if (!transmit_seen)
			role = "transmit", transmit_seen = true;
		lcores.push_back({{"lcore", id}, {"role", role}, {"cpus", cpus}});
	}
	return lcores;
}

/* --frames and --sizes as given, and the frames sent by shape: of them,
 * those without a tuple are the h2c errors of a correct card. */
static nlohmann::ordered_json frames_report(void)
{
	using nlohmann::ordered_json;
	const uint64_t sent = port_statistics[RXFAN_PORT].sent;
	uint64_t by_shape[RXFAN_NB_SHAPES];
	ordered_json sent_json = ordered_json::object();

	rxfan_sent_by_shape(sent, by_shape);
	for (unsigned int s = 0; s < RXFAN_NB_SHAPES; s++)
		sent_json[rxfan_shape_names[s]] = by_shape[s];
	return {{"mean_len", std::round(rxfan_mean_frame_len() * 10) / 10},
		{"sent", sent_json},
		{"sent_without_tuple", rxfan_sent_without_tuple(sent)}};
}

/* null: open loop (no --window, or --window 0). */
static nlohmann::ordered_json window_report(void)
{
	if (rxfan_window.size == 0)
		return nlohmann::ordered_json();
	return {{"size", rxfan_window.size},
		{"full_waits", rxfan_window.full_waits},
		{"stalls", rxfan_window.stalls},
		{"given_up", rxfan_window.given_up},
		{"unaccounted", rxfan_window.unaccounted}};
}

/* --frames and --sizes as lists, in their order of frame_mix.h and as given. */
static nlohmann::ordered_json frames_setting(void)
{
	nlohmann::ordered_json v = nlohmann::ordered_json::array();

	for (unsigned int s = 0; s < RXFAN_NB_SHAPES; s++)
		if (rxfan_cfg.shapes & RXFAN_SHAPE_BIT(s))
			v.push_back(rxfan_shape_names[s]);
	return v;
}

static nlohmann::ordered_json sizes_setting(void)
{
	nlohmann::ordered_json v = nlohmann::ordered_json::array();

	for (uint32_t i = 0; i < rxfan_cfg.nb_sizes; i++)
		v.push_back(rxfan_cfg.sizes[i]);
	return v;
}

/* --rekey's: both keys, when the switch was due and when it was made (null
 * when traffic ended first), and the frames judged as in flight at it. */
static nlohmann::ordered_json rekey_report(const nlohmann::ordered_json &key_before)
{
	using nlohmann::ordered_json;
	const bool switched = rxfan_rekey.switch_tsc != 0;
	return {{"due_s", milliseconds((double)rxfan_cfg.rekey_ms / 1000)},
		{"key_before", key_before},
		{"key_after", rxfan_key_json(rxfan_cfg.rekey_key)},
		{"switch_s", switched ? ordered_json(milliseconds(
						(double)(rxfan_rekey.switch_tsc - rxfan_rekey.start_tsc) /
						(double)rte_get_tsc_hz()))
				      : ordered_json()},
		{"switch_tsc", switched ? ordered_json(rxfan_rekey.switch_tsc) : ordered_json()},
		{"sent_at_switch", switched ? ordered_json(rxfan_rekey.sent_at_switch) : ordered_json()},
		{"in_flight_bound", switched ? ordered_json(rxfan_rekey.in_flight_bound)
					     : ordered_json()},
		{"in_flight_old_key", rxfan_rekey.in_flight}};
}

static std::string report_text(void)
{
	using nlohmann::ordered_json;
	/* The window's last read of the card's losses comes before the full
	 * read, whose c2h error read the stand-in's line-side count is taken
	 * at and must stay the last one before its c2h packet read. */
	if (rxfan_window.size != 0)
		rxfan_window_finish();
	const struct port_counters *st = &port_statistics[RXFAN_PORT];
	/* The window's last look at the card's losses reads the c2h error
	 * counter; it comes before the full read, so that the counters the
	 * report gives are read last and in the full read's order, c2h error
	 * before c2h packet, as a judge of the card's reads takes them. */
	const ordered_json window = window_report();
	const struct hw_counters hw = rxfan_read_hw_counters();
	ordered_json received = ordered_json::array();
	const ordered_json key = rxfan_key_json(rxfan_cfg.key);
	ordered_json report;

	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++)
		received.push_back(st->received[q]);

	report["rxfan_report"] = 1;
	report["settings"] = {{"portmask", rxfan_cfg.enabled_port_mask},
			      {"period_s", rxfan_cfg.period_s},
			      {"flows", rxfan_cfg.nb_flows},
			      {"key", key},
			      {"hash_len", rxfan_cfg.hash_len_bits},
			      {"capture", rxfan_cfg.capture_dir != NULL ? ordered_json(rxfan_cfg.capture_dir)
									: ordered_json()},
			      {"capture_max", rxfan_cfg.capture_max},
			      {"verify", rxfan_cfg.verify},
			      {"idle", idle_name()},
			      {"window", rxfan_cfg.window_auto ? ordered_json("auto")
							       : ordered_json(rxfan_cfg.window)},
			      {"rate_pps", rxfan_cfg.rate_pps},
			      {"frames", rxfan_cfg.frames_all ? ordered_json("all") : frames_setting()},
			      {"sizes", rxfan_cfg.sizes_imix ? ordered_json("imix") : sizes_setting()}};
	report["seconds"] = milliseconds(rxfan_roles_seconds());
	report["software"] = {{"sent", st->sent},
			      {"received", received},
			      {"dropped", st->dropped}};
	report["card"] = {{"h2c_packet", hw.h2c_packet},
			  {"h2c_error", hw.h2c_error},
			  {"c2h_packet", hw.c2h_packet},
			  {"c2h_error", hw.c2h_error}};
	report["flows"] = rxfan_flows_json();
	report["port"] = {{"nb_rxd", nb_rxd},
			  {"nb_txd", nb_txd},
			  {"driver", rxfan_port_facts.driver},
			  {"device", rxfan_port_facts.device},
			  {"socket", rxfan_port_facts.pool_socket >= 0
					     ? ordered_json(rxfan_port_facts.pool_socket)
					     : ordered_json()},
			  {"link_speed_mbps", rxfan_port_facts.link_up
						      ? ordered_json(rxfan_port_facts.link_speed_mbps)
						      : ordered_json()}};
	/* null: the close-down did not wait for the card (no --drain). */
	report["drain"] = rxfan_cfg.drain ? ordered_json{{"seconds", milliseconds(rxfan_drain.seconds)},
							 {"settled", rxfan_drain.settled}}
					  : ordered_json();
	report["capture"] = capture_counts();
	report["verify"] = rxfan_cfg.verify ? rxfan_verify_report() : ordered_json();
	report["idle"] = idle_report();
	report["lcores"] = lcores_report();
	report["window"] = window;
	/* null: unpaced (no --rate). */
	report["rate"] = rxfan_cfg.rate_pps != 0 ? ordered_json{{"asked_pps", rxfan_cfg.rate_pps},
								{"offered_pps", std::round(rxfan_offered_pps())}}
						 : ordered_json();
	report["frames"] = frames_report();
	if (rxfan_cfg.rekey)
		report["rekey"] = rekey_report(key);
	return report.dump() + "\n";
}

static int write_whole(int fd, const std::string &text)
{
	const char *p = text.data();
	size_t left = text.size();

	while (left > 0) {
		const ssize_t n = write(fd, p, left);

		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -1;
		p += n;
		left -= (size_t)n;
	}
	return 0;
}

/* Called once the roles have returned and before the port stops; the card's
 * counters are read once more here. Returns 0, or -1 when the report could
 * not be put in place (and then none is). */
int rxfan_report_end(void)
{
	int ret;
	int err;

	if (rxfan_cfg.report_path == NULL)
		return 0;
	ret = write_whole(report_fd, report_text());
	if (ret == 0)
		ret = fsync(report_fd);
	err = errno;
	if (close(report_fd) != 0 && ret == 0) {
		ret = -1;
		err = errno;
	}
	report_fd = -1;
	if (ret == 0 && rename(report_tmp, rxfan_cfg.report_path) != 0) {
		ret = -1;
		err = errno;
	}
	if (ret != 0) {
		fprintf(stderr, "Cannot write report file %s: %s\n",
			rxfan_cfg.report_path, strerror(err));
		remove_report_tmp();
		return -1;
	}
	free(report_tmp);
	report_tmp = NULL;
	return 0;
}
