#pragma once
// The update the last check found, kept for the install: the shared state `PendingUpdate`.
// Its mutex is held only to swap the value, never across a request.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "values/update_info.h"

namespace kestrova {

// A release the update endpoint offered: what the page is told and what the install needs.
struct UpdateOffer : UpdateInfo {
    std::string url;        // where the new executable is downloaded from
    std::string signature;  // the text of its minisign signature file

    bool operator==(const UpdateOffer&) const = default;
};

struct PendingUpdate {
    std::mutex mutex;
    std::optional<UpdateOffer> offer;
    // Counts the checks that stored their outcome, so that an install that failed knows
    // whether a check decided about the offer while it ran.
    uint64_t stored_checks = 0;
};

// What an install took out: the offer and the count of checks at that moment.
struct TakenUpdate {
    UpdateOffer offer;
    uint64_t stored_checks = 0;
};

// A completed check's outcome: the offer it found, or none; the latest to finish wins.
void store_check_outcome(PendingUpdate& pending, std::optional<UpdateOffer> offer);

// Takes the offer out, leaving none; none when nothing was there.
std::optional<TakenUpdate> take_pending_update(PendingUpdate& pending);

// Puts an offer back after a failed install, unless a check has stored its outcome since it
// was taken (that check's word stands).
void put_back_pending_update(PendingUpdate& pending, TakenUpdate taken);

// A copy of the offer kept now.
std::optional<UpdateOffer> pending_offer(PendingUpdate& pending);

}  // namespace kestrova
