#include "catalog/catalog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <numeric>
#include <system_error>

#include <fmt/format.h>

#include "catalog/capture_files.h"
#include "catalog/catalog_file.h"
#include "catalog/presence.h"
#include "catalog/recording_folders.h"
#include "catalog/thumbnail.h"
#include "events/events.h"
#include "system/log.h"

namespace kestrova {
namespace {

// The first record whose id is equal byte for byte.
template <typename Records>
auto first_with_id(Records& records, const std::string& id) {
    return std::find_if(records.begin(), records.end(),
                        [&id](const CaptureRecord& record) { return record.id == id; });
}

// Deletes a file (a link itself, never its target); a file that is already gone counts as
// deleted.
std::optional<std::error_code> delete_file(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
        return std::nullopt;
    }
    return std::error_code(errno, std::system_category());
}

// Only the program's own thumbnail of the record is deleted; a record naming any other file
// leaves it alone.
void delete_thumbnail(const App& app, const CaptureRecord& record) {
    if (record.thumbnail_path && own_thumbnail_file(app, record.id, *record.thumbnail_path)) {
        delete_file(*record.thumbnail_path);  // a thumbnail left behind harms nothing
    }
}

}  // namespace

Result<void, AppError> check_capture_deletable(const App& app, const CaptureRecord& record) {
    if (record.file_path.empty()) {
        return {};
    }
    auto removable = removable_capture_file(app, record.file_path);
    if (!removable) {
        log_error("[catalog] refused to delete {}: {}", record.file_path, removable.error());
        return unexpected(app_error_with_path(ErrorCode::Unknown, record.file_path,
                                              "not deleted: " + removable.error()));
    }
    return {};
}

namespace {

bool newer_first(const CaptureRecord& a, const CaptureRecord& b) {
    if (a.created_at != b.created_at) {
        return a.created_at > b.created_at;
    }
    return a.id > b.id;
}

using Order = std::shared_ptr<const std::vector<uint32_t>>;

// The newest-first order of the records (positions in file order), kept with the very list it
// belongs to, so that a page does not sort every record again. A change that keeps every
// record's `createdAt` and `id` carries it over to the new list, and an appended record is
// inserted in place; any other change sorts anew at the next page. The list is known by
// identity only, without holding it, so that a change can take the records over: a change
// therefore names the number of records the list held when it was read, since by the time the
// order is carried over the list may have been emptied (records_to_change).
class ListingOrder {
  public:
    Order of(const SharedRecords& records) {
        {
            const std::lock_guard lock(mutex_);
            if (same_list(records, records->size())) {
                return order_;
            }
        }
        auto sorted = std::make_shared<std::vector<uint32_t>>(records->size());
        std::iota(sorted->begin(), sorted->end(), 0u);
        std::stable_sort(sorted->begin(), sorted->end(), [&records](uint32_t a, uint32_t b) {
            return newer_first((*records)[a], (*records)[b]);
        });
        ++sorts_;
        keep(records, sorted);
        return sorted;
    }

    // `after` holds the records of `before`, which held `count` when it was read, in the same
    // order with the same keys.
    void carry_over(const SharedRecords& before, size_t count, const SharedRecords& after) {
        const std::lock_guard lock(mutex_);
        if (same_list(before, count) && after->size() == count) {
            records_ = after;
        }
    }

    // `after` is `before`, which held `count` records when it was read, with one appended.
    void insert_last(const SharedRecords& before, size_t count, const SharedRecords& after) {
        Order known;
        {
            const std::lock_guard lock(mutex_);
            if (!same_list(before, count) || after->size() != count + 1) {
                return;
            }
            known = order_;
        }
        auto order = std::make_shared<std::vector<uint32_t>>(*known);
        const auto last = static_cast<uint32_t>(after->size() - 1);
        // After every record that comes before it or ties with it, as the stable sort puts it.
        const auto place = std::upper_bound(
            order->begin(), order->end(), last,
            [&after](uint32_t a, uint32_t b) { return newer_first((*after)[a], (*after)[b]); });
        order->insert(place, last);
        keep(after, std::move(order));
    }

