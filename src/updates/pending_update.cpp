/*
 * Hands one offer from checks to installs under a mutex, with a counter that shows whether a newer
 * check has spoken since the offer was taken.
 */
#include "updates/pending_update.h"

namespace kestrova {

void store_check_outcome(PendingUpdate& pending, std::optional<UpdateOffer> offer) {
    std::lock_guard lock(pending.mutex);
    pending.offer = std::move(offer);
    ++pending.stored_checks;
}

std::optional<TakenUpdate> take_pending_update(PendingUpdate& pending) {
    std::lock_guard lock(pending.mutex);
    if (!pending.offer) {
        return std::nullopt;
    }
    TakenUpdate taken{std::move(*pending.offer), pending.stored_checks};
    // Moving from the optional's value leaves it engaged, so without this a second taker would get
    // a hollow offer.
    pending.offer.reset();
    return taken;
}

void put_back_pending_update(PendingUpdate& pending, TakenUpdate taken) {
    std::lock_guard lock(pending.mutex);
    // Taken at count 4, an offer is dropped once a check makes it 5, even one that found nothing.
    if (pending.stored_checks == taken.stored_checks && !pending.offer) {
        pending.offer = std::move(taken.offer);
    }
}

std::optional<UpdateOffer> pending_offer(PendingUpdate& pending) {
    std::lock_guard lock(pending.mutex);
    return pending.offer;
}

}  // namespace kestrova
