/* The advisory lock on the dump directory: one attached card per directory,
 * so that two runs never overwrite each other's logs and leave both judged
 * on a mix of them. The contract's lock (contract_dir_lock_take) does the
 * work; this file words its failures after CARDSIM_DUMP_DIR. */
#include <cstring>
#include <string>

#include "card.h"
#include "contract/new_file.h"

namespace cardsim {

static const char lock_name[] = "cardsim.lock";

int dir_lock_take(card &c)
{
	const std::string path = c.set.dump_dir + "/" + lock_name;
	const char *dir = c.set.dump_dir.c_str();
	contract_file_fault why;
	const int fd = contract_dir_lock_take(path.c_str(), &why);

	switch (fd >= 0 ? CONTRACT_FILE_DONE : why.step) {
	case CONTRACT_FILE_DONE:
		if (why.id_err != 0)
			CARD_LOG(WARNING, "%s: cannot record this process's id: %s\n",
				 path.c_str(), strerror(why.id_err));
		c.dir_lock_fd = fd;
		c.dir_lock_path = path;
		return 0;
	case CONTRACT_FILE_REFUSED:
		CARD_LOG(ERR, "CARDSIM_DUMP_DIR=%s: the lock file %s is %s: the card writes its "
			      "id only into a lock file of its own\n",
			 dir, path.c_str(), why.kind);
		break;
	case CONTRACT_FILE_CREATE:
		CARD_LOG(ERR, "CARDSIM_DUMP_DIR=%s: cannot create the lock file %s: %s\n", dir,
			 path.c_str(), strerror(why.err));
		break;
	case CONTRACT_FILE_STAT:
		CARD_LOG(ERR, "CARDSIM_DUMP_DIR=%s: fstat of the lock file %s: %s\n", dir,
			 path.c_str(), strerror(why.err));
		break;
	case CONTRACT_FILE_BUSY: {
		const std::string holder = why.holder > 0 ? "process " + std::to_string(why.holder)
							  : "another process";
		CARD_LOG(ERR, "CARDSIM_DUMP_DIR=%s is in use by %s (it holds %s): "
			      "two runs would overwrite each other's dump logs\n",
			 dir, holder.c_str(), path.c_str());
		break;
	}
	case CONTRACT_FILE_LOCK:
		CARD_LOG(ERR, "CARDSIM_DUMP_DIR=%s: flock of %s: %s\n", dir, path.c_str(),
			 strerror(why.err));
		break;
	default:
		CARD_LOG(ERR, "CARDSIM_DUMP_DIR=%s: %s keeps being replaced; no lock taken\n", dir,
			 path.c_str());
	}
	return fd;
}

void dir_lock_release(card &c)
{
	if (c.dir_lock_fd < 0)
		return;
	contract_dir_lock_release(c.dir_lock_fd, c.dir_lock_path.c_str());
	c.dir_lock_fd = -1;
}

} // namespace cardsim