    uint64_t sorts() const { return sorts_; }

  private:
    // Under the mutex: whether the order kept is that of `records`, a list of `count` records.
    // The weak reference keeps its list's control block, so no other list can take that
    // identity meanwhile; an order of another length is sorted again rather than trusted.
    bool same_list(const SharedRecords& records, size_t count) const {
        return order_ && !records_.owner_before(records) && !records.owner_before(records_) &&
               order_->size() == count;
    }

    void keep(const SharedRecords& records, Order order) {
        const std::lock_guard lock(mutex_);
        records_ = records;
        order_ = std::move(order);
    }

    std::mutex mutex_;
    std::weak_ptr<const std::vector<CaptureRecord>> records_;
    Order order_;
    std::atomic<uint64_t> sorts_{0};
};

ListingOrder& listing_order() {
    static ListingOrder order;
    return order;
}

// Under the lock: load, change the first record with the id (never its `createdAt` or `id`),
// save; a copy of the result.
template <typename Change>
Result<CaptureRecord, AppError> change_record(const App& app, const std::string& id,
                                              Change change) {
    const std::lock_guard lock(catalog_lock());
    const SharedRecords before = read_catalog(app);
    const auto found = first_with_id(*before, id);
    if (found == before->end()) {
        return unexpected(not_in_index(id));
    }
    const auto position = found - before->begin();
    const size_t count = before->size();  // `before` may be emptied by taking its records over
    std::vector<CaptureRecord> records = records_to_change(before);
    CaptureRecord& changed = records[position];
    change(changed);
    CaptureRecord updated = changed;
    if (auto saved = save_catalog(app, std::move(records)); !saved) {
        return unexpected(app_error_unknown(saved.error()));
    }
    listing_order().carry_over(before, count, read_catalog(app));
    return updated;
}

std::optional<std::string> thumbnail_for(const App& app, const std::string& id,
                                         const CapturedFrame& frame) {
    auto written = write_thumbnail(app, id, frame);
    if (!written) {
        log_error("[catalog] thumbnail for {} failed: {}", id, written.error());
        return std::nullopt;
    }
    return std::move(*written);
}

// History's listing is where the main window is listening: an unparsable catalog found since
// the last page is told there, once, as the toasts of failed captures are.
void announce_catalog_notice(const App& app) {
    const std::optional<AppError> notice = take_catalog_notice(app);
    if (!notice || !app.shell) {
        return;
    }
    if (auto sent = emit_capture_error(*app.shell, *notice); !sent) {
        log_error("[catalog] could not tell the main window about the unreadable index: {}",
                  sent.error());
    }
}

// Appends under the lock; the new number of records, or the save's text. One record per
// capture: a record whose id or file one already holds (a file the start-up adopted while its
// capture was being indexed) is refused.
Result<size_t, std::string> append_record(const App& app, CaptureRecord record) {
    const std::lock_guard lock(catalog_lock());
    const SharedRecords before = read_catalog(app);
    const auto held = std::find_if(before->begin(), before->end(), [&](const CaptureRecord& old) {
        return old.id == record.id ||
               (!record.file_path.empty() && old.file_path == record.file_path);
    });
    if (held != before->end()) {
        return unexpected(held->id == record.id
                              ? fmt::format("capture {} is in the index already", record.id)
                              : fmt::format("{} is in the index already, as capture {}",
                                            record.file_path, held->id));
    }
    const size_t count_before = before->size();  // `before` may be emptied by the next line
    std::vector<CaptureRecord> records = records_to_change(before);
    records.push_back(std::move(record));
    RETURN_IF_ERROR(save_catalog(app, std::move(records)));
    listing_order().insert_last(before, count_before, read_catalog(app));
    return count_before + 1;
}

}  // namespace

