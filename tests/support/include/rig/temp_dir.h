/* A directory of its own for one test or run, removed with everything in it
 * when the object goes (kept when RIG_KEEP_RUNS is set, to look at a failed
 * run afterwards). It lies under TMPDIR, or /tmp. */
#ifndef RIG_TEMP_DIR_H
#define RIG_TEMP_DIR_H

#include <string>

namespace rig {

class TempDir {
public:
	explicit TempDir(const std::string &tag = "rig");
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;

	const std::string &path() const { return path_; }
	std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
	std::string path_;
};

} // namespace rig

#endif
