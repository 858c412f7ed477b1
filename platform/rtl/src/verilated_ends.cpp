/* What $finish, $stop, $fatal and Verilator's own fatal errors do in an RSS
 * engine: mark the context of the thread that runs the engine as finished
 * and note what ended it, and nothing else. Verilator's own versions print
 * to standard output, which belongs to rxfan's lines, end the process on a
 * second $finish (with status 0, as if the run had gone well) and abort it
 * on $stop, $fatal or a region that does not settle. The harness
 * (verilated_engine.h) sees the finished context after the cycle and
 * reports the engine as broken with what it ran, so a user's design never
 * takes the rig down with it. Built into the run-time with VL_USER_FINISH,
 * VL_USER_STOP, VL_USER_FATAL and VL_PRINTF=rss_engine_printf, which leave
 * Verilator's versions out of verilated.cpp. */
#include "verilated_ends.h"

#include <verilated.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

/* The last line the design printed ($display, or the message that
 * $fatal prints before it stops), and what ended the engine. */
thread_local std::string printed;
thread_local std::string ended;

constexpr size_t longest_line = 300;

std::string at(const char *filename, int linenum)
{
	return std::string(filename) + ":" + std::to_string(linenum);
}

void end(std::string what)
{
	if (ended.empty())
		ended = std::move(what);
	Verilated::threadContextp()->gotFinish(true);
}

} // namespace

std::string rss_engine_take_end()
{
	std::string what = std::move(ended);
	ended.clear();
	printed.clear();
	return what;
}

/* The design's own output goes to standard error, where the engine's
 * process keeps its log, and its last line is kept for the end it may
 * explain. */
void rss_engine_printf(const char *format, ...)
{
	char text[1024];
	va_list ap;
	va_start(ap, format);
	vsnprintf(text, sizeof text, format, ap);
	va_end(ap);
	fputs(text, stderr);
	std::string s(text);
	while (!s.empty() && s.back() == '\n')
		s.pop_back();
	size_t nl = s.rfind('\n');
	if (nl != std::string::npos)
		s.erase(0, nl + 1);
	if (!s.empty())
		printed = s.substr(0, longest_line);
}

void vl_finish(const char *filename, int linenum, const char *) VL_MT_UNSAFE
{
	end("ran $finish at " + at(filename, linenum));
}

/* $fatal is the message "[time] %Error: FILE:LINE: Assertion failed in
 * SCOPE: TEXT", FILE the base name, then a stop at the same line: told
 * from a plain $stop by that. */
void vl_stop(const char *filename, int linenum, const char *) VL_MT_UNSAFE
{
	Verilated::threadContextp()->gotError(true);
	const char *base = strrchr(filename, '/');
	std::string said = at(base ? base + 1 : filename, linenum) + ": Assertion failed";
	size_t found = printed.find(said);
	if (found != std::string::npos)
		end("ran $fatal at " + at(filename, linenum) + " (\"" +
		    printed.substr(found + said.size() - strlen("Assertion failed")) + "\")");
	else
		end("ran $stop at " + at(filename, linenum));
}

void vl_fatal(const char *filename, int linenum, const char *, const char *msg) VL_MT_UNSAFE
{
	Verilated::threadContextp()->gotError(true);
	end(std::string("stopped in Verilator: ") + at(filename, linenum) + ": " + msg);
	throw rss_engine_fatal(msg);
}