AppError not_in_index(const std::string& id) {
    return app_error_message(ErrorCode::NotInIndex, "capture " + id + " is not in the index");
}

uint64_t capture_listing_sorts() {
    return listing_order().sorts();
}

void prepare_capture_listing(const App& app) {
    SharedRecords records;
    {
        const std::lock_guard lock(catalog_lock());
        records = read_catalog(app);
    }
    listing_order().of(records);
}

CapturePage list_captures(const App& app, uint64_t offset, std::optional<uint64_t> limit) {
    SharedRecords records;
    {
        const std::lock_guard lock(catalog_lock());
        records = read_catalog(app);
    }
    announce_catalog_notice(app);
    // Sorting positions instead of records: only the page's records are copied.
    const Order order_of_records = listing_order().of(records);
    const std::vector<uint32_t>& order = *order_of_records;
    CapturePage page;
    page.total = records->size();
    const uint64_t begin = std::min<uint64_t>(offset, order.size());
    const uint64_t available = order.size() - begin;
    const uint64_t count = std::min(available, limit.value_or(available));
    page.items.reserve(count);
    for (uint64_t i = begin; i < begin + count; ++i) {
        page.items.push_back((*records)[order[i]]);
    }
    return page;
}

Result<CaptureRecord, AppError> set_capture_favorite(const App& app, const std::string& id,
                                                     bool favorite) {
    return change_record(app, id,
                         [favorite](CaptureRecord& record) { record.favorite = favorite; });
}

bool capture_present(const App& app, const std::string& id, SystemTime now) {
    const std::lock_guard lock(catalog_lock());
    const SharedRecords current = read_catalog(app);
    const auto found = first_with_id(*current, id);
    if (found == current->end()) {
        return false;
    }
    const bool cloud_live = found->cloud && cloud_copy_live(*found->cloud, now);
    const bool local = !found->file_path.empty();
    if (local && local_file_state(found->file_path) != LocalFileState::Gone) {
        return true;
    }
    if (!local && cloud_live) {
        return true;
    }
    std::vector<CaptureRecord> records = *current;
    const auto changed = records.begin() + (found - current->begin());
    if (cloud_live) {
        changed->file_path.clear();
        log_info("[catalog] {} is gone from disk; keeping its cloud copy in History", id);
        if (auto saved = save_catalog(app, std::move(records)); !saved) {
            log_error("[catalog] could not save {} as a cloud-only entry: {}", id, saved.error());
        }
        return true;
    }
    const CaptureRecord dropped = *changed;
    log_info("[catalog] {} is gone from disk; dropping it from History", id);
    records.erase(changed);
    if (auto saved = save_catalog(app, std::move(records)); !saved) {
        log_error("[catalog] could not drop {}: {}", id, saved.error());
        return false;
    }
    delete_thumbnail(app, dropped);
    return false;
}

std::optional<CaptureRecord> find_capture(const App& app, const std::string& id) {
    const std::lock_guard lock(catalog_lock());
    const SharedRecords records = read_catalog(app);
    const auto found = first_with_id(*records, id);
    if (found == records->end()) {
        return std::nullopt;
    }
    return *found;
}

bool listed_capture_file(const App& app, const std::string& path) {
    if (path.empty()) {
        return false;
    }
    // Without the catalog lock: the pages ask from the main thread, which must not wait for a
    // reconciliation holding it. The records are the last version read or written whole, and a
    // change replaces them instead of changing them (records_to_change copies what others hold).
    const SharedRecords records = read_catalog(app);
    const bool listed =
        std::any_of(records->begin(), records->end(),
                    [&path](const CaptureRecord& r) { return r.file_path == path; });
    if (!listed) {
        return false;
    }
    const auto own = own_capture_file(app, path);
    return own && *own == OwnFile::Present;
}

