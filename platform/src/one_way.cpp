/* The memory of the one-way fault: for each flow a producer has sent, the
 * direction the card saw first, so that frames of the other direction are
 * dropped. One table per producer, written only by it; its size is fixed
 * at the attach, and flows that come once it is full pass both ways and are
 * counted, so that a run says when the fault did not act on all its flows. */
#include <cerrno>
#include <new>
#include <vector>

#include "card.h"

namespace cardsim {

struct flow_sides {
	/* A flow by its endpoints in a fixed order, and which of its two
	 * directions came first: 1 the one in that order, 2 the other, 0 an
	 * empty slot. */
	struct slot {
		uint32_t key[3];
		uint32_t first;
	};
	std::vector<slot> slots;
	uint32_t mask = 0;
	uint32_t used = 0;
	/* Three quarters of the slots at most, which keeps the probes short. */
	uint32_t most = 0;
	uint64_t untracked = 0;	/* frames of flows that found the table full */
};

/* The host's table holds far more flows than rxfan sends (512, both ways);
 * the line side's holds all of its flows. */
static constexpr uint32_t host_slots = 1u << 16;

static uint32_t slots_for(uint32_t flows)
{
	uint32_t n = host_slots;
	while (n / 2 < flows)
		n *= 2;
	return n;
}

int flow_sides_make(producer &p, uint32_t flows)
{
	auto *t = new (std::nothrow) flow_sides;
	if (t == nullptr)
		return -ENOMEM;
	uint32_t n = slots_for(flows);
	try {
		t->slots.assign(n, flow_sides::slot{});
	} catch (const std::bad_alloc &) {
		delete t;
		CARD_LOG(ERR, "one-way: no memory for a table of %u flows\n", n);
		return -ENOMEM;
	}
	t->mask = n - 1;
	t->most = n / 4 * 3;
	p.sides = t;
	return 0;
}

void flow_sides_free(producer &p)
{
	delete p.sides;
	p.sides = nullptr;
}

bool first_direction(producer &p, const uint32_t tuple[3])
{
	flow_sides &t = *p.sides;
	/* Each endpoint as address and port; the lower one goes first. */
	const uint64_t src = (uint64_t)tuple[0] << 16 | tuple[2] >> 16;
	const uint64_t dst = (uint64_t)tuple[1] << 16 | (tuple[2] & 0xFFFF);
	uint32_t key[3], dir;
	if (src <= dst) {
		key[0] = tuple[0];
		key[1] = tuple[1];
		key[2] = tuple[2];
		dir = 1;
	} else {
		key[0] = tuple[1];
		key[1] = tuple[0];
		key[2] = tuple[2] << 16 | tuple[2] >> 16;
		dir = 2;
	}
	for (uint32_t i = tuple_mix(key) & t.mask;; i = (i + 1) & t.mask) {
		flow_sides::slot &s = t.slots[i];
		if (s.first == 0) {
			if (t.used == t.most) {
				t.untracked++;
				return true;
			}
			s = {{key[0], key[1], key[2]}, dir};
			t.used++;
			return true;
		}
		if (s.key[0] == key[0] && s.key[1] == key[1] && s.key[2] == key[2])
			return s.first == dir;
	}
}

void flow_sides_report(const producer &p, const char *who)
{
	if (p.sides == nullptr || p.sides->untracked == 0)
		return;
	CARD_LOG(WARNING, "one-way: %llu frames of the %s went both ways: their flows came after "
			  "its table of %u flows was full\n",
		 (unsigned long long)p.sides->untracked, who, p.sides->most);
}

} // namespace cardsim
