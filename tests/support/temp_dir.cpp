/* Self-removing temporary directories. */
#include "rig/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace rig {

// Creates a uniquely named directory with mkdtemp and deletes the tree in the destructor.
TempDir::TempDir(const std::string &tag)
{
	const char *base = getenv("TMPDIR");
	if (base == nullptr || *base == '\0')
		base = "/tmp";
	std::string tmpl = std::string(base) + "/" + tag + "-XXXXXX";
	// mkdtemp writes the final name over the X characters, so it needs a writable, zero-terminated
	// copy.
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back('\0');
	if (mkdtemp(buf.data()) == nullptr)
		throw std::runtime_error("mkdtemp " + tmpl + ": " + strerror(errno));
	path_ = buf.data();
}

TempDir::~TempDir()
{
	if (getenv("RIG_KEEP_RUNS") != nullptr)
		return;
	// With an error code remove_all reports failure without throwing, which a destructor must not
	// do.
	std::error_code ec;
	std::filesystem::remove_all(path_, ec);
}

} // namespace rig
