/* The file rules: output files made only as new ones, and the directory
 * lock, on names a hostile user of the directory could have planted. */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "contract/new_file.h"
#include "rig/temp_dir.h"
#include "rig/text.h"

namespace {

/* What is planted at the name before the call; "" leaves it free. */
void plant(const rig::TempDir &dir, const std::string &name, const std::string &what)
{
	const std::string path = dir.file(name);
	if (what == "file") {
		rig::write_file(path, "earlier\n");
	} else if (what == "symlink") {
		rig::write_file(dir.file("target"), "not yours\n");
		ASSERT_EQ(symlink(dir.file("target").c_str(), path.c_str()), 0);
	} else if (what == "dangling symlink") {
		ASSERT_EQ(symlink(dir.file("nowhere").c_str(), path.c_str()), 0);
	} else if (what == "fifo") {
		ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
	} else if (what == "directory") {
		ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
	} else if (what == "hard link") {
		rig::write_file(dir.file("target"), "not yours\n");
		ASSERT_EQ(link(dir.file("target").c_str(), path.c_str()), 0);
	}
}

/* A call turned away by what was planted, which it left as it was. */
void expect_refused(int ret, const contract_file_fault &why, const char *kind,
		    const rig::TempDir &dir, const std::string &planted)
{
	EXPECT_EQ(ret, -EEXIST) << planted;
	EXPECT_EQ(why.step, CONTRACT_FILE_REFUSED) << planted;
	EXPECT_STREQ(why.kind, kind) << planted;
	if (planted == "symlink" || planted == "hard link") {
		EXPECT_EQ(rig::read_file(dir.file("target")), "not yours\n") << planted;
	}
}

TEST(NewFile, MadeNewOrRefusedByWhatHoldsTheName)
{
	const struct {
		const char *planted;
		const char *kind; /* nullptr: made */
	} cases[] = {
		{"", nullptr},
		{"file", nullptr},
		{"hard link", nullptr}, /* the other name keeps its bytes */
		{"symlink", "a symbolic link"},
		{"dangling symlink", "a symbolic link"},
		{"fifo", "a FIFO"},
		{"directory", "a directory"},
	};
	for (const auto &c : cases) {
		rig::TempDir dir("contract");
		plant(dir, "log", c.planted);
		contract_file_fault why;
		const int fd = contract_new_file(dir.file("log").c_str(), &why);
		if (c.kind == nullptr) {
			ASSERT_GE(fd, 0) << c.planted;
			ASSERT_EQ(write(fd, "new\n", 4), 4);
			close(fd);
			EXPECT_EQ(rig::read_file(dir.file("log")), "new\n") << c.planted;
			EXPECT_EQ(why.step, CONTRACT_FILE_DONE);
			if (std::string(c.planted) == "hard link") {
				EXPECT_EQ(rig::read_file(dir.file("target")), "not yours\n");
			}
		} else {
			expect_refused(fd, why, c.kind, dir, c.planted);
		}
	}
}

TEST(NewFile, CreateFailureNamesItsErrno)
{
	rig::TempDir dir("contract");
	contract_file_fault why;
	EXPECT_EQ(contract_new_file(dir.file("no/such/dir").c_str(), &why), -ENOENT);
	EXPECT_EQ(why.step, CONTRACT_FILE_CREATE);
	EXPECT_EQ(why.err, ENOENT);
}

TEST(DirLock, TakenOnceWithTheHoldersIdAndRemovedOnRelease)
{
	rig::TempDir dir("contract");
	const std::string path = dir.file("run.lock");
	contract_file_fault why;

	const int fd = contract_dir_lock_take(path.c_str(), &why);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(why.id_err, 0);
	EXPECT_EQ(rig::read_file(path), std::to_string(getpid()) + "\n");
	EXPECT_TRUE(contract_still_named(fd, path.c_str()));

	/* flock belongs to the open file, so a second open of this process is
	 * turned away as another run would be. */
	EXPECT_EQ(contract_dir_lock_take(path.c_str(), &why), -EBUSY);
	EXPECT_EQ(why.step, CONTRACT_FILE_BUSY);
	EXPECT_EQ(why.holder, (long)getpid());

	contract_dir_lock_release(fd, path.c_str());
	struct stat st;
	EXPECT_NE(lstat(path.c_str(), &st), 0) << "the lock file outlived its holder";
	const int again = contract_dir_lock_take(path.c_str(), &why);
	EXPECT_GE(again, 0) << "a released lock is free";
	contract_dir_lock_release(again, path.c_str());
}

TEST(DirLock, RefusesALockFileThatWouldCarryItsWriteElsewhere)
{
	const struct {
		const char *planted, *kind;
	} cases[] = {
		{"symlink", "a symbolic link"},
		{"dangling symlink", "a symbolic link"},
		{"hard link", "a file of more than one name"},
		{"fifo", "a FIFO"},
		{"directory", "a directory"},
	};
	for (const auto &c : cases) {
		rig::TempDir dir("contract");
		plant(dir, "run.lock", c.planted);
		contract_file_fault why;
		const int fd = contract_dir_lock_take(dir.file("run.lock").c_str(), &why);
		expect_refused(fd, why, c.kind, dir, c.planted);
	}
}

} // namespace
