/* The line side's flows written into the dump directory (line_flows.h), made
 * as a new file like the dump logs, whole before the first frame is
 * injected. */
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "card.h"
#include "contract/record.h"
#include "line_flows.h"
#include "new_file.h"

namespace cardsim {

int line_flows_write(const std::string &dir, const std::vector<std::array<uint32_t, 3>> &flows)
{
	const std::string path = dir + "/" + line_flows_name;
	std::string text(flows.size() * CONTRACT_RECORD_SIZE, '\0');
	for (size_t i = 0; i < flows.size(); i++)
		contract_record_put(&text[i * CONTRACT_RECORD_SIZE], flows[i].data());
	int fd = open_new_file(path, "CARDSIM_DUMP_DIR=" + dir);
	if (fd < 0)
		return fd;
	size_t done;
	int err = write_whole(fd, text.data(), text.size(), &done);
	if (close(fd) != 0 && err == 0)
		err = errno;
	if (err != 0) {
		CARD_LOG(ERR, "CARDSIM_DUMP_DIR=%s: cannot write %s: %s\n", dir.c_str(),
			 path.c_str(), strerror(err));
		return -err;
	}
	return 0;
}

} // namespace cardsim