Result<void, AppError> delete_capture(const App& app, const std::string& id) {
    const std::lock_guard lock(catalog_lock());
    std::vector<CaptureRecord> records = load_catalog(app);
    const auto found = first_with_id(records, id);
    if (found == records.end()) {
        return unexpected(not_in_index(id));
    }
    const CaptureRecord removed = *found;
    RETURN_IF_ERROR(check_capture_deletable(app, removed));
    records.erase(found);
    if (auto saved = save_catalog(app, std::move(records)); !saved) {
        return unexpected(app_error_unknown(saved.error()));
    }
    std::optional<AppError> failure;
    if (!removed.file_path.empty()) {
        if (const auto error = delete_file(removed.file_path)) {
            log_error("[catalog] could not delete {}: {}", removed.file_path,
                      io_error_text(*error));
            failure = app_error_with_path(ErrorCode::Unknown, removed.file_path, *error);
        }
    }
    delete_thumbnail(app, removed);
    if (failure) {
        return unexpected(std::move(*failure));
    }
    log_info("[catalog] deleted {}", id);
    return {};
}

Result<void, std::string> index_image_capture(const App& app, const std::string& id,
                                              const std::string& file_path,
                                              const std::string& created_at, CaptureSource source,
                                              const CapturedFrame& frame,
                                              std::optional<std::string> title) {
    CaptureRecord record;
    record.id = id;
    record.kind = CaptureKind::Image;
    record.file_path = file_path;
    record.thumbnail_path = thumbnail_for(app, id, frame);
    record.width = frame.width;
    record.height = frame.height;
    record.created_at = created_at;
    record.source = source;
    record.title = std::move(title);
    auto count = append_record(app, std::move(record));
    RETURN_IF_ERROR(count);
    log_info("[catalog] indexed {} ({} records)", id, *count);
    return {};
}

Result<void, std::string> index_video_capture(const App& app, const std::string& id,
                                              const std::string& file_path,
                                              const std::string& created_at,
                                              const CapturedFrame* first_frame, uint32_t width,
                                              uint32_t height, uint64_t duration_seconds) {
    CaptureRecord record;
    record.id = id;
    record.kind = CaptureKind::Video;
    record.duration_seconds = duration_seconds;
    record.file_path = file_path;
    if (first_frame) {
        record.thumbnail_path = thumbnail_for(app, id, *first_frame);
    }
    record.width = width;
    record.height = height;
    record.created_at = created_at;
    record.source = CaptureSource::Region;
    // Its folder is one the program saved a recording in: a loose name there stays its own.
    remember_recording_folder(app, std::filesystem::path(file_path).parent_path());
    auto count = append_record(app, std::move(record));
    RETURN_IF_ERROR(count);
    log_info("[catalog] indexed video {} ({} records)", id, *count);
    return {};
}

Result<CaptureRecord, AppError> record_cloud_copy(const App& app, const std::string& id,
                                                  std::optional<CloudCopy> cloud) {
    return change_record(app, id, [&cloud](CaptureRecord& record) { record.cloud = cloud; });
}

Result<CaptureRecord, AppError> remove_local_copy(const App& app, const std::string& id) {
    if (const auto record = find_capture(app, id)) {
        RETURN_IF_ERROR(check_capture_deletable(app, *record));
    }
    CaptureRecord local;
    auto updated = change_record(app, id, [&](CaptureRecord& record) {
        local = record;
        record.file_path.clear();
        record.thumbnail_path.reset();
    });
    if (!updated) {
        return updated;
    }
    delete_thumbnail(app, local);
    // Checked again: the record may have changed between the two looks.
    RETURN_IF_ERROR(check_capture_deletable(app, local));
    if (!local.file_path.empty()) {
        if (const auto error = delete_file(local.file_path)) {
            return unexpected(app_error_with_path(ErrorCode::Unknown, local.file_path, *error));
        }
    }
    return updated;
}

}  // namespace kestrova
